// The service's copy of the channel table (its install modes) and the
// process-wide pointer to the selected row.
#pragma once

#include <array>
#include <cstdio>
#include <memory>
#include <span>
#include <string_view>

#include "pelora_update_contract/channel_facts.h"

namespace install_static {

struct InstallMode {
  std::string_view channel_switch;
  std::string_view app_guid;
  std::string_view service_name;
  std::string_view display_name;
  std::string_view daily_task;
  std::string_view logon_task;
  std::string_view store_dmtoken_key;
  // Set: the updater keys lie under HKEY_LOCAL_MACHINE; clear: HKEY_CURRENT_USER.
  bool system_level;
};

inline constexpr std::array<InstallMode, 4> kInstallModes = [] {
  std::array<InstallMode, 4> rows{};
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const auto& f = pelora::update_contract::kChannels[i];
    rows[i] = {f.channel_switch, f.app_guid,   f.service_name,      f.service_display_name,
               f.daily_task,     f.logon_task, f.store_dmtoken_key, f.system_level};
  }
  return rows;
}();

// The selected row, kept for the whole process.
class InstallDetails {
 public:
  explicit InstallDetails(const InstallMode& mode) : mode_(&mode) {}
  virtual ~InstallDetails() = default;
  InstallDetails(const InstallDetails&) = delete;
  InstallDetails& operator=(const InstallDetails&) = delete;

  const InstallMode& mode() const { return *mode_; }

  // The process's instance; Get() before Set() is a programming error.
  static const InstallDetails& Get();
  static void Set(std::unique_ptr<InstallDetails> details);

 private:
  const InstallMode* mode_;
};

// ASCII case folding, which is what comparing the service's switches and
// words without regard to case means.
bool EqualsIgnoringAsciiCase(std::string_view a, std::string_view b);

// The service's rule on its command line (args[0] is the program): with fewer
// than three arguments the stable row; otherwise the first row whose switch
// equals args[2] without regard to case. No match prints
// "Wrong install switch (%s)\n" to `out` and gives the stable row.
const InstallMode& SelectInstallMode(std::span<const std::string_view> args, std::FILE* out);

}  // namespace install_static
