/*
 * Drives the generic record reader directly through two small sample records. The tests pin how it
 * handles keys, repeated and missing fields, the array form, non-container values, optional versus
 * defaulted fields, and lists. Each layout is a constexpr table built with read::record and
 * read::required, which binds JSON key names to member pointers. A record's static deserialize
 * passes that table, plus a json::Value or a read::Content, to read::read_record. The tagged tests
 * use read::split_tag to find the tag in a TagTable and return its position with the remaining
 * content; the caller then reads that content as the matching record or as a unit without fields.
 */
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "orvo/data/comm.h"
#include "orvo/read/record.h"
#include "orvo/read/tagged.h"
#include "orvo/tests/read_test_util.h"

namespace {

using namespace orvo;
using orvo::testing::expect_outcomes;
using orvo::testing::read_ok;
using orvo::testing::read_outcome;

// Records shaped like two of the message set's, to drive the engine itself.
struct SampleError {
  std::uint32_t code = 0;
  std::string reason;
  // The first overload reads a whole JSON value; the second reads what is left after a tag or an
  // envelope key has been split off. Both use the same layout.
  static read::Result<SampleError> deserialize(json::Value v);
  static read::Result<SampleError> deserialize(const read::Content& c);
};
// "Error" is the name quoted in "struct Error" errors. The field order decides which missing field
// is named first and which array element fills which field.
constexpr auto kError = read::record("Error", read::required("code", &SampleError::code),
                                     read::required("reason", &SampleError::reason));
read::Result<SampleError> SampleError::deserialize(json::Value v) {
  return read::read_record(kError, v);
}
read::Result<SampleError> SampleError::deserialize(const read::Content& c) {
  return read::read_record(kError, c);
}

// Offers only the json::Value entry point, so it can be read from a whole document but not from
// split content.
struct SampleLeft {
  data::UserId user_id;
  static read::Result<SampleLeft> deserialize(json::Value v) {
    return read::read_record(kLayout, v);
  }
  // Declared after deserialize uses it, which works because member function bodies see the whole
  // class.
  static constexpr auto kLayout =
      read::record("Left", read::required("userId", &SampleLeft::user_id));
};

// Keys are compared byte for byte after unescaping, so a different case or a trailing space is a
// miss. Keys outside the layout are skipped whatever they hold, but the text must still parse, so
// a malformed value fails in the parser with the "json:" prefix.
TEST(RecordEngine, ObjectFormMatchesKeysExactlyAndSkipsTheRest) {
  expect_outcomes<SampleLeft>({
      {R"({"userId":"u1","roomToken":"t","x":{"y":[1,{"z":null}]}})", "ok"},
      {R"({"UserId":"u1"})", "missing field `userId`"},
      {R"({"userId ":"u1"})", "missing field `userId`"},
      // Unknown keys may repeat and hold values that would not read.
      {R"({"a":1,"a":1,"userId":"u1","a":[}]})", "json: expected value at line 1 column 33"},
      {R"({"a":1,"a":true,"userId":"u1","a":null})", "ok"},
      // An escaped key is compared in its resolved form.
      {R"({"user\u0049d":"u1"})", "ok"},
  });
  // Escapes in values are resolved as well, so the stored id holds a bare quote.
  EXPECT_EQ(read_ok<SampleLeft>(R"({"x":1,"userId":"u\"1"})").user_id.value, "u\"1");
}

// A repeat is reported as soon as the key is seen again, so the second value's type does not
// matter. A bad first value fails before any repeat is reached, as the null code shows.
TEST(RecordEngine, RepeatedFieldFailsBeforeItsValueIsRead) {
  expect_outcomes<SampleError>({
      {R"({"code":1,"reason":"r","code":1})", "duplicate field `code`"},
      {R"({"code":1,"reason":"r","code":"not a number"})", "duplicate field `code`"},
      {R"({"code":null,"code":1})", "invalid type: null, expected u32"},
      {R"({"reason":"r","reason":null})", "duplicate field `reason`"},
  });
}

// When several fields are missing, the one named is the first in the layout, not the first in the
// text; for Publisher that order is sessionId, publisherType, userId.
TEST(RecordEngine, FirstMissingFieldInDeclarationOrderIsNamed) {
  expect_outcomes<SampleError>({
      {R"({})", "missing field `code`"},
      {R"({"reason":"r"})", "missing field `code`"},
      {R"({"code":4001})", "missing field `reason`"},
  });
  expect_outcomes<data::Publisher>({
      {R"({"label":"l"})", "missing field `sessionId`"},
      {R"({"userId":"u","publisherType":"normal"})", "missing field `sessionId`"},
      {R"({"sessionId":"p","label":"l"})", "missing field `publisherType`"},
      {R"({"sessionId":"p","publisherType":"audio"})", "missing field `userId`"},
  });
}

