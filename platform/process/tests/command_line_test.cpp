/*
 * Checks SplitCommandLine against the Windows C runtime splitting rules. It also checks that
 * QuoteArgument output splits back to the same arguments, and that OwnCommandLine prefers
 * kCommandLineVariable only while that variable splits to the process's own argv.
 */
#include "platform/process/command_line.h"

#include <gtest/gtest.h>
#include <stdlib.h>

namespace pelora::platform::process {
namespace {

using Args = std::vector<std::string>;

// Each case gives a line and its expected arguments. The C++ escapes double the backslashes:
// "a\\\\\\b" in source is a\\\b.
TEST(CommandLine, SplitsByTheWindowsRules) {
  struct Case {
    std::string_view line;
    Args args;
  };
  // Backslashes are literal unless a quote follows. 2n backslashes before a quote give n
  // backslashes and the quote toggles quoting; 2n+1 give n backslashes and a literal quote. So
  // a\\\"b gives a\"b, a\\\\"b c" gives a\\b c, and "" inside quotes gives one quote.
  const Case cases[] = {
      {"", {}},
      {"prog", {"prog"}},
      {"prog \"a b c\" d e", {"prog", "a b c", "d", "e"}},
      {"prog \"ab\\\"c\" \"\\\\\" d", {"prog", "ab\"c", "\\", "d"}},
      {"prog a\\\\\\b d\"e f\"g h", {"prog", "a\\\\\\b", "de fg", "h"}},
      {"prog a\\\\\\\"b c d", {"prog", "a\\\"b", "c", "d"}},
      {"prog a\\\\\\\\\"b c\" d e", {"prog", "a\\\\b c", "d", "e"}},
      {"prog \"a\"\"b\"", {"prog", "a\"b"}},
      {"prog  \t x  ", {"prog", "x"}},
      {"prog \"\"", {"prog", ""}},
      // The program name has no escapes: it ends at its closing quote.
      {"\"C:\\Program Files\\A\\\" x", {"C:\\Program Files\\A\\", "x"}},
      {"\"D:\\My Apps\\1.2.3.4\\pelora_update.exe\" MARK --chrome-dev --on-demand",
       {"D:\\My Apps\\1.2.3.4\\pelora_update.exe", "MARK", "--chrome-dev", "--on-demand"}},
      {"schtasks.exe /create /TR \"'C:\\a b\\pelora_update.exe' MARK --chrome-beta\" /TN T",
       {"schtasks.exe", "/create", "/TR", "'C:\\a b\\pelora_update.exe' MARK --chrome-beta", "/TN",
        "T"}},
  };
  for (const Case& c : cases) EXPECT_EQ(SplitCommandLine(c.line), c.args) << c.line;
}

TEST(CommandLine, QuotedArgumentsComeBackUnchanged) {
  // The values cover an empty string, blanks, tabs, embedded quotes and trailing backslashes,
  // which need doubling before a closing quote.
  const Args tricky{"plain", "", "a b", "a\"b", "end\\", "a\\\"b", "\\\\", "tab\there", "x\\ y\\"};
  std::string line = "prog";
  for (const auto& a : tricky) line += " " + QuoteArgument(a);
  Args expected{"prog"};
  expected.insert(expected.end(), tricky.begin(), tricky.end());
  EXPECT_EQ(SplitCommandLine(line), expected);
}

}  // namespace
}  // namespace pelora::platform::process

namespace pelora::platform::process {
namespace {

TEST(CommandLine, OwnCommandLineIsTheOneGivenWhileItMatches) {
  const char* argv[] = {"C:\\My Apps\\p.exe", "/TR", "'x' y"};
  // Cleared so the result does not depend on the environment the test runner inherited.
  unsetenv(kCommandLineVariable);
  // Without the variable, the line is rebuilt from argv, quoting only arguments that need it.
  EXPECT_EQ(OwnCommandLine(3, argv), "\"C:\\My Apps\\p.exe\" /TR \"'x' y\"");
  setenv(kCommandLineVariable, "\"C:\\My Apps\\p.exe\"   /TR   \"'x' \"y", 1);
  // This line splits to the same three arguments, so it is returned verbatim, extra blanks and
  // quote placement included.
  EXPECT_EQ(OwnCommandLine(3, argv), "\"C:\\My Apps\\p.exe\"   /TR   \"'x' \"y");
  setenv(kCommandLineVariable, "other.exe /TR", 1);  // inherited from a parent
  // A line that splits differently from argv is ignored and the line is rebuilt.
  EXPECT_EQ(OwnCommandLine(3, argv), "\"C:\\My Apps\\p.exe\" /TR \"'x' y\"");
  unsetenv(kCommandLineVariable);
}

}  // namespace
}  // namespace pelora::platform::process
