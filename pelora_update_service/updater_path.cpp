/*
 * Derives the updater's path from two registry values for the row: the launch command line in
 * ClientState and the version pv in Clients. Both are read from the row's hive with a length
 * bound. The browser's quoted "pelora.exe" path becomes "<pv>\pelora_update.exe". Each failing
 * value sets a text in problem, when one is given, and returns an empty string. The no-argument
 * form uses the row in InstallDetails and drops the problem, so InstallDetails::Set must have been
 * called first.
 */
#include "pelora_update_service/updater_path.h"

#include <optional>

#include "pelora_update_contract/registry_layout.h"
#include "pelora_update_service/registry_read.h"

namespace pelora::update_service {
namespace {

namespace contract = pelora::update_contract;

// The closing quote is part of the name, so the name must end the quoted path.
constexpr std::string_view kBrowserExe = "pelora.exe\"";
constexpr std::string_view kUpdaterExe = "\\pelora_update.exe";

std::string Refuse(std::string* problem, std::string text) {
  if (problem) *problem = std::move(text);
  return {};
}

}  // namespace

// Splits on dots; each part must be non-empty digits, and exactly four parts are needed.
// "120.0.6099.109" counts 4, "1..3.4" stops at the empty second part, and "" fails at once.
bool IsVersionText(std::string_view text) {
  int numbers = 0;
  while (true) {
    const std::size_t dot = text.find('.');
    const std::string_view part = text.substr(0, dot);
    if (part.empty() || part.find_first_not_of("0123456789") != std::string_view::npos)
      return false;
    ++numbers;
    if (dot == std::string_view::npos) break;
    text.remove_prefix(dot + 1);
  }
  return numbers == 4;
}

bool IsQuotableText(std::string_view text) {
  for (const char c : text) {
    const auto u = static_cast<unsigned char>(c);
    // Both quote kinds, control characters and DEL are refused; the scheduled-task command seen in
    // the tests wraps this path in single quotes inside double quotes.
    if (c == '"' || c == '\'' || u < 0x20 || u == 0x7F) return false;
  }
  return true;
}

std::string GetUpdaterPath(const install_static::InstallMode& mode, std::string* problem) {
  const reg::Hive hive = RowHive(mode.system_level);
  const std::string state_key = contract::updater_key(contract::kServiceUpdaterRoot,
                                                      contract::kClientStateSubkey, mode.app_guid);
  const std::string clients_key =
      contract::updater_key(contract::kServiceUpdaterRoot, contract::kClientsSubkey, mode.app_guid);
  bool too_long = false;
  const auto launch =
      ReadBoundedString(hive, state_key, contract::values::kInstallerSuccessLaunchCmdLine,
                        kUpdaterPathBufferChars, too_long);
  // An empty value counts as missing; too_long, set by the read, tells the two apart.
  if (!launch || launch->empty()) {
    return Refuse(problem, too_long ? "InstallerSuccessLaunchCmdLine is too long"
                                    : "InstallerSuccessLaunchCmdLine is missing");
  }
  const auto pv = ReadBoundedString(hive, clients_key, contract::values::kPv,
                                    kUpdaterPathBufferChars, too_long);
  // too_long is reused for the pv read. A pv that was read but is malformed is reported as the
  // wrong form whatever its length.
  if (!pv || !IsVersionText(*pv)) {
    return Refuse(problem, pv ? "pv is not a version of four numbers"
                              : (too_long ? "pv is too long" : "pv is missing"));
  }
  std::string path = *launch;
  // Only the first quote is removed; any later quote inside the folder stays and is refused by
  // IsQuotableText.
  const std::size_t quote = path.find('"');
  if (quote == std::string::npos) {
    return Refuse(problem, "InstallerSuccessLaunchCmdLine is not a quoted path");
  }
  path.erase(quote, 1);
  const std::size_t exe = path.find(kBrowserExe);
  if (exe == std::string::npos) {
    return Refuse(problem, "InstallerSuccessLaunchCmdLine does not name pelora.exe");
  }
  path.replace(exe, kBrowserExe.size(), *pv + std::string(kUpdaterExe));
  // The updater takes the launch marker as its first argument, so arguments
  // after the browser's name cannot be carried over.
  if (path.find_first_not_of(' ', exe + pv->size() + kUpdaterExe.size()) != std::string::npos) {
    return Refuse(problem, "InstallerSuccessLaunchCmdLine has arguments after pelora.exe");
  }
  path.resize(exe + pv->size() + kUpdaterExe.size());
  if (!IsQuotableText(path)) {
    return Refuse(problem, "InstallerSuccessLaunchCmdLine holds a quote or a control character");
  }
  return path;
}

std::string GetUpdaterPath() {
  return GetUpdaterPath(install_static::InstallDetails::Get().mode(), nullptr);
}

}  // namespace pelora::update_service
