/*
 * Checks the text the debug formatter produces for protocol records, plain strings and doubles,
 * and that credential values are masked. Records print in a Rust-like shape: the record name,
 * members in snake_case inside braces, optionals as Some(...) or None, and enum values by bare
 * name. fmt_debug appends to a caller's string, debug_text returns a new string, and mask_tokens
 * rewrites the raw text of a frame.
 */
#include <gtest/gtest.h>

#include <string>

#include "orvo/debug/mask.h"
#include "orvo/debug/records.h"

namespace {

using namespace orvo::data;
using orvo::debug::debug_text;
using orvo::debug::mask_tokens;

// A variant prints the chosen alternative's name around its payload, as in Left(Left { ... }),
// while payload-less alternatives such as Disconnected and SUCCESS print as the bare name. A
// default Joined shows empty strings and lists and the client_status value Joined.
TEST(DebugText, Records) {
  EXPECT_EQ(debug_text(OrvoRespContent(Left{UserId{"u1"}})),
            R"(Left(Left { user_id: UserId("u1") }))");
  EXPECT_EQ(debug_text(OrvoRespContent(Disconnected{})), "Disconnected");
  EXPECT_EQ(debug_text(OrvoRespContent(SUCCESS{})), "SUCCESS");
  EXPECT_EQ(debug_text(Mute{}), "Mute { mute: None }");
  EXPECT_EQ(debug_text(Mute{true}), "Mute { mute: Some(true) }");
  EXPECT_EQ(debug_text(PublishOptions{}), "PublishOptions { simulcast: None, svc: None }");
  EXPECT_EQ(debug_text(PublishOptions{SimulcastOption{true, false}, Enable{}}),
            "PublishOptions { simulcast: Some(SimulcastOption { enable: true, reverse_profile: "
            "Some(false) }), svc: Some(Enable { enable: None }) }");
  EXPECT_EQ(
      debug_text(Joined{}),
      R"(Joined { user_id: UserId(""), role: "", client_status: Joined, publishers: [], )"
      R"(clients: [], talking_publishers: [], rule: Rule { video_codecs: [], audio_codecs: [] } })");
}

// Every text comes out quoted and escaped, so no raw control byte, invisible mark or invalid byte
// reaches a log line, while the printable multi-byte case passes through as it was written.
TEST(DebugText, TextsStayOnOneLine) {
  const struct {
    std::string_view text;
    std::string_view debug;
  } cases[] = {
      {"plain 'quoted'", R"("plain 'quoted'")"},
      {"a\"b\\c", R"("a\"b\\c")"},
      {"t\tr\rn\n", R"("t\tr\rn\n")"},
      {std::string_view("\0\x01\x1f\x7f", 4), R"("\0\u{1}\u{1f}\u{7f}")"},
      {"\xc2\x85", R"("\u{85}")"},        // a C1 control
      {"e\xcc\x81", R"("e\u{301}")"},     // a combining mark
      {"\xe2\x80\x8b", R"("\u{200b}")"},  // zero-width space
      {"\xed\x95\x9c/\xc3\xa9", "\"\xed\x95\x9c/\xc3\xa9\""},
      {"\xff", R"("\u{fffd}")"},  // not UTF-8
  };
  for (const auto& c : cases) {
    std::string out;
    // fmt_debug appends, so a fresh empty string per case keeps the expected text exact.
    orvo::debug::fmt_debug(out, c.text);
    EXPECT_EQ(out, c.debug);
  }
}

// Doubles print with the fewest digits that read back to the same value, and whole numbers keep
// ".0". Plain notation holds up to 1e15 and exponent form starts at 1e16, while on the small side
// 1e-4 stays plain and 1.5e-5 switches, with no "+" sign or zero padding in the exponent.
TEST(DebugText, FloatsInTheirShortestForm) {
  const struct {
    double value;
    std::string_view debug;
  } cases[] = {
      {0.0, "0.0"},       {3.0, "3.0"},       {12.5, "12.5"},
      {0.1, "0.1"},       {-2.0, "-2.0"},     {1e15, "1000000000000000.0"},
      {1e16, "1e16"},     {1.5e17, "1.5e17"}, {1e-4, "0.0001"},
      {1.5e-5, "1.5e-5"}, {-3e-7, "-3e-7"},
  };
  for (const auto& c : cases) EXPECT_EQ(debug_text(c.value), c.debug) << c.value;
}

// The room_token member prints as "***" whatever its value, while the other members print
// normally.
TEST(DebugText, CredentialsAreMasked) {
  EXPECT_EQ(
      debug_text(Unsubscribed{"room-secret", UserId{"u"}, PublisherId{"s"}}),
      R"(Unsubscribed { room_token: "***", user_id: UserId("u"), session_id: PublisherId("s") })");

  const struct {
    std::string_view frame;
    std::string_view shown;
  } cases[] = {
      {R"({"event":"JOIN","userToken":"s3cr\"et","label":"{\"userToken\":\"x\"}","roomToken":"r","userId":"u","txid":"0"})",
       R"({"event":"JOIN","userToken":"***","label":"{\"userToken\":\"x\"}","roomToken":"***","userId":"u","txid":"0"})"},
      {R"({"a":{"roomToken" : "r"},"b":["userToken","v"]})",
       R"({"a":{"roomToken" : "***"},"b":["userToken","v"]})"},
      {R"({"user\u0054oken":"t"})", R"({"user\u0054oken":"***"})"},
      {R"({"userToken":null,"roomToken":5})", R"({"userToken":null,"roomToken":5})"},
      {R"({"event":"RECOVER","userToken":"cut sh)", R"({"event":"RECOVER","userToken":"***")"},
      {"not json at all", "not json at all"},
  };
  // Streaming the frame names the failing case in the report.
  for (const auto& c : cases) EXPECT_EQ(mask_tokens(c.frame), c.shown) << c.frame;
}

}  // namespace
