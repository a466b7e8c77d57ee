/*
 * Tests the channel lookup: a switch selects its row only by an exact, case-sensitive match.
 * Anything else, including no switch at all, falls back to the stable row.
 */
#include "pelora_update/channel.h"

#include <gtest/gtest.h>

#include <optional>

namespace {

using pelora::updater::SelectUpdaterChannel;

TEST(UpdaterChannel, SelectsRowsExactlyAndCaseSensitively) {
  struct Case {
    std::optional<std::string_view> second;
    std::string_view channel;
  };
  const Case cases[] = {
      {std::nullopt, "stable"},       // no channel switch
      {"--on-demand", "stable"},      // on-demand without a switch
      {"--chrome-stable", "stable"},  // not a switch of the table
      {"", "stable"},
      {"--chrome-beta", "beta"},
      {"--CHROME-BETA", "stable"},   // case matters to the updater
      {"--chrome-beta ", "stable"},  // so does length
      {"--chrome-dev", "dev"},
      {"--chrome-sxs", "canary"},
      {"--chrome-foo", "stable"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SelectUpdaterChannel(c.second).log_name, c.channel)
        << (c.second ? *c.second : "<none>");
  }
}

TEST(UpdaterChannel, RowCarriesItsOwnGuidAndHost) {
  // The dev switch must give row 2 of the contract table, with that row's own GUID, host and
  // switch text.
  const auto& dev = SelectUpdaterChannel("--chrome-dev");
  EXPECT_EQ(dev.app_guid, pelora::update_contract::kChannels[2].app_guid);
  EXPECT_EQ(dev.check_host, pelora::update_contract::kChannels[2].check_host);
  EXPECT_EQ(dev.channel_switch, "--chrome-dev");
}

}  // namespace
