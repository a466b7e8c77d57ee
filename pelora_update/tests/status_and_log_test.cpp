/*
 * Tests the texts the updater stores and sends: install-result messages, installer exit-code names
 * and system-error texts, the status JSON kept in the registry, JSON string escaping, the log
 * records posted to the collector, and byte-exact user messages. StatusAndLog builds on
 * UpdaterTest, so each test has a fresh elevated root, a local HTTPS server whose stored_records
 * are the posted bodies, and an app on the stable channel until UseChannel picks another. Records
 * are checked twice: by key order in the raw text and by parsing with jsoncpp.
 */
#include <json/json.h>

#include <cctype>
#include <sstream>

#include "pelora_update/install_result.h"
#include "pelora_update/json_text.h"
#include "pelora_update/message_texts.h"
#include "pelora_update/tests/updater_fixture.h"
#include "pelora_update_contract/registry_layout.h"

namespace pelora::updater {
namespace {

using testing::UpdaterTest;

// Kinds 0 to 8 map to fixed texts and kind 9 gives "". Kind 6 always adds parentheses, which stay
// empty when there is no detail.
TEST(InstallResultTexts, KindsExitCodesAndSystemErrors) {
  const std::pair<std::uint32_t, std::string_view> kinds[] = {
      {0, "Installation has been succeeded."},
      {1, "Check Network Connection..."},
      {5, "Failed to download Ostrel Pelora installer binary file."},
      {6, "Failed to verify Ostrel certificate. ()"},
      {7, "Failed to install Ostrel Pelora."},
      {8, "Failed to check update."},
      {9, ""},
  };
  for (const auto& [kind, text] : kinds) {
    EXPECT_EQ(InstallResultMessage({.kind = kind}), text) << kind;
  }
  // With a detail, kind 6 puts it inside the parentheses unchanged.
  EXPECT_EQ(InstallResultMessage({.kind = 6, .detail = "Not signed. Index: 0 FileSize: 1048576"}),
            "Failed to verify Ostrel certificate. (Not signed. Index: 0 FileSize: 1048576)");

  // Known exit codes map to their names. Any other code, such as 2, 114 or 200, gives UNKNOWN EXIT
  // CODE with the code in decimal.
  const std::pair<std::uint32_t, std::string_view> codes[] = {
      {0, "SUCCESS_EXIT_CODE"},
      {3, "EXISTING_VERSION_LAUNCHED"},
      {60, "SETUP_SINGLETON_ACQUISITION_FAILED"},
      {124, "RUN_SETUP_FAILED_COULD_NOT_CREATE_PROCESS"},
      {2, "UNKNOWN EXIT CODE (Exit Code: 2)"},
      {114, "UNKNOWN EXIT CODE (Exit Code: 114)"},
      {200, "UNKNOWN EXIT CODE (Exit Code: 200)"},
  };
  for (const auto& [code, name] : codes) {
    EXPECT_EQ(InstallerExitCodeName({.kind = 7, .installer_exit_code = code}), name) << code;
  }

  // No error gives "". Code 12029 gives the system text followed by the code in hex, 0x2EFD. Code
  // 5 gives a text naming the lookup's own error, with 0x5 at the end.
  EXPECT_EQ(SystemErrorText({}), "");
  EXPECT_EQ(SystemErrorText({.kind = 1, .system_error_code = 12029}),
            "A connection with the server could not be established (0x2EFD)");
  EXPECT_EQ(SystemErrorText({.kind = 1, .system_error_code = 5}),
            "Error (0x13D) while retrieving error. (0x5)");
}

// status, progress and version are always written. error_code appears only with a result kind, and
// exit_code appears with kind 7 but not with kind 8.
TEST(UpdateStatusText, FieldsByKindWithEveryTextEscaped) {
  EXPECT_EQ(FormatUpdateStatus({.status = "checking"}),
            R"({ "status": "checking", "progress": 0, "version": "" })");
  EXPECT_EQ(FormatUpdateStatus({.status = "failed",
                                .version = "2.0.0.1",
                                .result = {.kind = 7, .installer_exit_code = 3}}),
            R"({ "status": "failed", "progress": 0, "version": "2.0.0.1", )"
            R"("error_code": "Failed to install Ostrel Pelora.", )"
            R"("exit_code": "EXISTING_VERSION_LAUNCHED" })");
  EXPECT_EQ(FormatUpdateStatus({.status = "failed", .result = {.kind = 8}}),
            R"({ "status": "failed", "progress": 0, "version": "", )"
            R"("error_code": "Failed to check update." })");
  // A version from the server cannot break out of its string.
  const std::string odd = FormatUpdateStatus(
      {.status = "installing", .progress = 13, .version = "1\", \"x\": \"\x01\\", .result = {}});
  Json::Value parsed;
  std::istringstream in(odd);
  ASSERT_TRUE(Json::parseFromStream(Json::CharReaderBuilder(), in, &parsed, nullptr)) << odd;
  EXPECT_EQ(parsed["version"].asString(), "1\", \"x\": \"\x01\\");
  EXPECT_EQ(parsed["progress"].asInt(), 13);
  EXPECT_FALSE(parsed.isMember("x"));
}

TEST(JsonText, EscapesTheEightBytesAndOtherControls) {
  // A forward slash is escaped as well as the quote and the backslash, and named escapes are used
  // for \b \t \n \f \r.
  EXPECT_EQ(EscapeJsonString("a/b\"c"), "a\\/b\\\"c");
  EXPECT_EQ(EscapeJsonString("\b\t\n\f\r\\"), "\\b\\t\\n\\f\\r\\\\");
  EXPECT_EQ(EscapeJsonString("\x01\x1f"), "\\u0001\\u001f");
  EXPECT_EQ(EscapeJsonString("\xED\x95\x9C"), "\xED\x95\x9C");  // UTF-8 passes
  EXPECT_EQ(JsonEscape("a\xFF"), "a\xEF\xBF\xBD");              // invalid becomes U+FFFD
}

class StatusAndLog : public UpdaterTest {
 protected:
  // A parse failure is non-fatal, so the test goes on with a null value and its field checks fail.
  static Json::Value Parse(const std::string& text) {
    Json::Value value;
    std::istringstream in(text);
    EXPECT_TRUE(Json::parseFromStream(Json::CharReaderBuilder(), in, &value, nullptr)) << text;
    return value;
  }
  // The keys in the order written (jsoncpp would sort them its own way).
  static std::vector<std::string> Keys(const std::string& record) {
    // A key opens after "{" or ","; inside values every quote is escaped.
    std::vector<std::string> keys;
    // A key is found where "{" or "," is followed by a quote, then letters, then `": "`. For
    // `{"arch": "x64",` this yields arch. Only alphabetic keys with string values are picked up.
    for (std::size_t i = 0; i + 1 < record.size(); ++i) {
      if ((record[i] != '{' && record[i] != ',') || record[i + 1] != '"') continue;
      std::size_t end = i + 2;
      while (end < record.size() && std::isalpha(static_cast<unsigned char>(record[end]))) ++end;
      if (record.compare(end, 4, "\": \"") == 0) keys.push_back(record.substr(i + 2, end - i - 2));
    }
    return keys;
  }
};

TEST_F(StatusAndLog, InstallResultRecordListsItsFieldsInNameOrder) {
  RegWriteString(Hive::kLocalMachine, app().clients_key, "pv", "1.2.3.4");
  app().architecture = "x64";
  app().installer_kind_text = "full installer";
  app().LogInstallResult("1.2.3.5", "1.2.3.4",
                         {.kind = 7, .installer_exit_code = 7, .system_error_code = 12029});
  const auto records = server().stored_records();
  ASSERT_EQ(records.size(), 1u);
  // All thirteen keys appear, written in alphabetical order.
  EXPECT_EQ(Keys(records[0]), (std::vector<std::string>{
                                  "arch", "channel", "errorCode", "exitCode", "host",
                                  "installerName", "lastError", "logSource", "logType",
                                  "oldVersion", "projectName", "projectVersion", "updateVersion"}));
  const Json::Value record = Parse(records[0]);
  EXPECT_EQ(record["arch"], "x64");
  EXPECT_EQ(record["channel"], "stable");
  EXPECT_EQ(record["errorCode"], "Failed to install Ostrel Pelora.");
  // Exit code 7 has a known name, unlike the codes 2 and 114.
  EXPECT_EQ(record["exitCode"], "INSTALL_FAILED");
  EXPECT_EQ(record["lastError"], "A connection with the server could not be established (0x2EFD)");
  EXPECT_EQ(record["logSource"], "Pelora Updater");
  EXPECT_EQ(record["logType"], "kesto2-app");
  EXPECT_EQ(record["projectName"], "pelora_installer");
  EXPECT_EQ(record["projectVersion"], "1.2.3.4");
  // The raw text puts one space after each colon and none after the commas between fields.
  EXPECT_TRUE(records[0].starts_with("{\"arch\": \"x64\",\"channel\": \"stable\",")) << records[0];

  const auto posts = server().requests_to(tests::UpdateServer::kStorePath);
  ASSERT_EQ(posts.size(), 1u);
  // Exactly one post, with request version 10, user agent "PeloraSetup" and no Content-Type
  // header.
  EXPECT_EQ(posts[0].version, 10u);
  EXPECT_EQ(posts[0].header("User-Agent"), "PeloraSetup");
  EXPECT_FALSE(posts[0].header("Content-Type"));
}

// The server and its records persist across the four channels, so the expected count is
// cumulative: stable 1, beta 2, dev 4, canary 6.
TEST_F(StatusAndLog, OnlyDevAndCanarySendOrdinaryLogsWhileResultsGoEverywhere) {
  struct Case {
    std::size_t row;
    std::string_view channel;
    bool sends_log;
  };
  const Case cases[] = {{update_contract::kStableRow, "stable", false},
                        {testing::kBetaRow, "beta", false},
                        {testing::kDevRow, "dev", true},
                        {testing::kCanaryRow, "canary", true}};
  std::size_t expected = 0;
  for (const Case& c : cases) {
    UseChannel(c.row);
    app().SendLog("title", "text \"quoted\"");
    app().LogInstallResult("", "0.0.0.0", {.kind = 8});
    expected += c.sends_log ? 2 : 1;
    const auto records = server().stored_records();
    ASSERT_EQ(records.size(), expected) << c.channel;
    // The result is always the last record; on dev and canary the ordinary log is the record just
    // before it.
    const Json::Value result = Parse(records.back());
    EXPECT_EQ(result["channel"], std::string(c.channel));
    // For kind 8 the result has an empty installerName and neither exitCode nor lastError.
    EXPECT_EQ(result["installerName"], "");  // a failed check has no installer
    EXPECT_FALSE(result.isMember("exitCode"));
    EXPECT_FALSE(result.isMember("lastError"));
    if (c.sends_log) {
      const Json::Value log = Parse(records[records.size() - 2]);
      EXPECT_EQ(log["title"], "title");
      EXPECT_EQ(log["msg"], "text \"quoted\"");
    }
  }
}

// On dev, the first status is stored and also posted as a log whose msg is the stored text. A
// status carrying progress 13 updates the registry, but the record count stays at 1.
TEST_F(StatusAndLog, StatusIsWrittenAndLoggedExceptForProgress) {
  UseChannel(testing::kDevRow);
  const auto status = [&] {
    return RegReadString(Hive::kLocalMachine, app().clients_key, update_contract::values::kStatus);
  };
  app().SetUpdateStatus({.status = "downloading", .version = "9.0.0.0"});
  EXPECT_EQ(status(), R"({ "status": "downloading", "progress": 0, "version": "9.0.0.0" })");
  ASSERT_EQ(server().stored_records().size(), 1u);
  EXPECT_EQ(Parse(server().stored_records()[0])["msg"], status());

  app().SetUpdateStatus({.status = "installing", .progress = 13, .version = "9.0.0.0"});
  EXPECT_EQ(status(), R"({ "status": "installing", "progress": 13, "version": "9.0.0.0" })");
  EXPECT_EQ(server().stored_records().size(), 1u);
}

TEST_F(StatusAndLog, MessageTextsAreWrittenByteForByte) {
  // The stored message is compared as raw UTF-8 bytes, so any change in encoding or text shows up.
  app().SetUpdateMessage(ErrorMessageText(1));
  const std::string message =
      RegReadString(Hive::kLocalMachine, app().clients_key, update_contract::values::kMessage);
  EXPECT_EQ(
      message,
      "ERROR01:\n\xEC\x97\x85\xEB\x8D\xB0\xEC\x9D\xB4\xED\x8A\xB8 \xEC\xA7\x84\xED\x96\x89"
      "\xEC\x97\x90 \xEB\xAC\xB8\xEC\xA0\x9C\xEA\xB0\x80 \xEC\x9E\x88\xEC\x8A\xB5\xEB\x8B\x88"
      "\xEB\x8B\xA4.\n\xEB\x8B\xA4\xEC\x9D\x8C\xEC\x97\x90 \xEB\x8B\xA4\xEC\x8B\x9C \xEC\x8B\x9C"
      "\xEB\x8F\x84\xED\x95\x98\xEC\x8B\x9C\xEA\xB8\xB0 \xEB\xB0\x94\xEB\x9E\x8D\xEB\x8B\x88"
      "\xEB\x8B\xA4.");
  // Each numbered error text starts with "ERROR", its two-digit number, a colon and a newline.
  EXPECT_TRUE(ErrorMessageText(4).starts_with("ERROR04:\n"));
  app().SetUpdateMessage(kUpdatedMessageText);
  EXPECT_EQ(
      RegReadString(Hive::kLocalMachine, app().clients_key, update_contract::values::kMessage),
      "\xEC\x98\xA4\xEC\x8A\xA4\xED\x85\x94 \xED\x8E\xA0\xEB\xA1\x9C\xEB\xA0\x8C\xEC\x9D\xB4 "
      "\xEC\x97\x85\xEB\x8D\xB0\xEC\x9D\xB4\xED\x8A\xB8 \xEB\x90\x98\xEC\x97\x88\xEC\x8A\xB5"
      "\xEB\x8B\x88\xEB\x8B\xA4.");
}

// Resetting server_ closes the collector's port. The status is still stored with its usual text,
// and PostLogJson reports false.
TEST_F(StatusAndLog, LostCollectorChangesNothingElse) {
  UseChannel(testing::kDevRow);
  server_.reset();  // the port is dead now
  app().SetUpdateStatus({.status = "none"});
  EXPECT_EQ(RegReadString(Hive::kLocalMachine, app().clients_key, "status"),
            R"({ "status": "none", "progress": 0, "version": "" })");
  EXPECT_FALSE(PostLogJson("{}"));
}

}  // namespace
}  // namespace pelora::updater
