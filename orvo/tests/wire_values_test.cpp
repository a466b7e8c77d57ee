/*
 * Tests the scalar and enum readers used on the wire, the enums' wire texts, the device-type
 * conversions and the rectangle's text forms. Scalars accept only their own JSON kind, with no
 * conversion between integers, floats, strings and booleans. Wire enums read from their exact,
 * case-sensitive name, or from a map that has the name as its single key and unit content. A
 * number never counts as a wire enum. Device types behave differently: unrecognised text becomes
 * Unknown instead of failing.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

#include "orvo/data/comm.h"
#include "orvo/data/label.h"
#include "orvo/tests/read_test_util.h"

namespace {

using namespace orvo;
using data::ClientStatus;
using data::MediaKind;
using data::PublisherType;
using data::Role;
using data::SdpType;
using data::SpatialLayer;
using orvo::testing::expect_outcomes;
using orvo::testing::read_ok;
using orvo::testing::read_outcome;

// A u32 that is out of range fails as an invalid value. A fraction or an exponent fails as an
// invalid type, even for whole numbers such as 1.0 and 1e2. A string of digits is refused.
TEST(ScalarValues, AcceptOnlyTheirOwnKind) {
  expect_outcomes<std::uint32_t>({
      {"0", "ok"},
      {"4294967295", "ok"},
      {"4294967296", "invalid value: integer `4294967296`, expected u32"},
      {"-1", "invalid value: integer `-1`, expected u32"},
      {"1.0", "invalid type: floating point `1.0`, expected u32"},
      {"4000.5", "invalid type: floating point `4000.5`, expected u32"},
      {"1e2", "invalid type: floating point `100.0`, expected u32"},
      {"\"4001\"", "invalid type: string \"4001\", expected u32"},
      {"true", "invalid type: boolean `true`, expected u32"},
      {"null", "invalid type: null, expected u32"},
  });
  // -0 is taken as a floating number, so it fails as a type rather than as a negative value.
  expect_outcomes<std::uint64_t>({
      {"18446744073709551615", "ok"},
      // Too large for 64 bits: the reader holds it as a floating number.
      {"18446744073709551616", "invalid type: floating point `18446744073709551616.0`, expected u64"},
      {"-1", "invalid value: integer `-1`, expected u64"},
      {"-0", "invalid type: floating point `-0.0`, expected u64"},
      {"0.5", "invalid type: floating point `0.5`, expected u64"},
  });
  // f64 reading takes integers as well as fractions and exponents, but not quoted numbers or null.
  expect_outcomes<double>({
      {"3", "ok"}, {"-1", "ok"}, {"3.5", "ok"}, {"1e2", "ok"},
      {"\"0.5\"", "invalid type: string \"0.5\", expected f64"},
      {"null", "invalid type: null, expected f64"},
  });
  expect_outcomes<bool>({
      {"true", "ok"}, {"false", "ok"},
      {"1", "invalid type: integer `1`, expected a boolean"},
      {"\"true\"", "invalid type: string \"true\", expected a boolean"},
  });
  expect_outcomes<std::string>({
      {"\"\"", "ok"},
      {"3", "invalid type: integer `3`, expected a string"},
      {"null", "invalid type: null, expected a string"},
      {"[]", "invalid type: sequence, expected a string"},
      {"{}", "invalid type: map, expected a string"},
  });
  EXPECT_EQ(read_ok<std::uint64_t>("18446744073709551615"),
            std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(read_ok<double>("3"), 3.0);
  EXPECT_EQ(read_ok<double>("-0.25"), -0.25);
  EXPECT_EQ(read_ok<double>("1e2"), 100.0);
  // Escapes inside a string are decoded, so the escape \t becomes a real tab.
  EXPECT_EQ(read_ok<std::string>(R"("a\tb")"), "a\tb");
}

// The map form needs exactly one key, and its content must be null or an empty object. An empty
// map, two different keys and the same key twice all fail with the single-key message.
TEST(WireEnums, ReadFromTextOrSingleKeyMapOnly) {
  EXPECT_EQ(read_ok<Role>(R"("HOST")"), Role::Host);
  EXPECT_EQ(read_ok<Role>(R"("AUDIENCE")"), Role::Audience);
  EXPECT_EQ(read_ok<Role>(R"({"AUDIENCE":null})"), Role::Audience);
  EXPECT_EQ(read_ok<Role>(R"({"AUDIENCE":{}})"), Role::Audience);
  EXPECT_EQ(read_ok<SdpType>(R"({"answer":null})"), SdpType::Answer);
  EXPECT_EQ(read_ok<PublisherType>(R"("screen")"), PublisherType::Screen);
  EXPECT_EQ(read_ok<SpatialLayer>(R"("mid")"), SpatialLayer::Mid);
  EXPECT_EQ(read_ok<MediaKind>(R"("video")"), MediaKind::Video);
  EXPECT_EQ(read_ok<ClientStatus>(R"("WAIT")"), ClientStatus::Wait);

  expect_outcomes<Role>({
      {R"("host")", "unknown variant `host`, expected `HOST` or `AUDIENCE`"},
      {R"("Host")", "unknown variant `Host`, expected `HOST` or `AUDIENCE`"},
      {R"(" HOST")", "unknown variant ` HOST`, expected `HOST` or `AUDIENCE`"},
      {R"("HOST ")", "unknown variant `HOST `, expected `HOST` or `AUDIENCE`"},
      {R"({"AUDIENCE":true})", "invalid type: boolean `true`, expected unit"},
      {R"({"AUDIENCE":0})", "invalid type: integer `0`, expected unit"},
      {R"({"AUDIENCE":[]})", "invalid type: sequence, expected unit"},
      {R"({"AUDIENCE":"x"})", "invalid type: string \"x\", expected unit"},
      {R"({"AUDIENCE":{"a":1}})", "invalid type: map, expected unit"},
      {R"({})", "invalid value: map, expected map with a single key"},
      {R"({"HOST":null,"AUDIENCE":null})", "invalid value: map, expected map with a single key"},
      {R"({"HOST":null,"HOST":null})", "invalid value: map, expected map with a single key"},
      // The name is matched before its content is looked at.
      {R"({"host":1})", "unknown variant `host`, expected `HOST` or `AUDIENCE`"},
      // Numbers never stand for a position.
      {"0", "invalid type: integer `0`, expected string or map"},
      {"1", "invalid type: integer `1`, expected string or map"},
      {"1.0", "invalid type: floating point `1.0`, expected string or map"},
      {"true", "invalid type: boolean `true`, expected string or map"},
      {"null", "invalid type: null, expected string or map"},
      {R"(["HOST"])", "invalid type: sequence, expected string or map"},
  });
  // Each enum lists its own names in the error. Two names are joined with "or", and three or more
  // are given as "one of".
  expect_outcomes<PublisherType>({
      {R"("Normal")", "unknown variant `Normal`, expected one of `normal`, `audio`, `screen`"},
      {R"("video")", "unknown variant `video`, expected one of `normal`, `audio`, `screen`"},
  });
  // MediaKind lists video before audio, and it has no screen or data variant.
  expect_outcomes<MediaKind>({
      {R"("audio")", "ok"},
      {R"("screen")", "unknown variant `screen`, expected `video` or `audio`"},
      {R"("data")", "unknown variant `data`, expected `video` or `audio`"},
  });
  expect_outcomes<SpatialLayer>({
      {R"("medium")", "unknown variant `medium`, expected one of `low`, `mid`, `high`"},
      {R"("")", "unknown variant ``, expected one of `low`, `mid`, `high`"},
  });
  expect_outcomes<ClientStatus>({
      {R"("joined")", "unknown variant `joined`, expected `JOINED` or `WAIT`"},
      {R"("JOIN")", "unknown variant `JOIN`, expected `JOINED` or `WAIT`"},
  });
  // SdpType names are lowercase, and pranswer is not among them.
  expect_outcomes<SdpType>({
      {R"("OFFER")", "unknown variant `OFFER`, expected `offer` or `answer`"},
      {R"("pranswer")", "unknown variant `pranswer`, expected `offer` or `answer`"},
      {R"({"answer":1})", "invalid type: integer `1`, expected unit"},
  });
}

// wire_text gives back the same names that the readers accept.
TEST(WireEnums, WriteTheirWireTexts) {
  EXPECT_EQ(read::wire_text(SdpType::Answer), "answer");
  EXPECT_EQ(read::wire_text(PublisherType::Screen), "screen");
  EXPECT_EQ(read::wire_text(SpatialLayer::High), "high");
}

// device_type_from_str matches only the exact lowercase names. Changed case, surrounding spaces,
// empty text and unlisted systems all give Unknown instead of an error.
TEST(DeviceType, UnknownTextsReadAsUnknown) {
  using data::DeviceType;
  const std::pair<std::string_view, DeviceType> cases[] = {
      {"windows", DeviceType::Windows}, {"macos", DeviceType::Macos},
      {"ios", DeviceType::Ios},         {"android", DeviceType::Android},
      {"polycom", DeviceType::Polycom}, {"unknown", DeviceType::Unknown},
      {"Windows", DeviceType::Unknown}, {"WINDOWS", DeviceType::Unknown},
      {" ios", DeviceType::Unknown},    {"ios ", DeviceType::Unknown},
      {"", DeviceType::Unknown},        {"linux", DeviceType::Unknown},
  };
  for (const auto& [text, type] : cases) EXPECT_EQ(data::device_type_from_str(text), type) << text;
  EXPECT_EQ(data::device_type_text(DeviceType::Polycom), "polycom");
  // An unmatched text therefore writes back as "unknown", not as the text it came from.
  EXPECT_EQ(data::device_type_text(data::device_type_from_str("Linux")), "unknown");
}

// Reading a DeviceType needs an unescaped string. An escaped character fails even when it decodes
// to a known name such as android, while an unescaped unknown name reads as Unknown.
TEST(DeviceType, ReadsOnlyUnescapedTexts) {
  EXPECT_EQ(read_ok<data::DeviceType>(R"("android")"), data::DeviceType::Android);
  EXPECT_EQ(read_ok<data::DeviceType>(R"("tv")"), data::DeviceType::Unknown);
  expect_outcomes<data::DeviceType>({
      {R"("\u0061ndroid")", "invalid type: string \"android\", expected a borrowed string"},
      {R"("\/")", "invalid type: string \"/\", expected a borrowed string"},
      {"3", "invalid type: integer `3`, expected a borrowed string"},
      {"null", "invalid type: null, expected a borrowed string"},
  });
}

TEST(Rectangle, TextForm) {
  // Each side is printed as its full unsigned decimal after l:, t:, w: and h:, in that order.
  EXPECT_EQ((data::Rectangle{10, 20, 300, 400}).to_string(), "[l:10 t:20 w:300 h:400");
  EXPECT_EQ((data::Rectangle{0, 0, 0, 0}).to_string(), "[l:0 t:0 w:0 h:0");
  constexpr std::uint32_t kMax = 4294967295u;
  EXPECT_EQ((data::Rectangle{kMax, kMax, kMax, kMax}).to_string(),
            "[l:4294967295 t:4294967295 w:4294967295 h:4294967295");
  // rectangle_text wraps a present rectangle's text in Some( and ) and writes None for an empty
  // optional.
  EXPECT_EQ(data::rectangle_text(data::Rectangle{0, 0, 1920, 1080}), "Some([l:0 t:0 w:1920 h:1080)");
  EXPECT_EQ(data::rectangle_text(std::nullopt), "None");
}

}  // namespace
