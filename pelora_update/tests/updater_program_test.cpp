// The real pelora_update as a child process against the local HTTPS server:
// update check, installer download, signature check and runs, and what each
// outcome leaves in the registry, the log records and the temporary folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "pelora_update/install_result.h"
#include "pelora_update/message_texts.h"
#include "pelora_update/single_instance.h"
#include "pelora_update/tests/updater_fixture.h"
#include "pelora_update_contract/channel_facts.h"
#include "pelora_update_contract/registry_layout.h"
#include "platform/process/testing/run_program.h"
#include "platform/signature/testing/code_signing.h"

namespace pelora::updater {
namespace {

namespace fs = std::filesystem;
namespace values = update_contract::values;
using platform::testing::CmsSign;
using platform::testing::CodeSigner;
using platform::testing::CodeSigningCa;
using platform::testing::SignedProgram;
using testing::kDevRow;

// The exact launch marker; runs without it, or with it changed or lengthened, write nothing.
const std::string kMarker(update_contract::kUpdaterLaunchMarker);

// Records where and how it was started; exits with the code of its run from
// the codes file (0 when none is given).
constexpr std::string_view kInstallerScript =
    "#!/bin/sh\n"
    "r=\"$PELORA_TEST_INSTALLER_RECORD\"\n"
    "n=$(($(cat \"$r/runs\" 2>/dev/null || echo 0) + 1)); echo \"$n\" > \"$r/runs\"\n"
    "printf '%s|%s\\n' \"$PWD\" \"$*\" >> \"$r/record\"\n"
    "code=$(sed -n \"${n}p\" \"$r/codes\" 2>/dev/null); exit ${code:-0}\n";

// A missing file yields an empty vector, so "no record file" reads as zero installer runs.
std::vector<std::string> Lines(const fs::path& file) {
  std::vector<std::string> lines;
  std::ifstream in(file);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

class UpdaterProgramTest : public testing::UpdaterTest {
 protected:
  UpdaterProgramTest() {
    code_signing_.TrustIn(root_.path());
    fs::create_directories(record_);
    payload_ = root_.path() / "installer.sh";
    platform::testing::WriteBytes(payload_, kInstallerScript);
    UseChannel(kDevRow);
    RegWriteString(Hive::kLocalMachine, app().clients_key, values::kPv, "1.2.3.4");
  }

  // The script bytes carry one CMS signature made by signer over the payload file.
  std::string Signed(const CodeSigner& signer) const {
    return SignedProgram(std::string(kInstallerScript), {CmsSign(payload_, signer)});
  }
  std::string Url(std::string_view path) const {
    return "https://" + std::string(kUpdaterChannels[kDevRow].check_host) + std::string(path);
  }
  void Answer(std::string_view version, bool with_diff) {
    std::string body = R"({"message": {"@version": ")" + std::string(version) +
                       R"(", "@url": ")" + Url("/full.exe") + "\"";
    if (with_diff) body += R"(, "@diff_installer_url": ")" + Url("/diff.exe") + "\"";
    server().set_check_answer({.body = body + "}}"});
  }
  // One exit code per line; the script's n-th run exits with line n, and with 0 when the line or
  // the file is absent.
  void InstallerExitCodes(const std::string& codes) {
    platform::testing::WriteBytes(record_ / "codes", codes);
  }

  // A 10 ms retry pause keeps retry paths fast. The record variable tells the installer script
  // where to count its runs and log them.
  platform::testing::ProgramRun Run(const std::string& arguments,
                                    std::vector<std::string> environment = {}) {
    environment.push_back("PELORA_UPDATE_RETRY_PAUSE_MS=10");
    environment.push_back("PELORA_TEST_INSTALLER_RECORD=" + record_.string());
    return platform::testing::RunProgram("\"" PELORA_UPDATE_PROGRAM "\" " + arguments,
                                         root_.path() / "out.txt", environment);
  }
  // Marker, dev channel flag and on-demand, as the updater's normal launch on this channel.
  platform::testing::ProgramRun RunDev() { return Run(kMarker + " --chrome-dev --on-demand"); }

