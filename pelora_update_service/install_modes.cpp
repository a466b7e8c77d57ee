/*
 * Chooses the process's install mode from its command-line switch and keeps one process-wide
 * InstallDetails. Set must run before any Get.
 */
#include "pelora_update_service/install_modes.h"

#include <cassert>
#include <string>

namespace install_static {
namespace {

// The function-local static is created on first use. A later Set replaces and destroys the
// previous details.
std::unique_ptr<InstallDetails>& ProcessDetails() {
  static std::unique_ptr<InstallDetails> details;
  return details;
}

}  // namespace

// Only A-Z are folded; every other byte must match exactly.
bool EqualsIgnoringAsciiCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto fold = [](char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; };
    if (fold(a[i]) != fold(b[i])) return false;
  }
  return true;
}

const InstallDetails& InstallDetails::Get() {
  assert(ProcessDetails() && "InstallDetails::Set() was not called");
  return *ProcessDetails();
}

void InstallDetails::Set(std::unique_ptr<InstallDetails> details) {
  ProcessDetails() = std::move(details);
}

const InstallMode& SelectInstallMode(std::span<const std::string_view> args, std::FILE* out) {
  const InstallMode& stable = kInstallModes[pelora::update_contract::kStableRow];
  // The switch is the third argument; with fewer arguments, stable is used. An unknown switch is
  // printed to `out` and also falls back to stable, while "--Chrome-Dev" matches "--chrome-dev".
  if (args.size() < 3) return stable;
  const std::string_view wanted = args[2];
  for (const InstallMode& mode : kInstallModes) {
    if (EqualsIgnoringAsciiCase(wanted, mode.channel_switch)) return mode;
  }
  const std::string text(wanted);
  std::fprintf(out, "Wrong install switch (%s)\n", text.c_str());
  return stable;
}

}  // namespace install_static
