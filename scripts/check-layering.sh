#!/usr/bin/env bash
# Checks that includes run one way between the source folders. Each folder
# has a rank, lowest first; a file may include headers from its own folder
# and from folders of a lower rank only, never from a peer of the same rank
# or from above. A subfolder with a rank of its own (create/screens) counts
# as its own folder; base/posix/ and base/windows/ (the per-system
# primitives) count as base/. launcher/ may include base/ and format/ only,
# windows/ (the Windows recovery program) base/, format/, package/ and the
# restore engine of restore/; testing/ (the shared test support) base/ only,
# and only tests (*_test.cc) and test support (*_testing.h) include it;
# e2e/, fuzz/ and bench/ may include anything. Includes that name no ranked
# folder (generated tables, system headers) are not checked.
#
# Two more rules:
# - The portable files (cmake/portable_sources.cmake, with the headers of
#   the same names), built for Linux and for Windows alike, include no
#   operating-system header and nothing of base/posix/ or base/windows/.
# - Inside a folder no two files include each other's headers: a pair that
#   does is one concept split in two, or a cycle waiting to grow.
#
# The libraries linked in each folder's CMakeLists.txt (vl_restore_screens
# is restore/screens) follow the same rule.
#
# Prints every offending "file:line #include" and fails when there is one.
set -euo pipefail
cd "$(dirname "$0")/.."

declare -A rank=(
  [base]=1 [presentation]=1 [assets]=1
  [format]=2
  [par2]=3
  [package]=4
  [restore]=5 [verify]=5
  [create]=6
  [ui]=7
  [create/screens]=8 [restore/screens]=8 [verify/screens]=8
  [shell]=9
)
# Folders that may include only the folders listed (and themselves).
declare -A only=([launcher]="base format" [windows]="base format par2 package restore" [testing]="base")
# Folders that may include anything.
declare -A free=([e2e]=1 [fuzz]=1 [bench]=1)

known() { [[ -n ${rank[$1]+x} || -n ${only[$1]+x} || -n ${free[$1]+x} ]]; }

# The innermost known folder holding path $1 (a file or an include), or "".
folder_of() {
  local d=$1
  while [[ $d == */* ]]; do
    d=${d%/*}
    [[ $d == base/posix || $d == base/windows ]] && continue
    if known "$d"; then
      printf '%s' "$d"
      return
    fi
  done
}

# Whether file $3 in folder $1 may include a header of folder $2.
allowed() {
  local from=$1 to=$2 file=${3:-}
  [[ $from == "$to" ]] && return 0
  if [[ $to == testing ]]; then
    [[ -n ${free[$from]+x} || $file == *_test.cc || $file == *_testing.h ]]
    return
  fi
  [[ -n ${free[$from]+x} ]] && return 0
  if [[ -n ${only[$from]+x} ]]; then
    [[ " ${only[$from]} " == *" $to "* ]]
    return
  fi
  [[ -n ${rank[$to]+x} ]] || return 1
  ((rank[$to] < rank[$from]))
}

if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  mapfile -t files < <(git ls-files -co --exclude-standard -- '*.h' '*.cc' '*.inc' | grep -v '^build/')
else
  mapfile -t files < <(find . -path ./build -prune -o -type f \( -name '*.h' -o -name '*.cc' -o -name '*.inc' \) -print |
    sed 's#^\./##')
fi

violations=()
for file in "${files[@]}"; do
  [[ -f $file ]] || continue
  from=$(folder_of "$file")
  if [[ -z $from ]]; then
    violations+=("$file: the folder has no rank in scripts/check-layering.sh")
    continue
  fi
  while IFS= read -r hit; do
    line=${hit%%:*}
    text=${hit#*:}
    header=${text#*\"}
    header=${header%%\"*}
    to=$(folder_of "$header")
    [[ -z $to ]] && continue
    allowed "$from" "$to" "$file" || violations+=("$file:$line $text")
  done < <(grep -n '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' "$file" || true)
done

# Libraries named in the CMake files: vl_NAME is the folder NAME with "_"
# read as "/"; helper functions and generated targets are no folders.
for cmake in $(printf '%s\n' "${!rank[@]}" "${!only[@]}" | sed 's#$#/CMakeLists.txt#' | sort); do
  [[ -f $cmake ]] || continue
  from=${cmake%/CMakeLists.txt}
  while IFS= read -r hit; do
    line=${hit%%:*}
    text=${hit#*:}
    for lib in $(grep -o 'vl_[a-z_]*' <<<"$text" | sort -u); do
      to=${lib#vl_}
      to=${to//_//}
      known "$to" || continue
      allowed "$from" "$to" || violations+=("$cmake:$line links $lib")
    done
  done < <(grep -n 'vl_[a-z_]*' "$cmake" || true)
done

# The portable files and the headers of the same names.
portable=()
while IFS= read -r source; do
  portable+=("$source")
  header=${source%.cc}.h
  [[ $source != *_test.cc && -f $header ]] && portable+=("$header")
done < <(grep -oE '\b(base|format|par2|package|restore)/[a-z0-9_/]*\.cc' cmake/portable_sources.cmake | grep -v '/gcrypt/')
os_headers='^[[:space:]]*#[[:space:]]*include[[:space:]]*(<(unistd|fcntl|dirent|poll|pwd|grp|signal|spawn|termios|windows|winbase|bcrypt|io|direct)\.h>|<(sys|linux|asm)/|"base/(posix|windows)/)'
for file in "${portable[@]}"; do
  [[ -f $file ]] || { violations+=("$file: named in cmake/portable_sources.cmake but missing"); continue; }
  while IFS= read -r hit; do
    violations+=("$file:${hit%%:*} ${hit#*:} (a portable file)")
  done < <(grep -nE "$os_headers" "$file" || true)
done

# Mutual includes inside one folder: unit A (a.h, a.cc) includes b.h while
# unit B includes a.h.
declare -A edge=()
for file in "${files[@]}"; do
  [[ -f $file && $file != *_test.cc ]] || continue
  unit=${file%.*}
  dir=${file%/*}
  while IFS= read -r header; do
    [[ ${header%/*} == "$dir" ]] || continue
    other=${header%.h}
    [[ $other == "$unit" ]] && continue
    edge["$unit>$other"]=1
  done < <(sed -n 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"\([^"]*\.h\)".*/\1/p' "$file")
done
for key in "${!edge[@]}"; do
  a=${key%%>*}
  b=${key#*>}
  [[ $a < $b && -n ${edge["$b>$a"]+x} ]] && violations+=("$a <-> $b: each includes the other")
done

if ((${#violations[@]} > 0)); then
  echo "Includes against the layering (a folder may include only itself and lower ranks:"
  echo "base presentation assets < format < par2 < package < restore verify < create < ui < */screens < shell;"
  echo "launcher: base and format only; windows: base, format, par2, package and restore; testing: base"
  echo "only, included by tests; portable files: no system headers; no mutual includes):"
  printf '  %s\n' "${violations[@]}"
  exit 1
fi
echo "layering: ${#files[@]} files, includes run one way"