  std::string Clients(std::string_view name) {
    return RegReadString(Hive::kLocalMachine, app().clients_key, name);
  }
  std::uint32_t ClientsDword(std::string_view name) {
    return RegReadDword(Hive::kLocalMachine, app().clients_key, name);
  }
  std::vector<std::string> InstallerRuns() { return Lines(record_ / "record"); }
  // The temporary folder holds nothing once a run has ended.
  bool TempFolderEmpty() {
    const fs::path temp = root_.path() / "Temp";
    return !fs::exists(temp) || fs::is_empty(temp);
  }
  // Returns the first stored record with an errorCode key, which marks an install result, or ""
  // when there is none.
  std::string InstallResultRecord() {
    for (const auto& record : server().stored_records()) {
      if (record.find("\"errorCode\"") != std::string::npos) return record;
    }
    return {};
  }

  // Built from root_, which the base class constructs first.
  platform::testing::CodeSigningCa code_signing_{root_.path() / "code-signing"};
  fs::path record_ = root_.path() / "installer-record";
  fs::path payload_;
};

// Arguments the installer is expected to receive on the dev channel.
constexpr std::string_view kDevParameters = "--update --verbose-logging --chrome-dev --system-level";

// Failures start at 2; a successful diff install resets failures and last_trial to 0, prints
// nothing and exits with 0.
TEST_F(UpdaterProgramTest, DiffInstallerInstalled) {
  Answer("1.2.3.5", true);
  server().serve_file("/diff.exe", Signed(code_signing_.Issue("Ostrel Corp.")));
  RegWriteDword(Hive::kLocalMachine, app().clients_key, values::kFailures, 2);
  const auto run = RunDev();
  EXPECT_EQ(run.exit_code, 0u) << run.output;
  EXPECT_EQ(run.output, "");

  EXPECT_EQ(Clients(values::kStatus), R"({ "status": "updated", "progress": 100, "version": "1.2.3.5" })");
  EXPECT_EQ(Clients(values::kMessage), kUpdatedMessageText);
  EXPECT_EQ(ClientsDword(values::kFailures), 0u);
  EXPECT_EQ(ClientsDword(values::kLastTrial), 0u);
  const auto runs = InstallerRuns();
  ASSERT_EQ(runs.size(), 1u);
  // Started in its own folder, a fresh GUID under the temporary path.
  const std::string folder = runs[0].substr(0, runs[0].find('|'));
  EXPECT_EQ(fs::path(folder).parent_path(), root_.path() / "Temp");
  // 38 characters: a 36-character GUID inside braces.
  EXPECT_EQ(fs::path(folder).filename().string().size(), 38u);
  EXPECT_EQ(runs[0].substr(runs[0].find('|') + 1), kDevParameters);
  EXPECT_TRUE(TempFolderEmpty());
  // The diff install succeeded, so the full installer is never requested.
  EXPECT_TRUE(server().requests_to("/full.exe").empty());
  const std::string record = InstallResultRecord();
  EXPECT_NE(record.find(R"("errorCode": "Installation has been succeeded.")"), std::string::npos);
  EXPECT_NE(record.find(R"("installerName": "diff installer")"), std::string::npos);
  EXPECT_NE(record.find(R"("oldVersion": "1.2.3.4")"), std::string::npos);
}

TEST_F(UpdaterProgramTest, FullInstallerAfterDiffWhoseSignatureFails) {
  Answer("1.2.3.5", true);
  std::string diff = Signed(code_signing_.Issue("Ostrel Corp."));
  // Flipping one bit of the signed diff makes its verification fail, so the full installer, signed
  // under the second subject name, is used.
  diff[20] ^= 0x01;
  server().serve_file("/diff.exe", diff);
  server().serve_file("/full.exe", Signed(code_signing_.Issue("Ostrel Co., Ltd.")));
  RunDev();
  EXPECT_EQ(Clients(values::kStatus), R"({ "status": "updated", "progress": 100, "version": "1.2.3.5" })");
  EXPECT_EQ(InstallerRuns().size(), 1u);
  EXPECT_EQ(server().requests_to("/diff.exe").size(), 1u);
  EXPECT_EQ(server().requests_to("/full.exe").size(), 1u);
  // Both attempts reported their outcome.
  int results = 0;
  for (const auto& record : server().stored_records()) {
    if (record.find(R"("errorCode": "Failed to verify Ostrel certificate. (Disallowed by the admin )"
                    R"(policy. Error: 0x80096010. Index: 0 FileSize: )") != std::string::npos) {
      ++results;
    }
  }
  // The diff's verification failure is reported exactly once.
  EXPECT_EQ(results, 1);
  EXPECT_TRUE(TempFolderEmpty());
}

// Every case starts from failures 2 and last_trial 0. Verification failures leave the count at 2,
// download and install failures raise it to 3, and each kind sets its own message number.
TEST_F(UpdaterProgramTest, FailedAttemptsLeaveTheirOutcome) {
  struct Case {
    const char* name;
    std::string served;
    tests::FileOptions options;
    std::string exit_codes;
    std::string status_error;  // after "failed", progress 0 and the version
    int message;
    std::uint32_t failures;  // from 2
    std::size_t installer_runs;
  };
  const std::string good = Signed(code_signing_.Issue("Ostrel Corp."));
  // Same subject name in lower case, refused as the wrong signer.
  const std::string wrong_case = Signed(code_signing_.Issue("ostrel corp."));
  const std::string unsigned_bytes(kInstallerScript);
  const std::string download_failed =
      R"("error_code": "Failed to download Ostrel Pelora installer binary file." })";
  const std::vector<Case> cases{
      {"wrong signer", wrong_case, {}, "",
       R"("error_code": "Failed to verify Ostrel certificate. (Failed to find valid publisher in )"
       R"(certificate. Index: 0 FileSize: )" + std::to_string(wrong_case.size()) + R"x()" })x",
       2, 2, 0},
      {"not signed", unsigned_bytes, {}, "",
       R"("error_code": "Failed to verify Ostrel certificate. (Not signed. Index: 0 FileSize: )" +
           std::to_string(unsigned_bytes.size()) + R"x()" })x",
       2, 2, 0},
      {"truncated download", good, {.truncate_after = 600}, "", download_failed, 4, 3, 0},
      {"no length", good, {.omit_length = true}, "", download_failed, 4, 3, 0},
      {"installer fails on every run", good, {}, "7\n3\n60\n",
       R"("error_code": "Failed to install Ostrel Pelora.", )"
       R"("exit_code": "SETUP_SINGLETON_ACQUISITION_FAILED" })",
       3, 3, 3},
  };
  // The record folder is cleared so the installer's run count starts at 1 for each case.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(record_);
    fs::create_directories(record_);
    Answer("1.2.3.5", false);
    RegWriteDword(Hive::kLocalMachine, app().clients_key, values::kFailures, 2);
    RegWriteDword(Hive::kLocalMachine, app().clients_key, values::kLastTrial, 0);
    server().serve_file("/full.exe", c.served, c.options);
    InstallerExitCodes(c.exit_codes);
    RunDev();
    EXPECT_EQ(Clients(values::kStatus),
              R"({ "status": "failed", "progress": 0, "version": "1.2.3.5", )" + c.status_error);
    EXPECT_EQ(Clients(values::kMessage), ErrorMessageText(c.message));
    EXPECT_EQ(ClientsDword(values::kFailures), c.failures);
    // last_trial is written only when failures rises to 3.
    EXPECT_EQ(ClientsDword(values::kLastTrial) != 0, c.failures == 3);
    EXPECT_EQ(InstallerRuns().size(), c.installer_runs);
    EXPECT_TRUE(TempFolderEmpty());
  }
}

