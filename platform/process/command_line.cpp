/*
 * Converts between a Windows command line and its argument list. SplitCommandLine parses a line by
 * the C runtime's rules, and QuoteArgument quotes one argument so that SplitCommandLine gives it
 * back unchanged. OwnCommandLine rebuilds the process's own line from argv, preferring the line
 * handed over in kCommandLineVariable when that line splits back to the same arguments.
 */
#include "platform/process/command_line.h"

#include <cstdlib>

namespace pelora::platform::process {
namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

}  // namespace

std::vector<std::string> SplitCommandLine(std::string_view line) {
  std::vector<std::string> args;
  std::size_t i = 0;
  // The program name: no escapes.
  std::string first;
  // A quoted program name runs to the next quote, or to the end of the line when no quote follows;
  // backslashes in it are kept as they are.
  if (i < line.size() && line[i] == '"') {
    const std::size_t end = line.find('"', i + 1);
    first = std::string(line.substr(i + 1, end == std::string_view::npos ? end : end - i - 1));
    i = end == std::string_view::npos ? line.size() : end + 1;
  }
  while (i < line.size() && !IsBlank(line[i])) first.push_back(line[i++]);
  // Only an empty line gives no arguments; a line of blanks still yields one empty program name.
  if (line.empty()) return args;
  args.push_back(std::move(first));

  while (true) {
    while (i < line.size() && IsBlank(line[i])) ++i;
    if (i >= line.size()) break;
    std::string arg;
    bool quoted = false;
    while (i < line.size() && (quoted || !IsBlank(line[i]))) {
      if (line[i] == '\\') {
        std::size_t n = 0;
        while (i < line.size() && line[i] == '\\') ++n, ++i;
        // Three backslashes before a quote give one backslash and a literal quote; four give two
        // backslashes, and the quote is left to toggle quoting on the next pass.
        if (i < line.size() && line[i] == '"') {
          arg.append(n / 2, '\\');
          if (n % 2 == 1) {
            arg.push_back('"');
            ++i;
          }
        } else {
          arg.append(n, '\\');
        }
      } else if (line[i] == '"') {
        if (quoted && i + 1 < line.size() && line[i + 1] == '"') {
          arg.push_back('"');
          i += 2;
        } else {
          quoted = !quoted;
          ++i;
        }
      } else {
        arg.push_back(line[i++]);
      }
    }
    args.push_back(std::move(arg));
  }
  return args;
}

std::string QuoteArgument(std::string_view argument) {
  // An empty argument is quoted too, as "", so it is not lost between blanks.
  if (!argument.empty() && argument.find_first_of(" \t\"") == std::string_view::npos) {
    return std::string(argument);
  }
  std::string out = "\"";
  std::size_t backslashes = 0;
  for (const char c : argument) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    if (c == '"') {
      out.append(backslashes * 2 + 1, '\\');
    } else {
      out.append(backslashes, '\\');
    }
    backslashes = 0;
    out.push_back(c);
  }
  out.append(backslashes * 2, '\\');
  out.push_back('"');
  return out;
}

std::string OwnCommandLine(int argc, const char* const* argv) {
  std::vector<std::string> args(argv, argv + argc);
  if (const char* given = std::getenv(kCommandLineVariable)) {
    // The handed-over line is used only when it splits back to exactly argv, so a line that
    // doesn't match this process is ignored.
    if (SplitCommandLine(given) == args) return given;
  }
  std::string line;
  for (int i = 0; i < argc; ++i) {
    if (i > 0) {
      line += ' ' + QuoteArgument(args[i]);
    } else if (args[0].find_first_of(" \t") != std::string::npos) {
      line += '"' + args[0] + '"';  // the program name has no escapes
    } else {
      line += args[0];
    }
  }
  return line;
}

}  // namespace pelora::platform::process
