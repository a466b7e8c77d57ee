/*
 * Tests Document's parser and the Value views over its result. It covers number kinds taken from
 * the written form, member order with repeated keys, decoded escapes with a flag that records
 * them, UTF-8 checks at every offset, the nesting limit, error messages with line and column, and
 * memory use. parse_complete fails when anything but whitespace follows the value. parse stops
 * after the first value and leaves that check to trailing_error(). A Document views the text it
 * parsed, so the text must outlive it.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "orvo/json/value.h"

namespace {

using orvo::json::Document;
using orvo::json::Kind;
using orvo::json::Value;

// Returns "ok" for a complete document, else the error's message with its position.
std::string error_of(std::string_view text) {
  auto doc = Document::parse_complete(text);
  return doc ? std::string("ok") : doc.error().to_string();
}

// A number written without a fraction or exponent is UInt when non-negative and within 64 bits,
// Int when negative and within the signed 64-bit range, and Float beyond either bound. A '.', an
// exponent or "-0" makes it Float. Underflow to zero is accepted, while overflow such as 1e400 is
// an error.
TEST(JsonReader, NumbersTakeTheirKindFromTheWrittenForm) {
  struct Case {
    const char* text;
    Kind kind;
    double value;
  };
  const Case cases[] = {
      {"0", Kind::UInt, 0},
      {"18446744073709551615", Kind::UInt, 18446744073709551615.0},
      {"18446744073709551616", Kind::Float, 18446744073709551616.0},
      {"-1", Kind::Int, -1},
      {"-9223372036854775808", Kind::Int, -9223372036854775808.0},
      {"-9223372036854775809", Kind::Float, -9223372036854775809.0},
      {"-0", Kind::Float, 0},
      {"1.0", Kind::Float, 1},
      {"4000.0", Kind::Float, 4000},
      {"1e2", Kind::Float, 100},
      {"-1.5E+3", Kind::Float, -1500},
      {"25e-1", Kind::Float, 2.5},
      {"1e-400", Kind::Float, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto doc = Document::parse_complete(c.text);
    ASSERT_TRUE(doc) << doc.error().to_string();
    Value v = doc->root();
    ASSERT_EQ(v.kind(), c.kind);
    switch (c.kind) {
      // The comparison goes through double, so the exact 64-bit maximum is checked separately
      // below.
      case Kind::UInt: EXPECT_EQ(static_cast<double>(v.as_uint()), c.value); break;
      case Kind::Int: EXPECT_EQ(static_cast<double>(v.as_int()), c.value); break;
      default: EXPECT_EQ(v.as_float(), c.value); break;
    }
  }
  EXPECT_EQ(Document::parse("18446744073709551615")->root().as_uint(), 18446744073709551615u);
  // Reading "-0" as Float keeps the negative sign bit that an integer would lose.
  EXPECT_TRUE(std::signbit(Document::parse("-0")->root().as_float()));
}

TEST(JsonReader, ObjectsKeepOrderAndRepeatedKeys) {
  auto doc = Document::parse(R"({"b":1,"a":[true,false,null],"b":"x","":{}})");
  ASSERT_TRUE(doc);
  Value root = doc->root();
  ASSERT_EQ(root.kind(), Kind::Object);
  ASSERT_EQ(root.size(), 4u);
  std::vector<std::string> keys;
  std::vector<Kind> kinds;
  // members() yields members in text order, repeated keys and the empty key included, and size()
  // counts each of them.
  for (auto m : root.members()) {
    keys.emplace_back(m.key);
    kinds.push_back(m.value.kind());
  }
  EXPECT_EQ(keys, (std::vector<std::string>{"b", "a", "b", ""}));
  EXPECT_EQ(kinds, (std::vector<Kind>{Kind::UInt, Kind::Array, Kind::String, Kind::Object}));
  // Advancing begin() once reaches the second member, the array under "a".
  Value list = (*++root.members().begin()).value;
  std::vector<Kind> elements;
  for (Value e : list.elements()) elements.push_back(e.kind());
  EXPECT_EQ(elements, (std::vector<Kind>{Kind::Bool, Kind::Bool, Kind::Null}));
}

TEST(JsonReader, EscapesAreUndoneAndRemembered) {
  auto doc = Document::parse(
      R"(["plain", "a\"b\\c\/d\b\f\n\r\t", "\u00e9\u0041", "\ud83d\ude00", "한글", "se\u0073sionId"])");
  ASSERT_TRUE(doc);
  std::vector<std::string> texts;
  std::vector<bool> escaped;
  for (Value e : doc->root().elements()) {
    texts.emplace_back(e.as_string());
    escaped.push_back(e.string_had_escapes());
  }
  EXPECT_EQ(texts, (std::vector<std::string>{"plain", "a\"b\\c/d\b\f\n\r\t", "\xC3\xA9" "A",
                                             "\xF0\x9F\x98\x80", "한글", "sessionId"}));
  EXPECT_EQ(escaped, (std::vector<bool>{false, true, true, true, false, true}));
}

TEST(JsonReader, SpecialBytesAreFoundAtEveryOffsetOfALongText) {
  // Long texts are scanned several bytes at a time; each special byte must be
  // seen wherever it falls.
  for (std::size_t at = 0; at < 20; ++at) {
    SCOPED_TRACE(at);
    const std::string head(at, 'a');
    const std::string tail(20 - at, 'b');
    auto text_of = [&](std::string_view middle) { return "\"" + head + std::string(middle) + tail + "\""; };
    // A Document views its text: keep each text alive while it is read.
    const std::string escaped = text_of("\\n");
    auto doc = Document::parse_complete(escaped);
    ASSERT_TRUE(doc);
    EXPECT_EQ(doc->root().as_string(), head + "\n" + tail);
    const std::string accented = text_of("\xC3\xA9");
    doc = Document::parse_complete(accented);
    ASSERT_TRUE(doc);
    EXPECT_EQ(doc->root().as_string(), head + "\xC3\xA9" + tail);
    EXPECT_FALSE(doc->root().string_had_escapes());
    const std::string early_end = "\"" + head + "\"" + tail;
    EXPECT_EQ(Document::parse(early_end)->root().as_string(), head);
    // Columns count from 1 and the opening quote is column 1, so the special byte after `at` head
    // bytes sits at column at + 2; for at = 0 that is column 2.
    const std::string column = std::to_string(at + 2);
    EXPECT_EQ(error_of(text_of("\x1f")),
              "control character (\\u0000-\\u001F) found while parsing a string at line 1 column " + column);
    EXPECT_EQ(error_of(text_of("\x80")), "invalid unicode code point at line 1 column " + column);
    // The quote and the two-byte \t escape come first, so the byte here sits at column at + 4.
    EXPECT_EQ(error_of("\"\\t" + head + "\xC3" + tail + "\""),
              "invalid unicode code point at line 1 column " + std::to_string(at + 4));
  }
}

// The limit is 128 open containers. The 128th opener is reported at its own column.
TEST(JsonReader, NestingStopsAtTheLimit) {
  auto nested = [](std::size_t depth) {
    return std::string(depth, '[') + std::string(depth, ']');
  };
  EXPECT_EQ(error_of(nested(127)), "ok");
  EXPECT_EQ(error_of(nested(128)), "recursion limit exceeded at line 1 column 128");
  // Objects and arrays count alike.
  std::string mixed;
  for (int i = 0; i < 64; ++i) mixed += "{\"a\":[";
  // Each "{\"a\":[" is 6 bytes holding two openers, so 64 repeats make 128 openers, and the last
  // '[' sits at column 64 × 6 = 384.
  EXPECT_EQ(error_of(mixed), "recursion limit exceeded at line 1 column 384");
  // Far deeper input ends at the limit instead of exhausting the stack.
  EXPECT_EQ(error_of(std::string(1'000'000, '[')), "recursion limit exceeded at line 1 column 128");
}

// Most errors point at the byte where the parse stopped, and an empty text gives column 0. A
// number out of range points at the number's first byte, and trailing text points at its first
// non-whitespace byte.
TEST(JsonReader, SyntaxErrorsNameTheirPlace) {
  struct Case {
    std::string text;
    const char* error;
  };
  const Case cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {" \t\r\n ", "EOF while parsing a value at line 2 column 1"},
      {"[1,]", "trailing comma at line 1 column 4"},
      {"{\"a\":1,}", "trailing comma at line 1 column 8"},
      {"{\"a\" 1}", "expected `:` at line 1 column 6"},
      {"{1:2}", "key must be a string at line 1 column 2"},
      {"[1 2]", "expected `,` or `]` at line 1 column 4"},
      {"{\"a\":1 \"b\":2}", "expected `,` or `}` at line 1 column 8"},
      {"[1,2", "EOF while parsing a list at line 1 column 4"},
      {"{\"a\":1", "EOF while parsing an object at line 1 column 6"},
      {"tru", "EOF while parsing a value at line 1 column 3"},
      {"nul1", "expected ident at line 1 column 4"},
      {"\"abc", "EOF while parsing a string at line 1 column 4"},
      {"\"a\\x\"", "invalid escape at line 1 column 4"},
      {"\"a\\u12g4\"", "invalid escape at line 1 column 7"},
      {std::string("\"a\x01\""), "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
      {"\"\\ud800\"", "lone leading surrogate in hex escape at line 1 column 8"},
      {"\"\\udc00\"", "invalid unicode code point at line 1 column 7"},
      {"\"\xff\"", "invalid unicode code point at line 1 column 2"},
      {"\"\xed\xa0\x80\"", "invalid unicode code point at line 1 column 2"},
      {"01", "invalid number at line 1 column 2"},
      {"-", "EOF while parsing a value at line 1 column 1"},
      {"-a", "invalid number at line 1 column 2"},
      {"1.", "EOF while parsing a value at line 1 column 2"},
      {"1.e3", "invalid number at line 1 column 3"},
      {"1e400", "number out of range at line 1 column 1"},
      {"+1", "expected value at line 1 column 1"},
      {"{\n  \"a\": x}", "expected value at line 2 column 8"},
      {"{} x", "trailing characters at line 1 column 4"},
      {"{}{}", "trailing characters at line 1 column 3"},
      {"[1]\n\n  ]", "trailing characters at line 3 column 3"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_of(c.text), c.error) << c.text;
}

TEST(JsonReader, OnlyWhitespaceMayFollowTheValue) {
  EXPECT_EQ(error_of("{\"a\":1} \r\n\t "), "ok");
  // parse() stops after the first value; the trailing test is separate.
  auto doc = Document::parse("{\"event\":\"PING\"} x");
  ASSERT_TRUE(doc);
  EXPECT_EQ(doc->root().size(), 1u);
  ASSERT_TRUE(doc->trailing_error());
  EXPECT_EQ(doc->trailing_error()->to_string(), "trailing characters at line 1 column 18");
  EXPECT_FALSE(Document::parse("1 ")->trailing_error());
}

// 1000 small objects plus the final empty one make 1001 elements. The parsed form must stay under
// three times the text's size.
TEST(JsonReader, MemoryStaysProportionalToTheText) {
  std::string text = "[";
  for (int i = 0; i < 1000; ++i) text += "{\"sessionId\":\"p1\",\"audioLevel\":0.5},";
  text += "{}]";
  auto doc = Document::parse(text);
  ASSERT_TRUE(doc);
  EXPECT_EQ(doc->root().size(), 1001u);
  EXPECT_LT(doc->memory_used(), text.size() * 3);
}

}  // namespace
