// The internet layer against the local HTTPS server: mapped host names, the
// test CA, and what each kind of broken server or certificate gives.
#include <gtest/gtest.h>

#include "platform/internet/internet.h"
#include "platform/process/testing/scoped_platform_root.h"
#include "tests/support/certificates.h"
#include "tests/support/internet_settings.h"
#include "tests/support/update_server.h"

namespace {

namespace inet = pelora::platform::internet;
using pelora::tests::TestCa;
using pelora::tests::UpdateServer;

// Every request names this host; use_server lists it in the settings with the test server's port,
// and each issued leaf certificate is checked against it.
constexpr std::string_view kHost = "check.pelora.test";

class Https : public ::testing::Test {
 protected:
  // The test CA's certificate is written once per test; use_server passes its path as ca_file only
  // when the test CA is to be trusted, and an empty path otherwise.
  void SetUp() override { ca_.write_certificate(root_.path() / "ca.pem"); }

  void use_server(const UpdateServer& server, bool trust_test_ca = true) {
    pelora::tests::write_internet_settings(root_.path(),
                                           {.ca_file = trust_test_ca ? root_.path() / "ca.pem" : "",
                                            .hosts = {std::string(kHost)},
                                            .port = server.port(),
                                            .receive_timeout = std::chrono::milliseconds(300)});
  }
  // A new session on every call, so each request reads the settings as use_server last wrote them.
  static inet::Session session() { return *inet::Session::open("pelora_update"); }
  static std::string url(std::string_view path) {
    return "https://" + std::string(kHost) + std::string(path);
  }

  pelora::platform::testing::ScopedPlatformRoot root_;
  TestCa ca_;
};

TEST_F(Https, PostReachesTheMappedHostWithTheTestCa) {
  UpdateServer server(ca_.issue({.names = {std::string(kHost)}}));
  server.set_check_answer({.body = "{\"message\":{}}"});
  use_server(server);
  // Port and secure keep their defaults, 443 and TLS; the settings send the connection to the
  // local server while the certificate is still checked for kHost.
  auto response = inet::send_request(
      session(), {.host = kHost,
                  .object = UpdateServer::kCheckPath,
                  .headers = "Content-Type: application/x-www-form-urlencoded\r\n",
                  .body = "clientid=&os=win"});
  ASSERT_TRUE(response) << response.error();
  EXPECT_EQ(response->read_to_end(1 << 20).value_or(""), "{\"message\":{}}");

  const auto requests = server.requests_to(UpdateServer::kCheckPath);
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].version, 10u);
  EXPECT_EQ(requests[0].header("Host"), std::string(kHost));
  EXPECT_EQ(requests[0].body, "clientid=&os=win");
}

TEST_F(Https, CertificateFaultsGiveTheirOwnCodes) {
  struct Case {
    const char* what;
    TestCa::LeafOptions leaf;
    bool trust_test_ca;
    inet::ErrorCode code;
  };
  const Case cases[] = {
      {"unknown CA", {.names = {std::string(kHost)}}, false, inet::error::kInvalidCa},
      {"other host", {.names = {"other.pelora.test"}}, true, inet::error::kCertCommonNameInvalid},
      {"expired",
       {.names = {std::string(kHost)}, .expired = true},
       true,
       inet::error::kCertDateInvalid},
  };
  for (const Case& c : cases) {
    // A new server and settings file for each case, written before session() opens the session
    // that reads them.
    UpdateServer server(ca_.issue(c.leaf));
    use_server(server, c.trust_test_ca);
    auto response = inet::open_url(session(), url("/f"));
    ASSERT_FALSE(response) << c.what;
    EXPECT_EQ(response.error(), c.code) << c.what;
    // No request reached the server, so each fault ended the transfer during the TLS handshake.
    EXPECT_TRUE(server.requests().empty()) << c.what;
  }
}

TEST_F(Https, BrokenDownloadsAndRepliesFailTheirReads) {
  UpdateServer server(ca_.issue({.names = {std::string(kHost)}}));
  use_server(server);
  const std::string content(8192, 'i');
  // Without a Content-Length the body ends when the server closes, which reads as success; /cut
  // and /stall announce 8192 bytes, then stop at 4096 or pause 3 s, past the 300 ms receive
  // timeout.
  server.serve_file("/whole", content, {.omit_length = true});
  server.serve_file("/cut", content, {.truncate_after = 4096});
  server.serve_file("/stall", content, {.stall_after = 100, .stall = std::chrono::seconds(3)});

  auto whole = inet::open_url(session(), url("/whole"));
  ASSERT_TRUE(whole);
  EXPECT_FALSE(whole->content_length_text());
  EXPECT_EQ(whole->read_to_end(1 << 20).value_or(""), content);

  for (const char* path : {"/cut", "/stall"}) {
    auto response = inet::open_url(session(), url(path));
    ASSERT_TRUE(response) << path;
    EXPECT_EQ(response->content_length_text(), "8192");
    EXPECT_FALSE(response->read_to_end(1 << 20)) << path;
  }

  // A server that closes without replying fails send_request itself, before any body is read.
  server.set_check_answer({.close_without_reply = true});
  auto dropped = inet::send_request(session(), {.host = kHost, .object = UpdateServer::kCheckPath});
  EXPECT_FALSE(dropped);
}

}  // namespace
