// One updater run's world: a fresh elevated platform root, the local HTTPS
// server standing in for every update-check host and the log collector, and
// an application object on the chosen channel.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "pelora_update/app.h"
#include "pelora_update/log_record.h"
#include "platform/process/testing/scoped_platform_root.h"
#include "tests/support/certificates.h"
#include "tests/support/internet_settings.h"
#include "tests/support/update_server.h"

namespace pelora::updater::testing {

class UpdaterTest : public ::testing::Test {
 protected:
  // The order matters: elevate, write the CA certificate, issue one server certificate naming the
  // collector host and every channel's check host, then point those hosts at the server's port
  // with that CA file. After this, the app's HTTPS calls reach the local server.
  UpdaterTest() {
    platform::testing::ScopedPlatformRoot::BecomeElevated();
    ca_.write_certificate(root_.path() / "ca.pem");
    std::vector<std::string> hosts{std::string(LogCollectionHost())};
    for (const auto& row : kUpdaterChannels) hosts.emplace_back(row.check_host);
    server_ = std::make_unique<tests::UpdateServer>(ca_.issue({.names = hosts}));
    tests::write_internet_settings(root_.path(), {.ca_file = root_.path() / "ca.pem",
                                                  .hosts = hosts,
                                                  .port = server_->port(),
                                                  .receive_timeout = std::chrono::seconds(5)});
    UseChannel(update_contract::kStableRow);
  }

  // Replaces the app with a fresh object for the given row of kUpdaterChannels, so no state
  // carries over from the previous channel; each app runs on demand.
  void UseChannel(std::size_t row) {
    app_ = std::make_unique<CPeloraUpdateApp>();
    app_->SelectChannel(kUpdaterChannels[row]);
    app_->on_demand = true;
  }

  CPeloraUpdateApp& app() { return *app_; }
  tests::UpdateServer& server() { return *server_; }

  // root_ is declared first, so it is built before the CA, server and app and destroyed after
  // them.
  platform::testing::ScopedPlatformRoot root_;
  tests::TestCa ca_;
  std::unique_ptr<tests::UpdateServer> server_;
  std::unique_ptr<CPeloraUpdateApp> app_;
};

// Rows of kUpdaterChannels used beside kStableRow.
inline constexpr std::size_t kBetaRow = 1;
inline constexpr std::size_t kDevRow = 2;
inline constexpr std::size_t kCanaryRow = 3;

}  // namespace pelora::updater::testing