// The lists of the trust store, checked over the whole chain of a leaf that
// an intermediate below the trusted root issued.
TEST_F(UpdaterProgramTest, RevocationListsOfTheStoreAreChecked) {
  // Intermediate below the trusted root; leaf and sibling are separate certificates from it with
  // the same subject.
  const CodeSigningCa intermediate(root_.path() / "intermediate", "Pelora Test Signing CA",
                                   code_signing_);
  const CodeSigner leaf = intermediate.Issue("Ostrel Corp.");
  const CodeSigner sibling = intermediate.Issue("Ostrel Corp.");
  // Another authority's leaf with the same serial number as `leaf`.
  const CodeSigningCa other(root_.path() / "other", "Somebody Else Root");
  const CodeSigner others_leaf = other.Issue("Ostrel Corp.");
  // The root's name with another key.
  const CodeSigningCa impostor(root_.path() / "impostor", "Pelora Test Root");
  const std::string installer = Signed(leaf);
  struct List {
    const CodeSigningCa* by;
    std::string file;
    CodeSigningCa::ListOptions options;
  };
  struct Case {
    const char* name;
    std::vector<List> lists;
    std::string refused;  // the result, empty when the update goes through
  };
  // Revocation of the leaf or the intermediate gives 0x800b010c. An expired list, or one in the
  // root's name that it did not sign, gives 0x800b010e. Unrelated or absent lists let the update
  // through.
  const std::vector<Case> cases{
      {"revoked leaf",
       {{&intermediate, "signing.pem", {.revoked = {leaf.certificate}}},
        {&code_signing_, "root-list.pem", {}}},
       "0x800b010c"},
      {"revoked leaf, DER list",
       {{&intermediate, "signing.crl", {.revoked = {leaf.certificate}, .der = true}}},
       "0x800b010c"},
      {"revoked intermediate, PEM list in a .crl file",
       {{&code_signing_, "root-list.crl", {.revoked = {intermediate.certificate()}}}},
       "0x800b010c"},
      {"another serial revoked",
       {{&intermediate, "signing.pem", {.revoked = {sibling.certificate}}},
        {&code_signing_, "root-list.pem", {}}},
       ""},
      {"no list for the leaf's issuer", {{&code_signing_, "root-list.pem", {}}}, ""},
      {"expired list", {{&intermediate, "signing.pem", {.expired = true}}}, "0x800b010e"},
      {"another authority's list", {{&other, "other.pem", {.revoked = {others_leaf.certificate}}}},
       ""},
      {"list in the root's name not signed by it", {{&impostor, "impostor.pem", {}}}, "0x800b010e"},
  };
  const fs::path store = root_.path() / platform::signature::kTrustedRootsFolder;
  server().serve_file("/full.exe", installer);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Removing the store drops the previous case's lists; trusting the root again restores it
    // before this case's lists are written.
    fs::remove_all(store);
    code_signing_.TrustIn(root_.path());
    for (const List& list : c.lists) list.by->WriteRevocationList(store / list.file, list.options);
    fs::remove_all(record_);
    fs::create_directories(record_);
    Answer("1.2.3.5", false);
    RegWriteDword(Hive::kLocalMachine, app().clients_key, values::kFailures, 2);
    RunDev();
    if (c.refused.empty()) {
      EXPECT_EQ(Clients(values::kStatus),
                R"({ "status": "updated", "progress": 100, "version": "1.2.3.5" })");
      EXPECT_EQ(InstallerRuns().size(), 1u);
    } else {
      EXPECT_EQ(Clients(values::kStatus),
                R"({ "status": "failed", "progress": 0, "version": "1.2.3.5", )"
                R"("error_code": "Failed to verify Ostrel certificate. (Disallowed by the admin )"
                R"(policy. Error: )" + c.refused + ". Index: 0 FileSize: " +
                    std::to_string(installer.size()) + R"x()" })x");
      EXPECT_EQ(Clients(values::kMessage), ErrorMessageText(2));
      // A refused signature leaves failures at 2 and never runs the installer.
      EXPECT_EQ(ClientsDword(values::kFailures), 2u);
      EXPECT_TRUE(InstallerRuns().empty());
    }
    EXPECT_TRUE(TempFolderEmpty());
  }
}

