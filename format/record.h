// Record declarations: one list per record type of its JSON keys, members
// and which fields are left out when empty, driving both the strict reader
// (json_strict.h) and the encoder (json_encode.h).
//
// A record declares itself with a static member kFields:
//
//   struct ContentEntry {
//     std::string kind;
//     std::string path;
//     int64_t offset = 0;
//     static constexpr auto kFields = std::tuple{
//         Field("kind", &ContentEntry::kind),
//         Field("path", &ContentEntry::path),
//         Field("offset", &ContentEntry::offset, kOmitEmpty),
//     };
//   };
//
// Keys are written in the declared order. Supported member types:
// std::string, bool, every integer type, std::vector<T> and std::optional<T>
// of a supported T, nested records (also recursively, a record holding a
// list of itself) and std::map<std::string, std::string>.
//
// Empty values (left out when the field is kOmitEmpty): "", 0, false, an
// empty list or map, an absent optional. A nested record is never empty.
// An absent optional that is not kOmitEmpty is written as null; the strict
// reader refuses null everywhere, so optionals belong only in records that
// are written for others (the screen request) and never read back strictly.
//
// The declarations are turned into run-time descriptors (TypeInfo) once per
// type, so that the reading and writing code lives in one compiled file and
// the JSON library stays out of every header that declares a record.
#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

