// Record declarations through JSON: the exact bytes the encoder writes and
// the refusals of the strict reader, on test-only records.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "format/json_encode.h"
#include "format/json_strict.h"
#include "format/record.h"
#include "testing/result_matchers.h"

namespace velloran {
namespace {

using testing_support::IsOk;

using ::testing::HasSubstr;

// No field here is omittable, so the encoder writes all three keys even when empty and the strict
// reader demands them.
struct Part {
  std::string name;
  int64_t size = 0;
  std::vector<std::string> tags;
  // The order of this tuple, not that of the members, is the order of the keys in the output.
  static constexpr auto kFields = std::tuple{
      Field("name", &Part::name),
      Field("size", &Part::size),
      Field("tags", &Part::tags),
  };
  bool operator==(const Part&) const = default;
};

// Mixes required fields (schema, count, parts, main) with omittable ones, so that one record
// reaches both branches of the encoder and of the missing-field check. The narrow integer types
// let the tests go past a range that int64 would still hold.
struct Doc {
  std::string schema;
  std::string text;
  int64_t offset = 0;
  uint32_t count = 0;
  int8_t small = 0;
  bool done = false;
  std::vector<Part> parts;
  std::vector<std::string> notes;
  std::map<std::string, std::string> labels;
  Part main;
  static constexpr auto kFields = std::tuple{
      Field("schema", &Doc::schema),
      Field("text", &Doc::text, kOmitEmpty),
      Field("offset", &Doc::offset, kOmitEmpty),
      Field("count", &Doc::count),
      Field("small", &Doc::small, kOmitEmpty),
      Field("done", &Doc::done, kOmitEmpty),
      Field("parts", &Doc::parts),
      Field("notes", &Doc::notes, kOmitEmpty),
      Field("labels", &Doc::labels, kOmitEmpty),
      Field("main", &Doc::main),
  };
  // The round-trip tests compare whole records with this, so a member added to Doc is checked
  // there without further code.
  bool operator==(const Doc&) const = default;
};

// A record that holds a list of itself, as a tree.
struct Node {
  std::string name;
  // A leaf has no children and omits the key, so the nesting in the text ends with a node that
  // holds just its name.
  std::vector<Node> children;
  static constexpr auto kFields = std::tuple{
      Field("name", &Node::name),
      Field("children", &Node::children, kOmitEmpty),
  };
  bool operator==(const Node&) const = default;
};

// A record written for others only: null stands for "no list".
struct Request {
  std::string kind;
  // Without kOmitEmpty an absent list is written as null, while the same absence in `extra` leaves
  // the key out. The strict reader refuses null, so such text is not meant to be read back by it.
  std::optional<std::vector<std::string>> sources;
  std::optional<std::vector<std::string>> extra;
  static constexpr auto kFields = std::tuple{
      Field("kind", &Request::kind),
      Field("sources", &Request::sources),
      Field("extra", &Request::extra, kOmitEmpty),
  };
};

// Leaves offset, small, done and notes at their empty values so that the expected text can show
// them missing.
Doc SampleDoc() {
  Doc d;
  d.schema = "velloran.test.v1";
  // The space after \x01 ends the hex escape, which would otherwise take in any hex digits that
  // follow it.
  d.text = "a<b>&c \"q\" \\ \n\t\x01 \u2028\u2029 žltý";
  d.count = 7;
  d.parts = {Part{"p1", 5, {"x", "y"}}, Part{"p2", 0, {}}};
  // Given as b before a; the map sorts them, and the expected text has a first.
  d.labels = {{"b", "2"}, {"a", "1"}};
  d.main = Part{"m", -3, {}};
  return d;
}

// Compares the whole text byte for byte, so a change in spacing, key order or escaping fails here.
// The empty tags of p2 stay on one line as [], since an empty list is written without line breaks.
TEST(EncodeJSON, WritesIndentedFormInDeclaredOrderWithEscapes) {
  auto text = EncodeJSON(SampleDoc(), true);
  ASSERT_THAT(text, IsOk());
  EXPECT_EQ(*text,
            "{\n"
            "  \"schema\": \"velloran.test.v1\",\n"
            "  \"text\": \"a\\u003cb\\u003e\\u0026c \\\"q\\\" \\\\ \\n\\t\\u0001 \\u2028\\u2029 žltý\",\n"
            "  \"count\": 7,\n"
            "  \"parts\": [\n"
            "    {\n"
            "      \"name\": \"p1\",\n"
            "      \"size\": 5,\n"
            "      \"tags\": [\n"
            "        \"x\",\n"
            "        \"y\"\n"
            "      ]\n"
            "    },\n"
            "    {\n"
            "      \"name\": \"p2\",\n"
            "      \"size\": 0,\n"
            "      \"tags\": []\n"
            "    }\n"
            "  ],\n"
            "  \"labels\": {\n"
            "    \"a\": \"1\",\n"
            "    \"b\": \"2\"\n"
            "  },\n"
            "  \"main\": {\n"
            "    \"name\": \"m\",\n"
            "    \"size\": -3,\n"
            "    \"tags\": []\n"
            "  }\n"
            "}");
}

// Starts from a record with just its schema set, where count, parts and main still appear because
// they are not omittable. It then fills omittable fields and expects them at their declared
// places, between the others.
TEST(EncodeJSON, WritesCompactFormAndOmitsOnlyEmptyOmittableFields) {
  Doc d;
  d.schema = "s";
  EXPECT_EQ(EncodeJSON(d, false).value(),
            R"({"schema":"s","count":0,"parts":[],"main":{"name":"","size":0,"tags":[]}})");
  d.offset = -1;
  d.small = 1;
  d.done = true;
  // A list with one empty string has size 1, so it is not empty and appears as [""].
  d.notes = {""};
  EXPECT_EQ(EncodeJSON(d, false).value(),
            R"({"schema":"s","offset":-1,"count":0,"small":1,"done":true,"parts":[],"notes":[""],)"
            R"("main":{"name":"","size":0,"tags":[]}})");

  Node empty;
  EXPECT_EQ(EncodeJSON(empty, true).value(), "{\n  \"name\": \"\"\n}");
  EXPECT_EQ(EncodeJSON(Request{"home", std::nullopt, std::nullopt}, false).value(),
            R"({"kind":"home","sources":null})");
  // A list that is present but empty is written as [], which keeps it apart from the null of an
  // absent one.
  EXPECT_EQ(EncodeJSON(Request{"form", std::vector<std::string>{}, std::vector<std::string>{"a"}}, false).value(),
            R"({"kind":"form","sources":[],"extra":["a"]})");
}

TEST(EncodeJSON, StringSizeIsTheLengthOfTheWrittenLiteral) {
  for (const std::string s : {"", "plain", "\"q\" \\ / \b\f\n\r\t \x01\x1f\x7f", "<a>&b", "žltý kôň",
                              "\u2028 \u2029 \u2027", "\xf0\x9f\x98\x80"}) {
    std::string out;
    ASSERT_TRUE(AppendJSONString(out, s));
    EXPECT_EQ(JSONStringSize(s).value(), out.size()) << out;
  }
  // 0xc3 opens a two-byte sequence, but 0x28 is no continuation byte. The size function must
  // refuse this with the same text as the encoder.
  auto broken = JSONStringSize("a\xc3\x28");
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().text(), "Metadáta nie sú platné UTF-8");
}

TEST(EncodeJSON, RefusesInvalidUtf8InsteadOfAlteringIt) {
  // The byte 0xff cannot occur in UTF-8. The refusal starts in a member's string and has to come
  // up through the record to the caller.
  Part p{"bad\xff", 0, {}};
  auto text = EncodeJSON(p, false);
  ASSERT_FALSE(text);
  EXPECT_EQ(text.error().text(), "Metadáta nie sú platné UTF-8");
}

TEST(JsonStrict, RoundTripsNestedRecords) {
  for (bool indented : {true, false}) {
    Doc d = SampleDoc();
    // The extremes of each integer type must survive both directions. `done` stays false and is
    // left out of the text, so the comparison also shows that an absent field keeps its default.
    d.offset = INT64_MIN;
    d.count = UINT32_MAX;
    d.small = -128;
    d.notes = {"n"};
    auto text = EncodeJSON(d, indented);
    ASSERT_TRUE(text);
    auto back = JsonStrict<Doc>(*text);
    ASSERT_THAT(back, IsOk());
    EXPECT_EQ(*back, d);
    // Decoding the list as it is parsed gives the same record.
    auto streamed = JsonStrictStreamingList(*text, "parts", &Doc::parts, 1);
    ASSERT_THAT(streamed, IsOk());
    EXPECT_EQ(*streamed, d);
  }
  // The leaves are written without a children key, and reading them back must give empty lists
  // again at every depth of the tree.
  Node tree{"root", {Node{"a", {Node{"a1", {}}}}, Node{"b", {}}}};
  auto back = JsonStrict<Node>(EncodeJSON(tree, false).value());
  ASSERT_THAT(back, IsOk());
  EXPECT_EQ(*back, tree);
}

constexpr const char* kValidPart = R"({"name":"m","size":1,"tags":[]})";

// `members` goes in right before the closing brace, so it is either empty or begins with a comma.
// With an empty argument the document is valid and holds just the required fields, which leaves
// the added text as the one cause of a refusal.
std::string DocWith(const std::string& members) {
  return R"({"schema":"s","count":1,"parts":[],"main":)" + std::string(kValidPart) + members + "}";
}

// NestedArrays(2, "1") gives [[1]]. An empty `inner` leaves the innermost array without elements.
std::string NestedArrays(int levels, const std::string& inner) {
  return std::string(static_cast<size_t>(levels), '[') + inner + std::string(static_cast<size_t>(levels), ']');
}

struct RefusalCase {
  const char* name;
  std::string input;
  std::string message;  // exact Slovak text, or a part of the library's text
  // True compares the whole message; false looks for `message` inside it, so the rest of the
  // library's wording may differ.
  bool exact;
};

// Where a document has more than one defect, the expected message fixes the order of the checks:
// UTF-8, then depth and duplicate keys, then null, missing and unknown fields, then the types of
// scalars. That is why a missing count is reported although an earlier list element holds 1.5 as
// its size.
TEST(JsonStrict, RefusesEveryBrokenDocumentWithItsMessage) {
  // The depth cases count the document's own object as well. With notes holding 16 arrays, 17
  // brackets are open when the scalar arrives, one more than the limit of 16; 15 arrays and an
  // object around a member come to the same 17. 9223372036854775808 still parses as an unsigned
  // 64-bit number, so it is the comparison with the field's maximum that refuses it.
  const std::vector<RefusalCase> cases = {
      {"invalid UTF-8 inside a string", DocWith(R"(,"text":"a)" "\xc3\x28" R"(")"),
       "Metadáta nie sú platné UTF-8", true},
      {"invalid UTF-8 after the value", DocWith("") + "\xff", "Metadáta nie sú platné UTF-8", true},
      {"empty input", "", "unexpected end of input", false},
      {"syntax error", R"({"schema":"s",})", "syntax error", false},
      {"byte-order mark before the value", "\xEF\xBB\xBF" + DocWith(""), "neplatný JSON", true},
      {"duplicate key", DocWith(R"(,"text":"a","text":"b")"), "duplicitný kľúč JSON", true},
      {"duplicate key written with an escape", DocWith(R"(,"sch\u0065ma":"t")"), "duplicitný kľúč JSON", true},
      {"duplicate key inside a map", DocWith(R"(,"labels":{"a":"1","\u0061":"2"})"), "duplicitný kľúč JSON", true},
      {"duplicate key in an unknown object", DocWith(R"(,"zz":{"k":1,"k":2})"), "duplicitný kľúč JSON", true},
      {"17 nested arrays", DocWith(R"(,"notes":)" + NestedArrays(16, "1")), "príliš vnorený JSON", true},
      {"broken token at depth 17", DocWith(R"(,"notes":)" + NestedArrays(16, "tru")), "príliš vnorený JSON", true},
      {"object member at depth 17", DocWith(R"(,"notes":)" + NestedArrays(15, R"({"a":1})")),
       "príliš vnorený JSON", true},
      {"null top-level", " null ", "Metadáta obsahujú null", true},
      {"null in an omittable field", DocWith(R"(,"text":null)"), "Metadáta obsahujú null", true},
      {"null list element", DocWith(R"(,"notes":["a",null])"), "Metadáta obsahujú null", true},
      {"null inside a nested record", R"({"schema":"s","count":1,"parts":[{"name":null,"size":1,"tags":[]}],"main":)" +
       std::string(kValidPart) + "}", "Metadáta obsahujú null", true},
      {"key in a different letter case", R"({"Schema":"s","count":1,"parts":[],"main":)" + std::string(kValidPart) + "}",
       "Chýbajúce pole metadát \"schema\"", true},
      {"missing field of a nested record", R"({"schema":"s","count":1,"parts":[],"main":{"name":"m","tags":[]}})",
       "Chýbajúce pole metadát \"size\"", true},
      {"error in an earlier field before a later missing one", R"({"schema":"s","count":1,"parts":[{"x":1}]})",
       "Chýbajúce pole metadát \"name\"", true},
      {"unknown key", DocWith(R"(,"extra":1)"), "Neznáme pole metadát \"extra\"", true},
      {"record where a list belongs", DocWith(R"(,"notes":{})"), "json: cannot unmarshal object", false},
      {"list where a record belongs", R"({"schema":"s","count":1,"parts":[],"main":[]})", "json: cannot unmarshal array",
       false},
      {"string for a number", DocWith(R"(,"offset":"1")"), R"(cannot unmarshal string into field "offset")", false},
      {"fraction for an integer", DocWith(R"(,"offset":1.5)"), R"(number 1.5 into field "offset" of type int64)", false},
      {"exponent for an integer", DocWith(R"(,"offset":1e3)"), R"(into field "offset" of type int64)", false},
      {"integer beyond int64", DocWith(R"(,"offset":9223372036854775808)"), R"(into field "offset" of type int64)",
       false},
      {"negative for an unsigned field", R"({"schema":"s","count":-1,"parts":[],"main":)" + std::string(kValidPart) + "}",
       R"(number -1 into field "count" of type uint32)", false},
      {"out of range for int8", DocWith(R"(,"small":128)"), R"(number 128 into field "small" of type int8)", false},
      {"number for a string", DocWith(R"(,"text":5)"), R"(cannot unmarshal number into field "text" of type string)",
       false},
      {"number for a boolean", DocWith(R"(,"done":1)"), R"(field "done" of type bool)", false},
      {"non-string map value", DocWith(R"(,"labels":{"a":1})"), R"(cannot unmarshal number into field "labels")",
       false},
      {"trailing data after a record", DocWith("") + " {}", "syntax error", false},
      {"second list element with a wrong kind",
       R"({"schema":"s","count":1,"parts":[{"name":"m","size":1,"tags":[]},{"name":"m","size":"1","tags":[]}],"main":)" +
           std::string(kValidPart) + "}",
       R"(cannot unmarshal string into field "size")", false},
      {"list element that is no record", R"({"schema":"s","count":1,"parts":[1],"main":)" + std::string(kValidPart) + "}",
       "json: cannot unmarshal number", false},
      {"broken list element before a missing top-level field",
       R"({"schema":"s","parts":[{"name":"m","size":1.5,"tags":[]}],"main":)" + std::string(kValidPart) + "}",
       "Chýbajúce pole metadát \"count\"", true},
  };
  for (const RefusalCase& c : cases) {
    // Names the failing case in the test output, as all cases share the same assertions.
    SCOPED_TRACE(c.name);
    auto r = JsonStrict<Doc>(c.input);
    // Stops here if the input was accepted, since the checks below read the error.
    ASSERT_FALSE(r);
    // The list decoded as it is parsed refuses with the very same error.
    auto streamed = JsonStrictStreamingList(c.input, "parts", &Doc::parts, 2);
    ASSERT_FALSE(streamed);
    // Compared with the other reader's text rather than with c.message, so the two must agree even
    // where the table gives a part of the message.
    EXPECT_EQ(streamed.error().text(), r.error().text());
    if (c.exact) {
      EXPECT_EQ(r.error().text(), c.message);
    } else {
      EXPECT_THAT(r.error().text(), HasSubstr(c.message));
    }
  }
}

TEST(JsonStrict, AcceptsTheLimitsOfTheRules) {
  // 16 nested arrays around a scalar pass the depth test.
  EXPECT_TRUE(UniqueJSON(NestedArrays(16, "1")));
  // The scalar arrives with 17 arrays open, one past the limit.
  EXPECT_EQ(UniqueJSON(NestedArrays(17, "1")).error().text(), "príliš vnorený JSON");
  // An empty array at depth 16 holds nothing at depth 17.
  EXPECT_TRUE(UniqueJSON(NestedArrays(17, "")));
  // Here the 18th bracket is itself a value inside 17 open arrays, so it is refused although it
  // holds nothing.
  EXPECT_EQ(UniqueJSON(NestedArrays(18, "")).error().text(), "príliš vnorený JSON");
  // The token pass looks only at the first value.
  EXPECT_TRUE(UniqueJSON("{} garbage"));

  // An omittable field may be absent; white space around the value is fine.
  auto r = JsonStrict<Doc>(" \n" + DocWith("") + "\r\n\t ");
  ASSERT_THAT(r, IsOk());
  EXPECT_EQ(r->main.name, "m");
  // Integer extremes fit their members.
  auto big = JsonStrict<Doc>(DocWith(R"(,"offset":-9223372036854775808,"small":-128)"));
  ASSERT_THAT(big, IsOk());
  // The minimum has no positive counterpart in int64, so it passes only if the sign is read
  // together with the digits.
  EXPECT_EQ(big->offset, INT64_MIN);
}

// A map, number or string is not parsed as a structure first. Its first value is cut out and
// decoded, and what remains is then tested, which gives this message; after a record the same
// excess is a syntax error from parsing the whole text.
TEST(JsonStrict, RefusesTrailingDataAfterAnUnstructuredValue) {
  using Map = std::map<std::string, std::string>;
  auto ok = JsonStrict<Map>(R"( {"a":"<"} )");
  ASSERT_THAT(ok, IsOk());
  // The reader takes a bare '<', although the encoder would write it as an escape.
  EXPECT_EQ(ok->at("a"), "<");
  EXPECT_EQ(JsonStrict<Map>(R"({"a":"b"} x)").error().text(), "Nadbytočné údaje za JSON");
  // The first value ends after 12, and the 3 left after trimming is the excess.
  EXPECT_EQ(JsonStrict<int64_t>("12 3").error().text(), "Nadbytočné údaje za JSON");
  // The escaped quote does not end the string. The value is the first six characters, and the
  // seventh, a lone quote, is the excess.
  EXPECT_EQ(JsonStrict<std::string>(R"("a\"b"")").error().text(), "Nadbytočné údaje za JSON");
  // A top-level value has no key, so the message speaks of a value instead of a field.
  EXPECT_EQ(JsonStrict<int64_t>("0.5").error().text(), "json: cannot unmarshal number 0.5 into value of type int64");
  EXPECT_EQ(JsonStrict<std::string>(R"("a\"b")").value(), "a\"b");
}

}  // namespace
}  // namespace velloran