// Too few elements reports the struct's full count. Too many is checked only after every field has
// been read, with different wording, so a bad field among surplus elements reports the field's own
// error.
TEST(RecordEngine, ArrayFormFillsFieldsInOrder) {
  expect_outcomes<SampleError>({
      {R"([4001,"No Such Room"])", "ok"},
      {R"([4001])", "invalid length 1, expected struct Error with 2 elements"},
      {R"([])", "invalid length 0, expected struct Error with 2 elements"},
      {R"([4001,"r",3])", "invalid length 3, expected 2 elements in sequence"},
      // Fields are read before the surplus is counted.
      {R"([4001,null,3])", "invalid type: null, expected a string"},
      {R"(["r",4001])", "invalid type: string \"r\", expected u32"},
  });
  expect_outcomes<SampleLeft>({
      {R"(["u1"])", "ok"},
      {R"([])", "invalid length 0, expected struct Left with 1 element"},
      {R"(["u1","u2"])", "invalid length 2, expected 1 element in sequence"},
  });
  // Values go into fields by position, following the layout order.
  SampleError e = read_ok<SampleError>(R"([4001,"No Such Room"])");
  EXPECT_EQ(e.code, 4001u);
  EXPECT_EQ(e.reason, "No Such Room");
}

// Each scalar is named by its JSON kind, with integers, floats and strings quoted; a negative
// stays an integer.
TEST(RecordEngine, OtherValuesAreNoRecord) {
  expect_outcomes<SampleError>({
      {"null", "invalid type: null, expected struct Error"},
      {"true", "invalid type: boolean `true`, expected struct Error"},
      {"3", "invalid type: integer `3`, expected struct Error"},
      {"-1", "invalid type: integer `-1`, expected struct Error"},
      {"1.5", "invalid type: floating point `1.5`, expected struct Error"},
      {"\"x\"", "invalid type: string \"x\", expected struct Error"},
  });
}

TEST(RecordEngine, OptionalAndDefaultedFieldsDiffer) {
  // Optional: absent or null in the object form; its element must be there.
  expect_outcomes<data::SvcProfile>({
      {R"({})", "ok"},
      {R"({"spatialLayer":null,"temporalLayer":null})", "ok"},
      {R"([null,0])", "ok"},
      {R"([1])", "invalid length 1, expected struct SvcProfile with 2 elements"},
      {R"([])", "invalid length 0, expected struct SvcProfile with 2 elements"},
  });
  // Defaulted: may be missing from both forms, but null is read as a value.
  expect_outcomes<data::Publisher>({
      {R"(["p1","normal","u1"])", "ok"},
      {R"(["p1","normal","u1","l"])", "ok"},
      {R"(["p1","normal"])", "invalid length 2, expected struct Publisher with 6 elements"},
      {R"(["p1","normal","u1","",{},{},7])", "invalid length 7, expected 6 elements in sequence"},
      {R"({"sessionId":"p1","publisherType":"normal","userId":"u1","label":null})",
       "invalid type: null, expected a string"},
      {R"({"sessionId":"p1","publisherType":"normal","userId":"u1","media":null})",
       "invalid type: null, expected struct MediaConfig"},
  });
  // The null element stays nullopt while 0 fills temporalLayer, so a null and a zero remain
  // distinct.
  EXPECT_EQ(read_ok<data::SvcProfile>(R"([null,0])"), (data::SvcProfile{std::nullopt, 0}));
}

// A list fails at its first element that does not read, with that element's error; an empty array
// gives an empty list.
TEST(RecordEngine, ListsReadEveryElementOrFail) {
  using Layers = std::vector<data::SpatialLayer>;
  EXPECT_EQ(read_ok<Layers>("[]"), Layers{});
  EXPECT_EQ(read_ok<Layers>(R"(["low","low","high"])"),
            (Layers{data::SpatialLayer::Low, data::SpatialLayer::Low, data::SpatialLayer::High}));
  expect_outcomes<Layers>({
      {"null", "invalid type: null, expected a sequence"},
      {"{}", "invalid type: map, expected a sequence"},
      {R"(["low","LOW"])", "unknown variant `LOW`, expected one of `low`, `mid`, `high`"},
  });
  expect_outcomes<std::vector<std::string>>({{R"(["VP8",""])", "ok"}, {R"(["VP8",1])",
      "invalid type: integer `1`, expected a string"}});
  // A long list is not reserved in one piece, and still reads.
  std::string big = "[";
  // 200000 elements in the loop plus the closing one give 200001.
  for (int i = 0; i < 200000; ++i) big += "\"mid\",";
  big += "\"mid\"]";
  EXPECT_EQ(read_ok<Layers>(big).size(), 200001u);
}