// A temporary path that is no folder: the attempt's folder cannot be made.
TEST_F(UpdaterProgramTest, TemporaryPathThatIsAFile) {
  // Temp is a plain file, so the attempt folder cannot be created. The run stops before any
  // download, with message 0, and leaves failures and last_trial untouched.
  Answer("1.2.3.5", false);
  server().serve_file("/full.exe", Signed(code_signing_.Issue("Ostrel Corp.")));
  platform::testing::WriteBytes(root_.path() / "Temp", "not a folder");
  RegWriteDword(Hive::kLocalMachine, app().clients_key, values::kFailures, 2);
  RunDev();
  EXPECT_EQ(Clients(values::kStatus),
            R"({ "status": "failed", "progress": 0, "version": "1.2.3.5", )"
            R"("error_code": "Failed to create temporary directory for installation." })");
  EXPECT_EQ(Clients(values::kMessage), ErrorMessageText(0));
  EXPECT_EQ(ClientsDword(values::kFailures), 2u);
  EXPECT_EQ(ClientsDword(values::kLastTrial), 0u);
  EXPECT_TRUE(InstallerRuns().empty());
  EXPECT_TRUE(server().requests_to("/full.exe").empty());
}

// A version text that cannot be read never makes the check fail: the server's
// installs nothing, an installed one counts as none. Each is logged once.
TEST_F(UpdaterProgramTest, UnreadableVersionTexts) {
  server().serve_file("/full.exe", Signed(code_signing_.Issue("Ostrel Corp.")));
  struct Case {
    std::string pv, server, status;
    const char* logged_title;
  };
  const std::vector<Case> cases{
      {"1.2.3.4", "latest", R"({ "status": "none", "progress": 0, "version": "latest" })",
       "Unreadable server version"},
      {"1.2.3.4", "1.2.3.99999999999",
       R"({ "status": "none", "progress": 0, "version": "1.2.3.99999999999" })",
       "Unreadable server version"},
      {"1.2.3.-1", "1.2.3.-1", R"({ "status": "none", "progress": 0, "version": "1.2.3.-1" })",
       nullptr},
      {"unknown", "1.2.3.5", R"({ "status": "updated", "progress": 100, "version": "1.2.3.5" })",
       "Unreadable installed version"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pv + " -> " + c.server);
    RegWriteString(Hive::kLocalMachine, app().clients_key, values::kPv, c.pv);
    RegWriteString(Hive::kLocalMachine, app().clients_key, values::kMessage, "");
    RegWriteDword(Hive::kLocalMachine, app().clients_key, values::kFailures, 2);
    Answer(c.server, false);
    // Only records posted during this run are searched for "Unreadable".
    const std::size_t records_before = server().stored_records().size();
    RunDev();
    EXPECT_EQ(Clients(values::kStatus), c.status);
    const bool updated = c.status.find("updated") != std::string::npos;
    EXPECT_EQ(Clients(values::kMessage), updated ? std::string(kUpdatedMessageText) : "");
    EXPECT_EQ(ClientsDword(values::kFailures), updated ? 0u : 2u);
    const auto records = server().stored_records();
    int unreadable = 0;
    for (std::size_t i = records_before; i < records.size(); ++i) {
      if (records[i].find("Unreadable") != std::string::npos) {
        ++unreadable;
        ASSERT_TRUE(c.logged_title);
        EXPECT_NE(records[i].find(std::string("\"title\": \"") + c.logged_title + "\""),
                  std::string::npos) << records[i];
      }
    }
    EXPECT_EQ(unreadable, c.logged_title ? 1 : 0);
  }
}