namespace velloran {

struct OmitEmptyTag {};
// Marks a field that is left out when it holds its empty value and that may
// be absent when read.
inline constexpr OmitEmptyTag kOmitEmpty{};

template <class R, class M>
struct FieldDecl {
  std::string_view key;
  M R::*member;
  bool omitEmpty;
};

template <class R, class M>
constexpr FieldDecl<R, M> Field(std::string_view key, M R::*member) {
  return {key, member, false};
}

template <class R, class M>
constexpr FieldDecl<R, M> Field(std::string_view key, M R::*member, OmitEmptyTag) {
  return {key, member, true};
}

namespace json_detail {

enum class Kind { kString, kBool, kSigned, kUnsigned, kList, kOptional, kStringMap, kRecord };

struct TypeInfo;
using TypeInfoFn = const TypeInfo& (*)();

struct FieldInfo {
  std::string_view key;
  bool omitEmpty;
  TypeInfoFn type;
  void* (*member)(void* record);
  const void* (*constMember)(const void* record);
};

// What the reader and encoder need to know about one C++ type. Only the
// members that belong to `kind` are set.
struct TypeInfo {
  Kind kind;
  std::string_view name;  // for messages: "int64", "uint32", ...
  // kSigned / kUnsigned: the range of the integer type and its access.
  int64_t minSigned = 0;
  int64_t maxSigned = 0;
  uint64_t maxUnsigned = 0;
  int64_t (*loadSigned)(const void*) = nullptr;
  void (*storeSigned)(void*, int64_t) = nullptr;
  uint64_t (*loadUnsigned)(const void*) = nullptr;
  void (*storeUnsigned)(void*, uint64_t) = nullptr;
  // kList / kOptional: the element type; an optional is a list of at most
  // one element.
  TypeInfoFn element = nullptr;
  size_t (*size)(const void*) = nullptr;
  const void* (*at)(const void*, size_t) = nullptr;
  void* (*append)(void*) = nullptr;
  // kList: room for this many more elements, so that a long list is not
  // reallocated while it is decoded.
  void (*reserve)(void*, size_t) = nullptr;
  // kList: drops the last element.
  void (*removeLast)(void*) = nullptr;
  // kRecord
  std::span<const FieldInfo> fields;
};

template <class T>
struct IsVector : std::false_type {};
template <class T, class A>
struct IsVector<std::vector<T, A>> : std::true_type {};

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};

template <class T>
concept Integer = std::integral<T> && !std::same_as<T, bool> && !std::same_as<T, char> &&
                  !std::same_as<T, char8_t> && !std::same_as<T, char16_t> && !std::same_as<T, char32_t> &&
                  !std::same_as<T, wchar_t>;

template <class T>
const TypeInfo& TypeOf();

template <class T, size_t I>
void* MemberOf(void* record) {
  return &(static_cast<T*>(record)->*(std::get<I>(T::kFields).member));
}

template <class T, size_t I>
const void* ConstMemberOf(const void* record) {
  return &(static_cast<const T*>(record)->*(std::get<I>(T::kFields).member));
}

template <class T, size_t I>
FieldInfo MakeField() {
  constexpr auto decl = std::get<I>(T::kFields);
  using Member = std::remove_cvref_t<decltype(std::declval<T&>().*(decl.member))>;
  return FieldInfo{decl.key, decl.omitEmpty, &TypeOf<Member>, &MemberOf<T, I>, &ConstMemberOf<T, I>};
}

template <class T, size_t... I>
std::span<const FieldInfo> RecordFields(std::index_sequence<I...>) {
  static const FieldInfo fields[] = {MakeField<T, I>()...};
  return {fields, sizeof...(I)};
}

template <class T>
constexpr std::string_view IntegerName() {
  if constexpr (std::is_signed_v<T>) {
    if constexpr (sizeof(T) == 1) return "int8";
    else if constexpr (sizeof(T) == 2) return "int16";
    else if constexpr (sizeof(T) == 4) return "int32";
    else return "int64";
  } else {
    if constexpr (sizeof(T) == 1) return "uint8";
    else if constexpr (sizeof(T) == 2) return "uint16";
    else if constexpr (sizeof(T) == 4) return "uint32";
    else return "uint64";
  }
}

template <class T>
TypeInfo MakeTypeInfo() {
  TypeInfo info{};
  if constexpr (std::same_as<T, std::string>) {
    info.kind = Kind::kString;
    info.name = "string";
  } else if constexpr (std::same_as<T, bool>) {
    info.kind = Kind::kBool;
    info.name = "bool";
  } else if constexpr (Integer<T> && std::is_signed_v<T>) {
    static_assert(sizeof(T) <= sizeof(int64_t));
    info.kind = Kind::kSigned;
    info.name = IntegerName<T>();
    info.minSigned = std::numeric_limits<T>::min();
    info.maxSigned = std::numeric_limits<T>::max();
    info.loadSigned = [](const void* p) -> int64_t { return *static_cast<const T*>(p); };
    info.storeSigned = [](void* p, int64_t v) { *static_cast<T*>(p) = static_cast<T>(v); };
  } else if constexpr (Integer<T>) {
    static_assert(sizeof(T) <= sizeof(uint64_t));
    info.kind = Kind::kUnsigned;
    info.name = IntegerName<T>();
    info.maxUnsigned = std::numeric_limits<T>::max();
    info.loadUnsigned = [](const void* p) -> uint64_t { return *static_cast<const T*>(p); };
    info.storeUnsigned = [](void* p, uint64_t v) { *static_cast<T*>(p) = static_cast<T>(v); };
  } else if constexpr (IsVector<T>::value) {
    using E = typename T::value_type;
    info.kind = Kind::kList;
    info.name = "list";
    info.element = &TypeOf<E>;
    info.size = [](const void* p) -> size_t { return static_cast<const T*>(p)->size(); };
    info.at = [](const void* p, size_t i) -> const void* { return &(*static_cast<const T*>(p))[i]; };
    info.append = [](void* p) -> void* { return &static_cast<T*>(p)->emplace_back(); };
    info.reserve = [](void* p, size_t n) { static_cast<T*>(p)->reserve(static_cast<T*>(p)->size() + n); };
    info.removeLast = [](void* p) { static_cast<T*>(p)->pop_back(); };
  } else if constexpr (IsOptional<T>::value) {
    using E = typename T::value_type;
    info.kind = Kind::kOptional;
    info.name = "optional";
    info.element = &TypeOf<E>;
    info.size = [](const void* p) -> size_t { return static_cast<const T*>(p)->has_value() ? 1 : 0; };
    info.at = [](const void* p, size_t) -> const void* { return &**static_cast<const T*>(p); };
    info.append = [](void* p) -> void* { return &static_cast<T*>(p)->emplace(); };
  } else if constexpr (std::same_as<T, std::map<std::string, std::string>>) {
    info.kind = Kind::kStringMap;
    info.name = "map";
  } else if constexpr (requires { T::kFields; }) {
    info.kind = Kind::kRecord;
    info.name = "record";
    info.fields = RecordFields<T>(std::make_index_sequence<std::tuple_size_v<std::remove_cvref_t<decltype(T::kFields)>>>{});
  } else {
    static_assert(sizeof(T) == 0, "type cannot be read or written as JSON: declare kFields or use a supported member type");
  }
  return info;
}

// One descriptor per type, built on first use. Fields refer to their types
// through TypeOf's address, so a record that holds a list of itself does not
// recurse while its descriptor is built.
template <class T>
const TypeInfo& TypeOf() {
  static const TypeInfo info = MakeTypeInfo<T>();
  return info;
}

}  // namespace json_detail

// A type that has a record declaration.
template <class T>
concept JsonRecord = requires { T::kFields; };

}  // namespace velloran
