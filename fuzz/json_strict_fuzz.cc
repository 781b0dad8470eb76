// Feeds arbitrary bytes to the strict metadata reader for a record with
// nesting, lists, maps and integers of several widths; every accepted
// document must re-encode, in both forms, to text that reads back as the
// same record.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "format/json_encode.h"
#include "format/json_strict.h"
#include "format/record.h"

namespace {

using namespace velloran;

struct Leaf {
  std::string name;
  int64_t size = 0;
  uint8_t small = 0;
  bool flag = false;
  std::vector<std::string> tags;
  static constexpr auto kFields = std::tuple{
      Field("name", &Leaf::name),
      Field("size", &Leaf::size, kOmitEmpty),
      Field("small", &Leaf::small, kOmitEmpty),
      Field("flag", &Leaf::flag, kOmitEmpty),
      Field("tags", &Leaf::tags, kOmitEmpty),
  };
  bool operator==(const Leaf&) const = default;
};

struct Tree {
  std::string schema;
  int32_t count = 0;
  uint64_t total = 0;
  std::map<std::string, std::string> labels;
  std::vector<Leaf> leaves;
  std::vector<Tree> children;
  Leaf main;
  static constexpr auto kFields = std::tuple{
      Field("schema", &Tree::schema),
      Field("count", &Tree::count, kOmitEmpty),
      Field("total", &Tree::total, kOmitEmpty),
      Field("labels", &Tree::labels, kOmitEmpty),
      Field("leaves", &Tree::leaves),
      Field("children", &Tree::children, kOmitEmpty),
      Field("main", &Tree::main),
  };
  bool operator==(const Tree&) const = default;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  auto tree = JsonStrict<Tree>(input);
  if (!tree) return 0;
  for (bool indented : {false, true}) {
    auto text = EncodeJSON(*tree, indented);
    if (!text) std::abort();
    auto again = JsonStrict<Tree>(*text);
    if (!again || !(*again == *tree)) std::abort();
  }
  return 0;
}
