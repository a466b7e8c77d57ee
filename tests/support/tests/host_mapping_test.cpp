// The preset environments reach a local server through the machine's host
// mapping; the certificate is still checked against the preset's host.
#include "tests/support/internet_settings.h"
#include "tests/support/tests/signal_fixture.h"

namespace pelora::tests::testing {
namespace {

TEST_F(SignalTest, PresetEnvironmentReachesTheMappedServerAndItsCertificateIsChecked) {
  struct Case {
    const char* name;
    std::uint8_t env;
    std::vector<std::string> mapped;      // hosts sent to the server
    std::vector<std::string> cert_names;  // what its certificate names
    bool ok;
  } cases[] = {
      {"alpha", 0, {"signal-alpha.pelora.net"}, {"signal-alpha.pelora.net"}, true},
      {"stage, mapped in other case", 3, {"SIGNAL-STAGE.Pelora.NET"}, {"signal-stage.pelora.net"}, true},
      {"certificate for another host", 4, {"signal.pelora.net"}, {"localhost", "127.0.0.1"}, false},
      {"certificate for the loopback address", 4, {"signal.pelora.net"}, {"127.0.0.1"}, false},
  };
  const auto root = dir_ / "root";
  std::filesystem::create_directories(root);
  ::setenv("PELORA_PLATFORM_ROOT", root.c_str(), 1);
  for (const auto& c : cases) {
    SignalServer server(ca_.issue({.names = c.cert_names}));
    InternetSettings settings;
    settings.hosts = c.mapped;
    settings.port = server.port();
    write_internet_settings(root, settings);
    auto joined = rt_.run([&] {
      return OrvoClient::join("Ann", "u1", "token", "room", orvo::SignalEnv::preset(c.env), timings());
    });
    EXPECT_EQ(joined.has_value(), c.ok) << c.name;
    // The bytes reached the server; the certificate check refused it
    // before any upgrade request.
    if (!c.ok && !joined) {
      EXPECT_EQ(joined.error().kind(), orvo::OrvoError::Kind::ConnectFailed) << c.name;
      EXPECT_NE(joined.error().display().find("certificate"), std::string::npos)
          << c.name << ": " << joined.error().display();
      EXPECT_TRUE(server.upgrades().empty()) << c.name;
    }
  }
  ::unsetenv("PELORA_PLATFORM_ROOT");
}

}  // namespace
}  // namespace pelora::tests::testing