// With no wait at all, the diff attempt counts as failed at once and the full
// attempt runs beside its worker; both outcomes are still recorded before the
// run ends.
TEST_F(UpdaterProgramTest, LateWorkerRunsBesideTheNextAttemptAndIsNotLost) {
  // With a zero worker wait, both the diff and full installers run, and both successes are
  // reported before the process ends.
  Answer("1.2.3.5", true);
  server().serve_file("/diff.exe", Signed(code_signing_.Issue("Ostrel Corp.")));
  server().serve_file("/full.exe", Signed(code_signing_.Issue("Ostrel Corp.")));
  Run(kMarker + " --chrome-dev --on-demand", {"PELORA_UPDATE_WORKER_WAIT_MS=0"});
  EXPECT_EQ(InstallerRuns().size(), 2u);
  int results = 0;
  for (const auto& record : server().stored_records()) {
    if (record.find(R"("errorCode": "Installation has been succeeded.")") != std::string::npos) {
      ++results;
    }
  }
  EXPECT_EQ(results, 2);
  EXPECT_EQ(Clients(values::kMessage), kUpdatedMessageText);
  EXPECT_TRUE(TempFolderEmpty());
}

// Runs exit 7, 7, then 0: the third run succeeds, and the old failures 3 and last_trial 1000 are
// reset to 0.
TEST_F(UpdaterProgramTest, InstallerRetriedUntilItSucceeds) {
  Answer("1.2.3.5", false);
  server().serve_file("/full.exe", Signed(code_signing_.Issue("Ostrel Corp.")));
  InstallerExitCodes("7\n7\n0\n");
  RegWriteDword(Hive::kLocalMachine, app().clients_key, values::kFailures, 3);
  RegWriteDword(Hive::kLocalMachine, app().clients_key, values::kLastTrial, 1000);
  RunDev();
  EXPECT_EQ(Clients(values::kStatus), R"({ "status": "updated", "progress": 100, "version": "1.2.3.5" })");
  EXPECT_EQ(InstallerRuns().size(), 3u);
  EXPECT_EQ(ClientsDword(values::kFailures), 0u);
  EXPECT_EQ(ClientsDword(values::kLastTrial), 0u);
}

