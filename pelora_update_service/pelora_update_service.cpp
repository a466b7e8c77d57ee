/*
 * Runs one job per service start. OnStart strips the mark character from the start arguments into
 * command_, user_subkey_ and value_name_, then gives RunJob to a detached thread through a heap
 * ServiceWorkItem that ServiceWorkItemProc frees. RunJob stores a DM token or starts the updater,
 * waits, sets stop_event_ and asks the service manager to stop the service. OnStop blocks on that
 * event, so a stop completes only once the job has set it. IsUserHiveSubkey, IsTokenText and
 * HasControlCharacter check everything StoreDmToken takes from its arguments and the registry.
 */
#include "pelora_update_service/pelora_update_service.h"

#include <charconv>
#include <cstdlib>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "pelora_update_contract/channel_facts.h"
#include "pelora_update_contract/registry_layout.h"
#include "pelora_update_service/install_modes.h"
#include "pelora_update_service/registry_read.h"
#include "pelora_update_service/run_command_line.h"
#include "pelora_update_service/service_installer.h"
#include "pelora_update_service/updater_path.h"
#include "platform/registry/reg_sz.h"

namespace pelora::update_service {
namespace {

namespace contract = pelora::update_contract;

// The wait is read from the environment when its text starts with a decimal number. "150" and
// "150ms" both give 150 ms, because from_chars stops at the first non-digit. "abc", "-5" or an
// unset variable give kJobWait.
std::chrono::milliseconds JobWait() {
  if (const char* text = std::getenv(kJobWaitVariable)) {
    unsigned ms = 0;
    const std::string_view view(text);
    if (std::from_chars(view.data(), view.data() + view.size(), ms).ec == std::errc()) {
      return std::chrono::milliseconds(ms);
    }
  }
  return kJobWait;
}

// A start argument without its mark character; an empty argument has none
// to drop.
std::string WithoutMark(const char* argument) {
  // An empty argument throws std::invalid_argument. ServiceMain's catch-all turns that into
  // "Service failed to start." and a stopped status.
  const std::string_view text(argument);
  if (text.empty()) throw std::invalid_argument("empty start argument");
  return std::string(text.substr(1));
}

bool HasControlCharacter(std::string_view text) {
  for (const char c : text) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return true;
  }
  return false;
}

}  // namespace

// Example: "S-1-5-21-11-22\\Software\\X" passes. The part before the first backslash is longer
// than the prefix, matches it with "s" folded to "S", and splits at dashes into "11" and "22",
// both all digits. "S-1-5-21-11-" fails on its empty last number, and a leading backslash leaves
// an empty SID.
bool IsUserHiveSubkey(std::string_view subkey) {
  const std::string_view sid = subkey.substr(0, subkey.find('\\'));
  constexpr std::string_view kUserSidPrefix = "S-1-5-21-";
  if (sid.size() <= kUserSidPrefix.size()) return false;
  for (std::size_t i = 0; i < kUserSidPrefix.size(); ++i) {
    const char c = i == 0 ? static_cast<char>(sid[0] & ~0x20) : sid[i];  // "s" or "S"
    if (c != kUserSidPrefix[i]) return false;
  }
  std::string_view numbers = sid.substr(kUserSidPrefix.size());
  while (true) {
    const std::size_t dash = numbers.find('-');
    const std::string_view number = numbers.substr(0, dash);
    if (number.empty() || number.find_first_not_of("0123456789") != std::string_view::npos) {
      return false;
    }
    if (dash == std::string_view::npos) break;
    numbers.remove_prefix(dash + 1);
  }
  // No empty component anywhere: no doubled, leading or trailing backslash.
  if (subkey.find("\\\\") != std::string_view::npos || subkey.ends_with('\\')) return false;
  return !HasControlCharacter(subkey);
}

bool IsTokenText(std::string_view token) {
  for (const char c : token) {
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                    c == '-' || c == '_' || c == '.' || c == '+' || c == '/' || c == '=';
    if (!ok) return false;
  }
  return true;
}

CPeloraUpdateService::CPeloraUpdateService(std::string_view service_name,
                                           std::unique_ptr<ManualResetEvent> stop_event)
    : CServiceBase(service_name, sm::SERVICE_WIN32_OWN_PROCESS, sm::SERVICE_START_PENDING,
                   sm::SERVICE_ACCEPT_STOP | sm::SERVICE_ACCEPT_SHUTDOWN),
      stop_event_(std::move(stop_event)) {}