// A tag table shaped like the server events': a kind with a record and kinds
// without fields.
constexpr std::array<std::string_view, 3> kTags{"ERROR", "ROOM_OPEN", "KICKED"};
// The name is quoted when the value is not a container; each tag's index in kTags is the position
// split_tag returns.
constexpr read::TagTable kTable{"internally tagged enum TestEvents", kTags};

// Splits off the tag, reads position 0 as SampleError and every other position as a unit. Returns
// the tag name, "ERROR" followed by the code, or the first error text.
std::string tagged_outcome(std::string_view text, read::TagForms forms) {
  auto doc = json::Document::parse(text);
  if (!doc) return "json: " + doc.error().to_string();
  auto tagged = read::split_tag(doc->root(), kTable, forms);
  if (!tagged) return tagged.error().to_string();
  // Position 0 is kTags[0], "ERROR", the only kind with fields.
  if (tagged->position == 0) {
    auto e = SampleError::deserialize(tagged->content);
    return e ? "ERROR " + std::to_string(e->code) : e.error().to_string();
  }
  auto unit = read::read_tagged_unit(tagged->content);
  return unit ? std::string(kTags[tagged->position]) : unit.error().to_string();
}

TEST(TaggedReading, ObjectAndArrayForms) {
  using F = read::TagForms;
  // The tag may stand anywhere in an object. In an array it comes first and the remaining elements
  // are the kind's fields. An integer tag is an index (2 is KICKED, 3 is out of range), while -1
  // and 1.0 are not identifiers. Unit kinds ignore extra members in object form but reject extra
  // elements in array form.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {R"({"event":"ERROR","code":4001,"reason":"r"})", "ERROR 4001"},
      {R"({"code":4001,"reason":"r","event":"ERROR"})", "ERROR 4001"},
      {R"(["ERROR",4001,"r"])", "ERROR 4001"},
      {R"(["ERROR",4001])", "invalid length 1, expected struct Error with 2 elements"},
      {R"({"event":"KICKED","anything":[1,2],"txid":"3"})", "KICKED"},
      {R"(["KICKED"])", "KICKED"},
      {R"(["KICKED",1])", "invalid length 1, expected 0 elements in sequence"},
      {R"({"event":2})", "KICKED"},
      {R"({"event":3})", "invalid value: integer `3`, expected variant index 0 <= i < 3"},
      {R"({"event":-1})", "invalid type: integer `-1`, expected variant identifier"},
      {R"({"event":1.0})", "invalid type: floating point `1.0`, expected variant identifier"},
      {R"({"event":true})", "invalid type: boolean `true`, expected variant identifier"},
      {R"({"event":null})", "invalid type: null, expected variant identifier"},
      {R"({"event":{"KICKED":null}})", "invalid type: map, expected variant identifier"},
      {R"({"event":"kicked"})", "unknown variant `kicked`, expected one of `ERROR`, `ROOM_OPEN`, `KICKED`"},
      {R"({"event":"KICKED","event":"KICKED"})", "duplicate field `event`"},
      // A bad tag fails at once, before a later repeat is seen.
      {R"({"event":"X","event":"KICKED"})", "unknown variant `X`, expected one of `ERROR`, `ROOM_OPEN`, `KICKED`"},
      {R"({"code":1})", "missing field `event`"},
      {R"([])", "missing field `event`"},
      {R"("KICKED")", "invalid type: string \"KICKED\", expected internally tagged enum TestEvents"},
      {R"(null)", "invalid type: null, expected internally tagged enum TestEvents"},
  };
  for (const auto& [text, outcome] : cases)
    EXPECT_EQ(tagged_outcome(text, F::ObjectOrArray), outcome) << text;
  // ObjectOnly turns away the array form, reporting it as a sequence.
  EXPECT_EQ(tagged_outcome(R"(["KICKED"])", F::ObjectOnly),
            "invalid type: sequence, expected internally tagged enum TestEvents");
}

TEST(TaggedReading, SetAsideMembersSkipTheEnvelopeKey) {
  // The reply envelope hands over its members but "txid"; the record then
  // sees neither "txid" nor "event".
  auto doc = json::Document::parse(R"({"txid":"12","code":7,"event":"ERROR","reason":"r"})");
  ASSERT_TRUE(doc);
  // The object's members are kept with txid marked as skipped. split_tag then marks event too, so
  // the record's reader sees only code and reason.
  auto members = read::Content::object_without(doc->root(), "txid");
  auto tagged = read::split_tag(members, kTable);
  ASSERT_TRUE(tagged);
  EXPECT_EQ(tagged->position, 0u);
  EXPECT_TRUE(tagged->content.skips("txid"));
  EXPECT_TRUE(tagged->content.skips("event"));
  auto e = SampleError::deserialize(tagged->content);
  ASSERT_TRUE(e);
  // code is read from the member that follows txid, even though the tag sits between code and
  // reason.
  EXPECT_EQ(e->code, 7u);
}

}  // namespace