TEST_F(UpdaterProgramTest, NoUpdateAndFailedCheck) {
  Answer("1.2.3.4", true);
  RunDev();
  EXPECT_EQ(Clients(values::kStatus), R"({ "status": "none", "progress": 0, "version": "1.2.3.4" })");
  EXPECT_TRUE(server().requests_to("/diff.exe").empty());

  server().set_check_answer({.body = "[1, 2]"});
  RegWriteDword(Hive::kLocalMachine, app().clients_key, values::kFailures, 5);
  RunDev();
  EXPECT_EQ(Clients(values::kStatus),
            R"({ "status": "failed", "progress": 0, "version": "", "error_code": "Failed to check update." })");
  EXPECT_EQ(Clients(values::kMessage), ErrorMessageText(1));
  EXPECT_EQ(ClientsDword(values::kFailures), 5u);
  EXPECT_TRUE(InstallerRuns().empty());
}

// Each of these ends the run before anything is written or sent.
TEST_F(UpdaterProgramTest, RefusedRunsWriteNothing) {
  Answer("1.2.3.5", false);
  server().serve_file("/full.exe", Signed(code_signing_.Issue("Ostrel Corp.")));
  const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
  const std::string dev = " --chrome-dev --on-demand";
  std::string changed = kMarker;
  // Changes one character of the marker by flipping its low bit.
  changed[5] ^= 0x01;
  struct Case {
    const char* name;
    std::string arguments;
    std::vector<std::string> environment;
    std::uint32_t failures, last_trial;
  };
  const std::vector<Case> cases{
      {"not elevated", kMarker + dev, {"PELORA_PLATFORM_ELEVATED=0"}, 0, 0},
      {"no marker", "--chrome-dev --on-demand", {}, 0, 0},
      {"nothing", "", {}, 0, 0},
      {"changed marker", changed + dev, {}, 0, 0},
      {"marker with one more character", kMarker + "x" + dev, {}, 0, 0},
      {"back-off", kMarker + dev, {}, 4, static_cast<std::uint32_t>(now - 86000)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RegWriteDword(Hive::kLocalMachine, app().clients_key, values::kFailures, c.failures);
    RegWriteDword(Hive::kLocalMachine, app().clients_key, values::kLastTrial, c.last_trial);
    EXPECT_EQ(Run(c.arguments, c.environment).exit_code, 0u);
    EXPECT_EQ(Clients(values::kStatus), "");
  }
  {
    // The test holds the single-instance mark, so the updater's run ends without writing anything.
    const SingleInstance held(kSingleInstanceName);
    ASSERT_FALSE(held.already_existed());
    RegWriteDword(Hive::kLocalMachine, app().clients_key, values::kFailures, 0);
    RunDev();
    EXPECT_EQ(Clients(values::kStatus), "");
  }
  // None of the refused runs reached the check or download server.
  EXPECT_TRUE(server().requests().empty());

  // Once the day is over the back-off ends; a clock set back never backs off.
  for (const std::int64_t last_trial : {now - 86400, now + 3600}) {
    RegWriteDword(Hive::kLocalMachine, app().clients_key, values::kFailures, 4);
    RegWriteDword(Hive::kLocalMachine, app().clients_key, values::kLastTrial,
                  static_cast<std::uint32_t>(last_trial));
    RegWriteString(Hive::kLocalMachine, app().clients_key, values::kStatus, "");
    RunDev();
    EXPECT_EQ(Clients(values::kStatus), R"({ "status": "updated", "progress": 100, "version": "1.2.3.5" })");
  }
}

// The whole chain as it runs on a machine: the dev channel's service,
// installed by pusvc and started through the service manager with `sc`,
// starts the updater, which installs the update and records it.
TEST_F(UpdaterProgramTest, ServiceStartedThroughTheServiceManagerRunsTheUpdater) {
  Answer("1.2.3.5", false);
  server().serve_file("/full.exe", Signed(code_signing_.Issue("Ostrel Corp.")));
  const fs::path apps = root_.path() / "Pelora Apps";
  fs::create_directories(apps / "1.2.3.4");
  fs::copy_file(PELORA_UPDATE_PROGRAM, apps / "1.2.3.4" / "pelora_update");
  RegWriteString(Hive::kLocalMachine, app().client_state_key,
                 values::kInstallerSuccessLaunchCmdLine, "\"" + (apps / "pelora.exe").string() + "\"");
  const std::string bin = fs::path(PELORA_UPDATE_PROGRAM).parent_path().string();
  EXPECT_EQ(platform::testing::RunProgram("\"" + bin + "/pusvc\" -install --chrome-dev",
                                          root_.path() / "install.txt")
                .exit_code,
            0u);
  // The service job waits 100 ms. The installer record variable is passed through sc so the
  // installer started later can log its runs.
  const auto started = platform::testing::RunProgram(
      "\"" + bin + "/sc\" start pusvcmd -checkUpdateOnDemand", root_.path() / "sc.txt",
      {"PELORA_UPDATE_SERVICE_JOB_WAIT_MS=100",
       "PELORA_TEST_INSTALLER_RECORD=" + record_.string()});
  ASSERT_EQ(started.exit_code, 0u) << started.output;
  const std::string updated = R"({ "status": "updated", "progress": 100, "version": "1.2.3.5" })";
  // Done once the status is final and the updater no longer holds its mark.
  const auto ended = [&] {
    return Clients(values::kStatus) == updated &&
           !SingleInstance(kSingleInstanceName).already_existed();
  };
  // Polls for up to 1500 × 20 ms, that is 30 s.
  for (int i = 0; i < 1500 && !ended(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(Clients(values::kStatus), updated);
  EXPECT_EQ(Clients(values::kMessage), kUpdatedMessageText);
  const auto runs = InstallerRuns();
  ASSERT_EQ(runs.size(), 1u);
  // The service route passes the installer the same parameters as a direct run.
  EXPECT_EQ(runs[0].substr(runs[0].find('|') + 1), kDevParameters);
  // On demand: the check was not delayed, and it came from the dev channel.
  ASSERT_EQ(server().requests_to(tests::UpdateServer::kCheckPath).size(), 1u);
}

}  // namespace
}  // namespace pelora::updater