// Four arguments fill all three fields and two fill only the command. Any other count leaves
// command_ empty, which RunJob treats as a plain updater run.
void CPeloraUpdateService::OnStart(std::uint32_t argc, char** argv) {
  if (argc == 4) {
    command_ = WithoutMark(argv[1]);
    user_subkey_ = WithoutMark(argv[2]);
    value_name_ = WithoutMark(argv[3]);
  } else if (argc == 2) {
    command_ = WithoutMark(argv[1]);
  }
  // ServiceWorkItemProc owns the item once the thread starts. If the thread cannot be created, the
  // item is freed here and the thrown code makes ServiceMain report SERVICE_STOPPED with
  // ERROR_NOT_ENOUGH_MEMORY.
  auto* item = new ServiceWorkItem{&CPeloraUpdateService::RunJob, this};
  try {
    // A long-running item of the process's pool.
    std::thread(ServiceWorkItemProc, item).detach();
  } catch (const std::system_error&) {
    delete item;
    throw static_cast<std::uint32_t>(sm::ERROR_NOT_ENOUGH_MEMORY);
  }
}

void CPeloraUpdateService::OnStop() { stop_event_->Wait(); }

std::uint32_t ServiceWorkItemProc(ServiceWorkItem* item) {
  (item->service->*item->operation)();
  delete item;
  return 0;
}

void CPeloraUpdateService::RunJob() {
  const install_static::InstallMode& mode = install_static::InstallDetails::Get().mode();
  if (command_ == "storeDmToken") {
    StoreDmToken();
  } else {
    std::string problem;
    const std::string path = GetUpdaterPath(mode, &problem);
    if (path.empty()) {
      WriteEventLogEntry("No updater started: " + problem);
    } else {
      std::string command_line = "\"" + path + "\" " + std::string(contract::kUpdaterLaunchMarker);
      if (!mode.channel_switch.empty()) command_line += " " + std::string(mode.channel_switch);
      if (command_ == "checkUpdateOnDemand") command_line += " --on-demand";
      if (!RunCommandLine(command_line, false)) {
        WriteEventLogEntry("No updater started: the command line is too long or cannot run");
      }
    }
  }
  // The event is set before the stop request, so the OnStop that handles that request returns at
  // once.
  std::this_thread::sleep_for(JobWait());
  stop_event_->Set();
  RequestServiceStop(mode.service_name);
}

void CPeloraUpdateService::StoreDmToken() {
  const install_static::InstallMode& mode = install_static::InstallDetails::Get().mode();
  // Whoever may start the service names this key; only a user's own hive is
  // a place to read a token from.
  if (!IsUserHiveSubkey(user_subkey_)) {
    WriteEventLogEntry("storeDmToken refused: the user subkey is not under a user's SID");
    return;
  }
  if (value_name_.empty() || value_name_.size() > reg::kMaxValueNameLength ||
      HasControlCharacter(value_name_)) {
    WriteEventLogEntry("storeDmToken refused: the value name is empty or malformed");
    return;
  }
  // The token is read from the user's branch under HKEY_USERS, with KEY_WOW64_64KEY added to the
  // query access.
  const std::string token =
      ReadRegistryString(reg::Hive::kUsers, user_subkey_, value_name_, reg::KEY_WOW64_64KEY);
  if (token.empty()) {
    WriteEventLogEntry("storeDmToken refused: no token");
    return;
  }
  // The allowed set has no blank and no quote, so the token stays a single word where it replaces
  // %1.
  if (!IsTokenText(token)) {
    WriteEventLogEntry("storeDmToken refused: the token has characters outside its form");
    return;
  }
  const std::string command_line = ReadRegistryString(
      RowHive(mode.system_level), mode.store_dmtoken_key, contract::values::kCommandLine, 0);
  if (command_line.empty() || HasControlCharacter(command_line)) {
    WriteEventLogEntry("storeDmToken refused: CommandLine is missing or malformed");
    return;
  }
  // Only the first "%1" is replaced. A CommandLine of tool.exe --token=%1 with token abc runs
  // tool.exe --token=abc, provided the result stays under the RunCommandLine length limit.
  const std::size_t placeholder = command_line.find("%1");
  if (placeholder == std::string::npos) {
    WriteEventLogEntry("storeDmToken refused: CommandLine has no %1");
    return;
  }
  std::string to_run = command_line;
  to_run.replace(placeholder, 2, token);
  if (!RunCommandLine(to_run, false)) {
    WriteEventLogEntry("storeDmToken refused: the command line is too long or cannot run");
  }
}

}  // namespace pelora::update_service
