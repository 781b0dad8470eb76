#!/usr/bin/env bash
# Checks that includes run one way between the source folders. Each folder
# has a rank, lowest first; a file may include headers from its own folder
# and from folders of a lower rank only, never from a peer of the same rank
# or from above. A subfolder with a rank of its own (create/screens) counts
# as its own folder. launcher/ may include base/ and format/ only, windows/
# (the Windows recovery program) base/, format/ and the restore engine of
# restore/; e2e/, fuzz/ and bench/ may include
# anything. Includes that name no ranked folder (generated tables, system
# headers) are not checked.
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
  [restore]=3 [verify]=3
  [create]=4
  [ui]=5
  [create/screens]=6 [restore/screens]=6 [verify/screens]=6
  [shell]=7
)
# Folders that may include only the folders listed (and themselves).
declare -A only=([launcher]="base format" [windows]="base format restore")
# Folders that may include anything.
declare -A free=([e2e]=1 [fuzz]=1 [bench]=1)

known() { [[ -n ${rank[$1]+x} || -n ${only[$1]+x} || -n ${free[$1]+x} ]]; }

# The innermost known folder holding path $1 (a file or an include), or "".
folder_of() {
  local d=$1
  while [[ $d == */* ]]; do
    d=${d%/*}
    if known "$d"; then
      printf '%s' "$d"
      return
    fi
  done
}

# Whether a file in folder $1 may include a header of folder $2.
allowed() {
  local from=$1 to=$2
  [[ $from == "$to" ]] && return 0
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
    allowed "$from" "$to" || violations+=("$file:$line $text")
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

if ((${#violations[@]} > 0)); then
  echo "Includes against the layering (a folder may include only itself and lower ranks:"
  echo "base presentation assets < format < restore verify < create < ui < */screens < shell;"
  echo "launcher: base and format only; windows: base, format and restore):"
  printf '  %s\n' "${violations[@]}"
  exit 1
fi
echo "layering: ${#files[@]} files, includes run one way"
