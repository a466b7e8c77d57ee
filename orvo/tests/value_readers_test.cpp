// The readers that the statistics records need besides the signalling ones,
// and a second tag taken from what the first one left.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "orvo/read/tagged.h"
#include "orvo/read/values.h"
#include "orvo/tests/read_test_util.h"

namespace orvo {
namespace {

using testing::expect_outcomes;
using testing::read_ok;

// i32 reading takes the full signed range. One past either end fails as an invalid value. Any
// number written with a fraction or an exponent fails as a floating type, printed in float form,
// so 1e2 shows as 100.0.
TEST(ValueReaders, SignedThirtyTwoBits) {
  expect_outcomes<std::int32_t>({
      {"-2147483648", "ok"},
      {"2147483647", "ok"},
      {"2147483648", "invalid value: integer `2147483648`, expected i32"},
      {"-2147483649", "invalid value: integer `-2147483649`, expected i32"},
      {"-30.5", "invalid type: floating point `-30.5`, expected i32"},
      {"1e2", "invalid type: floating point `100.0`, expected i32"},
      {"null", "invalid type: null, expected i32"},
  });
  EXPECT_EQ(read_ok<std::int32_t>("-30"), -30);
  // The optional reader maps null to nullopt, whereas the plain i32 reader refuses null.
  EXPECT_EQ(read_ok<std::optional<std::int32_t>>("null"), std::nullopt);
}

// The float reader rounds to the nearest float instead of failing on range, so magnitudes past the
// largest float become infinity of the same sign.
TEST(ValueReaders, FloatIsTheNearestFloat) {
  EXPECT_EQ(read_ok<float>("29.97"), 29.97f);
  EXPECT_EQ(read_ok<float>("30"), 30.0f);
  EXPECT_EQ(read_ok<float>("-7"), -7.0f);
  EXPECT_EQ(read_ok<float>("1e300"), std::numeric_limits<float>::infinity());
  EXPECT_EQ(read_ok<float>("-1e300"), -std::numeric_limits<float>::infinity());
  // Within half a unit past the largest float the rounding keeps it.
  EXPECT_EQ(read_ok<float>("3.4028235e38"), std::numeric_limits<float>::max());
  expect_outcomes<float>({{"\"1\"", "invalid type: string \"1\", expected f32"}});
}

// A repeated key keeps its last value, so cpu ends at 2.5. This differs from record fields, where
// a duplicate fails.
TEST(ValueReaders, TextMapOfNumbers) {
  using Map = read::TextMap<double>;
  EXPECT_EQ(read_ok<Map>(R"({"cpu":1,"cpu":2.5,"odd":-1})"), (Map{{"cpu", 2.5}, {"odd", -1.0}}));
  EXPECT_TRUE(read_ok<Map>("{}").empty());
  expect_outcomes<Map>({
      {R"({"a":null})", "invalid type: null, expected f64"},
      {R"({"a":"1"})", "invalid type: string \"1\", expected f64"},
      {"[]", "invalid type: sequence, expected a map"},
  });
}

// These two tag tables drive the nested test. Each table supplies its enum name for error texts
// and lists its variant names by position.
constexpr std::array<std::string_view, 2> kTypes{"one", "two"};
constexpr std::array<std::string_view, 2> kKinds{"audio", "video"};
constexpr read::TagTable kTypeTable{"internally tagged enum T", kTypes};
constexpr read::TagTable kKindTable{"internally tagged enum K", kKinds};

struct Rest {
  std::uint64_t a = 0;
  std::uint64_t b = 0;
};
// a is required and b defaults to 0, so the record may end after a.
constexpr auto kRest = read::record("Rest", read::required("a", &Rest::a),
                                    read::defaulted("b", &Rest::b));

// "type kind a b" of a value tagged twice, or the error.
std::string twice(std::string_view text) {
  auto doc = json::Document::parse_complete(text);
  if (!doc) return "json";
  // The outer tag may be a key of an object or the first element of an array. What remains, the
  // object without type or the array after its first element, is passed on as content.
  auto type = read::split_tag(doc->root(), kTypeTable, read::TagForms::ObjectOrArray, "type");
  if (!type) return type.error().to_string();
  // The inner tag is split from that remainder without a forms argument, and the cases below show
  // it still takes both object keys and leading array elements.
  auto kind = read::split_tag(type->content, kKindTable, "kind");
  if (!kind) return kind.error().to_string();
  // The record reads only what both tags left, so a and b keep their meaning after two keys or two
  // leading elements are removed.
  auto rest = read::read_record(kRest, kind->content);
  if (!rest) return rest.error().to_string();
  return std::to_string(type->position) + " " + std::to_string(kind->position) + " " +
         std::to_string(rest->a) + " " + std::to_string(rest->b);
}

// [1,1,1] uses positions for both tags and leaves a, with b defaulting to 0. A negative kind is no
// variant identifier at all, whereas 2 is one but out of range. A key named event does not stand
// for type. Five elements leave three for a record of two.
TEST(TaggedReading, ASecondTagFromWhatTheFirstLeft) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {R"({"type":"two","a":1,"kind":"video","b":2})", "1 1 1 2"},
      {R"({"a":1,"kind":0,"type":0})", "0 0 1 0"},
      {R"(["two","video",1,2])", "1 1 1 2"},
      {R"([1,1,1])", "1 1 1 0"},
      {R"(["two"])", "missing field `kind`"},
      {R"({"type":"two","a":1})", "missing field `kind`"},
      {R"({"type":"two","kind":"audio","kind":"audio","a":1})", "duplicate field `kind`"},
      {R"({"type":"two","type":"two","kind":"audio","a":1})", "duplicate field `type`"},
      {R"({"type":"two","kind":"Audio","a":1})", "unknown variant `Audio`, expected `audio` or `video`"},
      {R"({"type":"two","kind":2,"a":1})", "invalid value: integer `2`, expected variant index 0 <= i < 2"},
      {R"({"type":"two","kind":-1,"a":1})", "invalid type: integer `-1`, expected variant identifier"},
      {R"({"event":"two","kind":"audio","a":1})", "missing field `type`"},
      {R"(["two","video",1,2,3])", "invalid length 3, expected 2 elements in sequence"},
  };
  // The input text is streamed into any failure so that the failing case is named.
  for (const auto& [text, outcome] : cases) EXPECT_EQ(twice(text), outcome) << text;
}

}  // namespace
}  // namespace orvo
