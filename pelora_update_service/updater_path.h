// Where the updater lives: derived from the browser's launch command line
// and its installed version, both written by the browser's installer.
#pragma once

#include <string>
#include <string_view>

#include "pelora_update_service/install_modes.h"

namespace pelora::update_service {

// Buffer of each registry read, in characters.
inline constexpr std::size_t kUpdaterPathBufferChars = 1024;

// `InstallerSuccessLaunchCmdLine` without its first double quote, with the
// first "pelora.exe" + closing quote replaced by `pv` + "\pelora_update.exe".
// The empty text when either value is missing or has not the expected form;
// `problem` (may be null) then says why.
std::string GetUpdaterPath(const install_static::InstallMode& mode, std::string* problem);

// The same for the process's row.
std::string GetUpdaterPath();

// Four dot-separated decimal numbers.
bool IsVersionText(std::string_view text);

// True when the text holds no double or single quote and no control
// character, so that it can stand inside a quoted command-line argument.
bool IsQuotableText(std::string_view text);

}  // namespace pelora::update_service
