/*
 * Checks the shared channel table against the rules the updater and the service rely on. Every
 * GUID must be in upper-case registry form and every row system-level, and the launch marker must
 * keep its 28 characters. No identifying column may repeat across channels once case is folded, as
 * the registry would fold it. Key paths must follow the registry layout, and the stable and canary
 * rows must stay at their fixed positions.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "pelora_update_contract/channel_facts.h"
#include "pelora_update_contract/registry_layout.h"

namespace {

using pelora::update_contract::ChannelFacts;
using pelora::update_contract::kChannels;
namespace contract = pelora::update_contract;

// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" with upper-case hexadecimal digits.
bool IsRegistryGuid(std::string_view text) {
  if (text.size() != contract::kGuidTextLength) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    // Positions 0 and 37 hold the braces, and 9, 14, 19 and 24 the hyphens. The rest must be 0-9
    // or A-F, so lower-case hex fails.
    const bool ok = i == 0                                   ? c == '{'
                    : i == text.size() - 1                   ? c == '}'
                    : (i == 9 || i == 14 || i == 19 || i == 24) ? c == '-'
                    : (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F');
    if (!ok) return false;
  }
  return true;
}

TEST(ChannelFacts, GuidsAreRegistryFormAndLaunchMarkerHas28Characters) {
  // The lower-case digits in this literal prove the check rejects them, so the loop below is a
  // real test.
  EXPECT_FALSE(IsRegistryGuid("{57311ab9-EBCF-48E0-B67A-E7C1659C24F7}"));
  for (const ChannelFacts& row : kChannels) {
    EXPECT_TRUE(IsRegistryGuid(row.app_guid)) << row.app_guid;
    EXPECT_TRUE(row.system_level);
  }
  EXPECT_EQ(contract::kUpdaterLaunchMarker.size(), 28u);
}

// No column that names a key, a service, a task, a host or a switch is shared
// by two channels, so one channel's state is never read by another.
TEST(ChannelFacts, NoTwoChannelsShareAKey) {
  using Column = std::string (*)(const ChannelFacts&);
  // Each entry pairs a label for the failure message with a capture-less lambda, which converts to
  // the plain function pointer `Column`.
  const std::pair<const char*, Column> columns[] = {
      {"switch", [](const ChannelFacts& r) { return std::string(r.channel_switch); }},
      {"log name", [](const ChannelFacts& r) { return std::string(r.log_name); }},
      {"guid", [](const ChannelFacts& r) { return std::string(r.app_guid); }},
      {"host", [](const ChannelFacts& r) { return std::string(r.check_host); }},
      {"service", [](const ChannelFacts& r) { return std::string(r.service_name); }},
      {"display", [](const ChannelFacts& r) { return std::string(r.service_display_name); }},
      {"daily task", [](const ChannelFacts& r) { return std::string(r.daily_task); }},
      {"logon task", [](const ChannelFacts& r) { return std::string(r.logon_task); }},
      {"dmtoken key", [](const ChannelFacts& r) { return std::string(r.store_dmtoken_key); }},
      {"Clients key",
       [](const ChannelFacts& r) {
         // The Clients key path is built the way the updater builds it, not taken from the table.
         return contract::updater_key(contract::kUpdaterRoot, contract::kClientsSubkey, r.app_guid);
       }},
  };
  for (const auto& [name, column] : columns) {
    std::set<std::string> seen;
    for (const ChannelFacts& row : kChannels) {
      // Registry names compare without regard to case: compare folded.
      std::string value = column(row);
      // The cast to unsigned char keeps tolower defined for bytes above 127.
      for (char& c : value) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      // insert() reports false when the folded value is already present, which names the shared
      // column.
      EXPECT_TRUE(seen.insert(value).second) << name << " shared: " << value;
    }
  }
  // Task names of one channel never collide with the other kind of another.
  std::set<std::string_view> tasks;
  // Daily and logon names share one set, so a daily name equal to any logon name also fails. These
  // compare exactly, without folding.
  for (const ChannelFacts& row : kChannels) {
    EXPECT_TRUE(tasks.insert(row.daily_task).second);
    EXPECT_TRUE(tasks.insert(row.logon_task).second);
  }
}

TEST(ChannelFacts, KeyPathsFollowTheLayout) {
  // Row 2 is dev by the table's order.
  const ChannelFacts& dev = kChannels[2];
  EXPECT_EQ(contract::updater_key(contract::kUpdaterRoot, contract::kClientStateSubkey, dev.app_guid),
            "Software\\Ostrel\\PeloraUpdate\\ClientState\\" + std::string(dev.app_guid));
  // This key uses the service's "SOFTWARE" root, while the ClientState path above uses the
  // updater's "Software".
  EXPECT_EQ(dev.store_dmtoken_key, "SOFTWARE\\Ostrel\\PeloraUpdate\\Clients\\" +
                                       std::string(dev.app_guid) + "\\Commands\\store-dmtoken");
  // These pin the row order: the default stable row is first and canary is last.
  EXPECT_EQ(kChannels[0].channel_switch, "");
  EXPECT_EQ(kChannels[3].service_name, "pusvcmc");
}

}  // namespace
