// `status` and the log records of the application object.
#include "pelora_update/app.h"
#include "pelora_update/system_ids.h"
#include "pelora_update_contract/registry_layout.h"

namespace pelora::updater {
namespace {

namespace values = update_contract::values;

// Matches the switch exactly and with case, so "--chrome-beta" gives "beta" while "--Chrome-Beta"
// falls through to "stable".
std::string_view LogChannelName(std::string_view channel_switch) {
  if (channel_switch == "--chrome-beta") return "beta";
  if (channel_switch == "--chrome-dev") return "dev";
  if (channel_switch == "--chrome-sxs") return "canary";
  return "stable";  // "", "--chrome-stable" and anything else
}

void ReplaceAll(std::string& text, std::string_view what, std::string_view with) {
  if (what.empty()) return;
  // The search resumes after the inserted text, so a replacement that contains `what` is not
  // scanned again. For example, "abab" with "ab" replaced by "x" becomes "xx". The early return
  // above matters because an empty `what` would match at every position.
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size())) {
    text.replace(at, what.size(), with);
  }
}

}  // namespace

// The status is formatted once, so the registry value and the log record carry the same JSON text.
void CPeloraUpdateApp::SetUpdateStatus(const UpdateStatus& status) {
  const std::string json = FormatUpdateStatus(status);
  RegWriteString(UpdaterHive(), clients_key, values::kStatus, json);
  // Download progress reaches the registry but would flood the log.
  if (status.status != "installing") SendLog("SetUpdateStatus", json);
}

void CPeloraUpdateApp::SetUpdateMessage(std::string_view text) {
  RegWriteString(UpdaterHive(), clients_key, values::kMessage, text);
}

void CPeloraUpdateApp::SendLog(std::string_view title, std::string_view text) {
  // Only the dev and canary switches send free-text logs. On every other channel the call returns
  // before any record is built.
  if (channel_switch != "--chrome-dev" && channel_switch != "--chrome-sxs") return;
  LogRecord record = MakeLogRecord();
  record.emplace("title", title);
  std::string msg(text);
  // Each occurrence of the enrollment token in the message is masked before the record leaves the
  // process.
  ReplaceAll(msg, enrollment_token_, "********");
  record.emplace("msg", std::move(msg));
  SendLogRecord(record);
}

// Unlike SendLog, this is not gated by channel. The exit code is added only for a failed
// installer, and lastError only when its text is non-empty.
void CPeloraUpdateApp::LogInstallResult(std::string_view update_version,
                                        std::string_view old_version, const InstallResult& result) {
  LogRecord record = MakeLogRecord();
  record.emplace("installerName", installer_kind_text);
  record.emplace("oldVersion", old_version);
  record.emplace("updateVersion", update_version);
  record.emplace("errorCode", InstallResultMessage(result));
  if (result.kind == install_result_kind::kInstallerFailed) {
    record.emplace("exitCode", InstallerExitCodeName(result));
  }
  if (std::string last_error = SystemErrorText(result); !last_error.empty()) {
    record.emplace("lastError", std::move(last_error));
  }
  SendLogRecord(record);
}

// These are the common fields shared by SendLog and LogInstallResult. "pv" is read from the
// registry on every call, so a version written since the last record is picked up.
LogRecord CPeloraUpdateApp::MakeLogRecord() const {
  LogRecord record;
  record.emplace("projectName", "pelora_installer");
  record.emplace("projectVersion", RegReadString(UpdaterHive(), clients_key, values::kPv));
  record.emplace("logSource", "Pelora Updater");
  record.emplace("channel", LogChannelName(channel_switch));
  record.emplace("logType", "kesto2-app");
  record.emplace("host", LocalIpv4Address());
  record.emplace("arch", architecture);
  return record;
}

}  // namespace pelora::updater
