/*
 * Checks which install row SelectInstallMode picks from a command line and what it prints. The
 * tests also check that InstallDetails hands back that row. Select captures the printed text in a
 * memory stream, so each case checks the service name and the message together. The cases show the
 * switch is read only from the third argument and compared ignoring case. An unknown switch,
 * including "--chrome-stable", prints a message and falls back to the pusvcm row.
 */
#include "pelora_update_service/install_modes.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

using install_static::SelectInstallMode;

struct Selection {
  std::string service_name;
  std::string printed;
};

Selection Select(std::vector<std::string_view> args) {
  char* buffer = nullptr;
  std::size_t size = 0;
  std::FILE* out = open_memstream(&buffer, &size);
  const auto& mode = SelectInstallMode(args, out);
  // buffer and size hold the written text only after the stream is flushed or closed, so fclose
  // comes before they are read.
  std::fclose(out);
  // The text is built from size rather than relying on a terminator, and the buffer open_memstream
  // allocated is released with free.
  Selection s{std::string(mode.service_name), std::string(buffer, size)};
  std::free(buffer);
  return s;
}

TEST(InstallModes, SelectsRowsWithoutRegardToCase) {
  struct Case {
    std::vector<std::string_view> args;
    std::string_view service;
    std::string_view printed;
  };
  const Case cases[] = {
      {{"pusvc"}, "pusvcm", ""},
      {{"pusvc", "-install"}, "pusvcm", ""},  // fewer than three arguments
      {{"pusvc", "-install", ""}, "pusvcm", ""},
      {{"pusvc", "-install", "--chrome-beta"}, "pusvcmb", ""},
      {{"pusvc", "-install", "--CHROME-BETA"}, "pusvcmb", ""},  // case ignored
      {{"pusvc", "-uninstall", "--Chrome-Dev"}, "pusvcmd", ""},
      {{"pusvc", "-install", "--chrome-sxs", "extra"}, "pusvcmc", ""},
      {{"pusvc", "-install", "--chrome-foo"}, "pusvcm", "Wrong install switch (--chrome-foo)\n"},
      {{"pusvc", "-install", "--chrome-stable"},
       "pusvcm",
       "Wrong install switch (--chrome-stable)\n"},
  };
  for (const Case& c : cases) {
    Selection s = Select(c.args);
    EXPECT_EQ(s.service_name, c.service) << c.args.back();
    EXPECT_EQ(s.printed, c.printed) << c.args.back();
  }
}

TEST(InstallModes, DetailsPointAtTheSelectedRow) {
  const auto& beta =
      SelectInstallMode(std::vector<std::string_view>{"p", "-install", "--chrome-beta"}, stdout);
  install_static::InstallDetails::Set(std::make_unique<install_static::InstallDetails>(beta));
  const auto& mode = install_static::InstallDetails::Get().mode();
  EXPECT_EQ(mode.display_name, "Pelora Update Service Beta");
  EXPECT_EQ(mode.daily_task, "PeloraUpdateDB");
  EXPECT_EQ(mode.logon_task, "PeloraUpdateLB");
  EXPECT_EQ(mode.store_dmtoken_key, "SOFTWARE\\Ostrel\\PeloraUpdate\\Clients\\" +
                                        std::string(mode.app_guid) + "\\Commands\\store-dmtoken");
  // Clearing the details keeps the beta row from reaching later tests in the same process.
  install_static::InstallDetails::Set(nullptr);
}

}  // namespace
