/*
 * Tests CheckUpdate against a local test server, through the shared updater fixture. The tests
 * cover the request built from registry values, the version decision table, the day numbers
 * written back, and each way a reply or a connection can fail. Each test writes machine and
 * per-profile values, sets the server's answer, runs a check, and then inspects the recorded
 * request or the registry. The two profile names are subkeys of the users hive, so the tests can
 * show that the activity flag is read and reset across several profiles.
 */
#include <fmt/format.h>
#include <json/json.h>

#include <sstream>

#include "pelora_update/registry_functions.h"
#include "pelora_update/tests/updater_fixture.h"
#include "pelora_update_contract/registry_layout.h"

namespace pelora::updater {
namespace {

namespace values = update_contract::values;
using testing::UpdaterTest;

constexpr std::string_view kProfileA = "S-1-5-21-7-7-7-1001";
constexpr std::string_view kProfileB = "S-1-5-21-7-7-7-1002";

// `extra` is spliced right after @url, so it must start with a comma. The doubled braces are
// literal in fmt: Reply("1.0", "u") gives {"message": {"@version": "1.0", "@url": "u"}}.
std::string Reply(std::string_view version, std::string_view url, std::string_view extra = "") {
  return fmt::format(R"({{"message": {{"@version": "{}", "@url": "{}"{}}}}})", version, url, extra);
}

class CheckUpdateTest : public UpdaterTest {
 protected:
  void Put(std::string_view key, std::string_view name, std::string_view text) {
    RegWriteString(Hive::kLocalMachine, key, name, text);
  }
  std::string Get(std::string_view key, std::string_view name) {
    return RegReadString(Hive::kLocalMachine, key, name);
  }
  // The per-profile path in the users hive: the profile name, a backslash, then the app's
  // client-state key.
  std::string UserKey(std::string_view sid) {
    return std::string(sid) + "\\" + app().client_state_key;
  }
  void PutDr(std::string_view sid, std::string_view dr) {
    RegWriteString(Hive::kUsers, UserKey(sid), values::kDr, dr);
  }
  std::string GetDr(std::string_view sid) {
    return RegReadString(Hive::kUsers, UserKey(sid), values::kDr);
  }
  CheckUpdateResult Check(const std::string& reply) {
    server().set_check_answer({.body = reply});
    return app().CheckUpdate();
  }
  // Fails the test when no check was recorded, but still returns an empty request so the caller's
  // expectations can run.
  tests::RecordedRequest LastCheck() {
    const auto checks = server().requests_to(tests::UpdateServer::kCheckPath);
    EXPECT_FALSE(checks.empty());
    return checks.empty() ? tests::RecordedRequest{} : checks.back();
  }
};

// The fields come in a fixed order. code=global comes from the DWORD 1, and the dr values are not
// sent as fields. Profile B's dr of "1" is what lets ad carry the stored 4998.
TEST_F(CheckUpdateTest, RequestCarriesTheRegistryFieldsInOrder) {
  UseChannel(testing::kBetaRow);
  Put(app().client_state_medium_key, values::kClientId, "client-7");
  Put(app().client_state_medium_key, values::kArch, "x64");
  Put(app().clients_key, values::kPv, "1.2.3.4");
  RegWriteDword(Hive::kLocalMachine, app().client_state_medium_key, values::kGlobal, 1);
  Put(app().client_state_key, values::kDayOfLastRollCall, "4999");
  Put(app().client_state_key, values::kDayOfLastActivity, "4998");
  Put(app().client_state_key, values::kPingFreshness, "{11111111-2222-3333-4444-555555555555}");
  PutDr(kProfileA, "0");
  PutDr(kProfileB, "1");
  Put(update_contract::kBrowserPolicyKey, values::kCloudManagementEnrollmentToken, "tok-123");

  // Equal versions mean no update, yet the request is still built in full and recorded.
  EXPECT_EQ(Check(Reply("1.2.3.4", "https://dl.example/full.exe")), CheckUpdateResult::NoUpdate);
  const auto request = LastCheck();
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.version, 10u);
  EXPECT_EQ(request.header("Host"), std::string(kUpdaterChannels[testing::kBetaRow].check_host));
  EXPECT_EQ(request.body,
            "clientid=client-7&os=win&arch=x64&version=1.2.3.4&osVersion=" + GetOsVersionString() +
                "&code=global&rd=4999&ad=4998"
                "&pingFreshness={11111111-2222-3333-4444-555555555555}");
  EXPECT_EQ(request.header("Content-Type"), "application/x-www-form-urlencoded");
  // The enrollment token from the browser policy key is sent as a header, not as a body field.
  EXPECT_EQ(request.header("Enrollment-Token"), "tok-123");
  EXPECT_EQ(request.header("User-Agent"), "pelora_update");
  EXPECT_EQ(app().installed_version, "1.2.3.4");
  EXPECT_EQ(app().architecture, "x64");
}

TEST_F(CheckUpdateTest, EmptyRegistryGivesTheDefaultsAndAFreshPing) {
  EXPECT_EQ(Check(Reply("1.0.0.0", "https://dl.example/f.exe")),
            CheckUpdateResult::OnlyFullInstallerAvaliable);
  const std::string freshness = Get(app().client_state_key, values::kPingFreshness);
  ASSERT_EQ(freshness.size(), 38u);
  EXPECT_EQ(freshness.find_first_of("abcdef"), std::string::npos);  // upper case
  const auto request = LastCheck();
  EXPECT_EQ(request.body, "clientid=&os=win&arch=x86&version=0.0.0.0&osVersion=" +
                              GetOsVersionString() + "&rd=-1&ad=-2&pingFreshness=" + freshness);
  EXPECT_FALSE(request.header("Enrollment-Token"));
  EXPECT_EQ(request.header("Host"), std::string(kUpdaterChannels[0].check_host));
}

TEST_F(CheckUpdateTest, ActiveDayRules) {
  // A user ran the browser but no active day is stored yet.
  PutDr(kProfileA, "1");
  // An empty object as the reply only serves to make the request; the result does not matter here.
  Check("{}");
  EXPECT_TRUE(LastCheck().body.find("&rd=-1&ad=-1&") != std::string::npos) << LastCheck().body;
  // Nobody ran it: ad is -2 whatever is stored.
  PutDr(kProfileA, "0");
  Put(app().client_state_key, values::kDayOfLastActivity, "4000");
  Check("{}");
  EXPECT_TRUE(LastCheck().body.find("&rd=-1&ad=-2&") != std::string::npos) << LastCheck().body;
}

TEST_F(CheckUpdateTest, DecisionFollowsTheVersionTable) {
  struct Case {
    std::string_view installed, server, diff;
    CheckUpdateResult result;
  };
  using R = CheckUpdateResult;
  const Case cases[] = {
      {"1.2.3.4", "1.2.3.5", "https://dl.example/diff.exe", R::BothInstallersAvailable},
      {"1.2.3.4", "1.2.3.5", "", R::OnlyFullInstallerAvaliable},
      {"1.2.3.4", "1.2.3.4", "https://dl.example/diff.exe", R::NoUpdate},
      {"1.2.9.9", "1.3.0.0", "", R::OnlyFullInstallerAvaliable},
      {"1.2.3.4", "1.2.3.3", "", R::NoUpdate},
      {"1.2.3.4", "0.9.9.9", "", R::NoUpdate},
      {"", "0.0.0.1", "", R::OnlyFullInstallerAvaliable},  // no pv: 0.0.0.0
      {"", "0.0.0.0", "", R::NoUpdate},
      // Groups are signed.
      {"1.2.3.-1", "1.2.3.4", "", R::OnlyFullInstallerAvaliable},
      {"1.2.3.4", "1.2.3.-1", "", R::NoUpdate},
      {"-1.2.3.4", "-1.2.3.5", "", R::OnlyFullInstallerAvaliable},
      {"1.2.3.4", "2147483647.0.0.0", "", R::OnlyFullInstallerAvaliable},
      // A server version that does not read as four int groups installs
      // nothing, however new a lenient reading would make it.
      {"1.2.3.4", "latest", "", R::NoUpdate},
      {"1.2.3.4", "2.0.0", "", R::NoUpdate},
      {"1.2.3.4", "2.0.0.0.1", "", R::NoUpdate},
      {"1.2.3.4", "2.0.x.5", "", R::NoUpdate},
      {"1.2.3.4", "2.0.0.99999999999", "", R::NoUpdate},
      {"1.2.3.4", "2147483648.0.0.0", "", R::NoUpdate},
      {"1.2.3.4", " 2.0.0.0", "", R::NoUpdate},
      {"1.2.3.4", "2.0.0.0 ", "", R::NoUpdate},
      {"1.2.3.4", "2. 0.0.0", "", R::NoUpdate},
      {"1.2.3.4", "+2.0.0.0", "", R::NoUpdate},
      {"1.2.3.4", "2.0.0.-", "", R::NoUpdate},
      {"1.2.3.4", "2.0.0.0-", "", R::NoUpdate},
      {"1.2.3.4", "2..0.0", "", R::NoUpdate},
      // An installed version that cannot be read counts as 0.0.0.0.
      {"garbage", "0.0.0.1", "", R::OnlyFullInstallerAvaliable},
      {"1.2.3", "0.0.0.1", "https://dl.example/diff.exe", R::BothInstallersAvailable},
      {"9.9.9.9.9", "0.0.0.0", "", R::NoUpdate},
  };
  for (const Case& c : cases) {
    Put(app().clients_key, values::kPv, c.installed);
    const std::string diff =
        c.diff.empty() ? "" : fmt::format(R"(, "@diff_installer_url": "{}")", c.diff);
    EXPECT_EQ(Check(Reply(c.server, "https://dl.example/full.exe", diff)), c.result)
        << c.installed << " -> " << c.server;
  }
  // Fields of the wrong type are dropped: a numeric diff URL and a string elapsed_days both leave
  // their members empty, while the valid version and URL are kept.
  Check(Reply("1.2.3.5", "https://dl.example/full.exe",
              R"(, "@diff_installer_url": 5, "@elapsed_days": "12")"));
  EXPECT_EQ(app().server_version, "1.2.3.5");
  EXPECT_EQ(app().full_installer_url, "https://dl.example/full.exe");
  EXPECT_EQ(app().diff_installer_url, "");
  EXPECT_EQ(app().elapsed_days, "");
}

// Each step resets rd, ad and the freshness value first. A day of 5000, newer than rd, writes rd
// and a new freshness value, and writes ad only when some profile reported activity. An rd already
// equal to the day writes nothing.
TEST_F(CheckUpdateTest, DayNumbersAreStoredAsTheRepliesSay) {
  const std::string key = app().client_state_key;
  const auto reset = [&](std::string_view rd, std::string_view ad) {
    Put(key, values::kDayOfLastRollCall, rd);
    Put(key, values::kDayOfLastActivity, ad);
    Put(key, values::kPingFreshness, "{OLD}");
  };
  const std::string with_day =
      Reply("1.0.0.0", "https://dl.example/f.exe", R"(, "@elapsed_days": 5000)");

  // rd 4999, nobody active (ad -2): only the roll call moves.
  reset("4999", "4999");
  PutDr(kProfileA, "0");
  Check(with_day);
  EXPECT_EQ(app().elapsed_days, "5000");
  EXPECT_EQ(Get(key, values::kDayOfLastRollCall), "5000");
  EXPECT_EQ(Get(key, values::kDayOfLastActivity), "4999");
  EXPECT_EQ(GetDr(kProfileA), "0");
  EXPECT_NE(Get(key, values::kPingFreshness), "{OLD}");

  // Someone active since day 4999: both move and every non-empty dr is reset.
  reset("4999", "4999");
  PutDr(kProfileA, "1");
  // "x" is not empty, so it is reset to "0" as well, even though only "1" counts as activity.
  PutDr(kProfileB, "x");
  Check(with_day);
  EXPECT_EQ(Get(key, values::kDayOfLastActivity), "5000");
  EXPECT_EQ(GetDr(kProfileA), "0");
  EXPECT_EQ(GetDr(kProfileB), "0");
  EXPECT_NE(Get(key, values::kPingFreshness), "{OLD}");

  // Already reported that day: nothing is written.
  reset("5000", "4999");
  PutDr(kProfileA, "0");
  Check(with_day);
  EXPECT_EQ(Get(key, values::kDayOfLastActivity), "4999");
  EXPECT_EQ(Get(key, values::kPingFreshness), "{OLD}");

  // The day arrives with an empty URL: stored, then the check fails.
  reset("1", "1");
  // The day is stored before the URL is checked, so even a failed check moves rd to 5000.
  EXPECT_EQ(Check(Reply("1.0.0.0", "", R"(, "@elapsed_days": 5000)")), CheckUpdateResult::Failure);
  EXPECT_EQ(Get(key, values::kDayOfLastRollCall), "5000");

  // A day of another type is no day; a negative one is logged and stored.
  reset("1", "1");
  Check(Reply("1.0.0.0", "https://dl.example/f.exe", R"(, "@elapsed_days": 5000.5)"));
  EXPECT_EQ(Get(key, values::kDayOfLastRollCall), "1");
  Check(Reply("1.0.0.0", "https://dl.example/f.exe", R"(, "@elapsed_days": -3)"));
  EXPECT_EQ(Get(key, values::kDayOfLastRollCall), "-3");
}

// Every unusable answer must end as Failure: an error status, JSON that is not an object, a field
// of the wrong type, a missing URL, oversized input, or a dropped connection.
TEST_F(CheckUpdateTest, BadAnswersAreAFailedCheck) {
  struct Case {
    const char* what;
    tests::CheckAnswer answer;
  };
  // The nesting case opens 100000 brackets, and the huge body holds a 3 MiB string (3 << 20
  // bytes).
  const Case cases[] = {
      {"HTML error page",
       {.status = 500, .content_type = "text/html", .body = "<html>oops</html>"}},
      {"array", {.body = "[1, 2]"}},
      {"number", {.body = "42"}},
      {"empty", {.body = ""}},
      {"message not an object", {.body = R"({"message": "1.0.0.0"})"}},
      {"version not a string", {.body = R"({"message": {"@version": 2, "@url": "u"}})"}},
      {"no url", {.body = R"({"message": {"@version": "2.0.0.0"}})"}},
      {"deep nesting", {.body = std::string(100000, '[') + std::string(100000, ']')}},
      {"huge body", {.body = "{\"message\": \"" + std::string(3u << 20, 'x') + "\"}"}},
      {"closed connection", {.close_without_reply = true}},
  };
  for (const Case& c : cases) {
    server().set_check_answer(c.answer);
    EXPECT_EQ(app().CheckUpdate(), CheckUpdateResult::Failure) << c.what;
  }
  // A reply with comments is still read.
  EXPECT_EQ(Check("// note\n" + Reply("9.0.0.0", "https://dl.example/f.exe")),
            CheckUpdateResult::OnlyFullInstallerAvaliable);
}

// The impostor presents a certificate for the right host name, issued by a CA that the trust file
// does not hold, so the connection must fail before any request is recorded.
TEST_F(CheckUpdateTest, UnreachableOrUntrustedServerIsAFailedCheck) {
  {
    // The right name, but signed by a CA nobody trusts.
    tests::TestCa stranger("Stranger CA");
    tests::UpdateServer impostor(
        stranger.issue({.names = {std::string(kUpdaterChannels[0].check_host)}}));
    impostor.set_check_answer({.body = Reply("9.0.0.0", "https://dl.example/f.exe")});
    // The settings point the check host at the impostor's port and name the CA file that the
    // client trusts.
    tests::write_internet_settings(root_.path(),
                                   {.ca_file = root_.path() / "ca.pem",
                                    .hosts = {std::string(kUpdaterChannels[0].check_host)},
                                    .port = impostor.port()});
    EXPECT_EQ(app().CheckUpdate(), CheckUpdateResult::Failure);
    EXPECT_TRUE(impostor.requests().empty());
  }
  // The impostor's port is closed now.
  EXPECT_EQ(app().CheckUpdate(), CheckUpdateResult::Failure);
}

// Registry text is percent-encoded in the body: & becomes %26, = becomes %3D, a space %20 and %
// itself %25, and each non-ASCII byte becomes its own %XX, such as \xED giving %ED. A token that
// contains CR LF is not sent at all, so no header is injected.
TEST_F(CheckUpdateTest, ValuesCannotReshapeTheRequestOrLeakTheToken) {
  UseChannel(testing::kDevRow);
  Put(app().client_state_medium_key, values::kClientId, "a&code=global");
  Put(app().client_state_medium_key, values::kArch, "x 64=\xED\x95\x9C");
  Put(app().client_state_key, values::kDayOfLastRollCall, "12%34");
  Put(update_contract::kBrowserPolicyKey, values::kCloudManagementEnrollmentToken,
      "tok\r\nX-Injected: 1");
  Check("{}");
  auto request = LastCheck();
  EXPECT_TRUE(request.body.starts_with(
      "clientid=a%26code%3Dglobal&os=win&arch=x%2064%3D%ED%95%9C&version=0.0.0.0&"))
      << request.body;
  EXPECT_NE(request.body.find("&rd=12%2534&"), std::string::npos) << request.body;
  EXPECT_FALSE(request.header("Enrollment-Token"));
  EXPECT_FALSE(request.header("X-Injected"));

  // A server that repeats the token back does not get it into the log.
  Put(update_contract::kBrowserPolicyKey, values::kCloudManagementEnrollmentToken, "secret-tok");
  // The server echoes the token back in its reply. The dev channel logs the check, and no stored
  // log record may hold the token text.
  Check("{\"echo\": \"secret-tok\"}");
  EXPECT_EQ(LastCheck().header("Enrollment-Token"), "secret-tok");
  const auto records = server().stored_records();
  ASSERT_FALSE(records.empty());  // the dev channel logs the check
  for (const std::string& record : records) {
    EXPECT_EQ(record.find("secret-tok"), std::string::npos) << record;
  }
}

TEST_F(CheckUpdateTest, WaitsBelowAMinuteUnlessOnDemand) {
  std::vector<std::chrono::milliseconds> waits;
  // Replacing sleep records each wait instead of pausing.
  app().sleep = [&](std::chrono::milliseconds wait) { waits.push_back(wait); };
  Check("{}");
  // Under the fixture's default settings no wait happens; once on_demand is cleared, exactly one
  // wait of under a minute comes before the request.
  EXPECT_TRUE(waits.empty());
  app().on_demand = false;
  Check("{}");
  ASSERT_EQ(waits.size(), 1u);
  EXPECT_LT(waits[0], std::chrono::milliseconds(60000));
}

// Each row's host forms the check URL. A switch that is not in the table falls back to the host of
// row 0.
TEST_F(CheckUpdateTest, EveryChannelAsksItsOwnHost) {
  for (std::size_t row = 0; row < kUpdaterChannels.size(); ++row) {
    UseChannel(row);
    EXPECT_EQ(app().GetCheckUpdateUrl(), "https://" +
                                             std::string(kUpdaterChannels[row].check_host) +
                                             "/version/update/check_update");
  }
  app().channel_switch = "--chrome-stable";
  EXPECT_EQ(app().GetCheckUpdateUrl(), "https://" + std::string(kUpdaterChannels[0].check_host) +
                                           "/version/update/check_update");
}

}  // namespace
}  // namespace pelora::updater
