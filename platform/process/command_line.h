// Windows command lines: one string that the started program splits into
// its arguments by the C runtime's rules.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace pelora::platform::process {

// The arguments of `command_line` as a Windows program sees them. The first
// argument ends at the next double quote when it starts with one, else at
// the first blank or tab, with no escapes. For the others: blanks and tabs
// separate outside quotes; 2n backslashes before a quote give n backslashes
// and the quote opens or closes quoting; 2n+1 give n backslashes and a
// literal quote; two quotes inside quoting give one literal quote; other
// backslashes are literal.
std::vector<std::string> SplitCommandLine(std::string_view command_line);

// The argument quoted so that SplitCommandLine gives it back unchanged
// (not for the first argument, which has no escapes).
std::string QuoteArgument(std::string_view argument);

// The variable through which StartProcess hands a program the command line
// it was started with, as GetCommandLine gives it on Windows.
inline constexpr const char* kCommandLineVariable = "PELORA_PROCESS_COMMAND_LINE";

// The process's own command line: the one it was started with when that
// still matches its arguments, else the arguments quoted back together.
std::string OwnCommandLine(int argc, const char* const* argv);

}  // namespace pelora::platform::process
