/*
 * Tests the internet layer against plain-HTTP loopback servers run inside the test process: URL
 * splitting and settings parsing on their own, then requests, piecewise reads, redirects, file
 * URLs, cancellation, body limits, proxies and refused connections. RawServer handles each
 * accepted connection on one background thread with a reply from the test's handler and records
 * the last request it read. The Internet fixture gives each test its own platform root and writes
 * the settings file there before any session is opened, because a session reads the settings when
 * it opens.
 */
#include "platform/internet/internet.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/internet/settings.h"
#include "platform/process/testing/scoped_platform_root.h"

namespace {

namespace inet = pelora::platform::internet;
namespace fs = std::filesystem;

// A plain-HTTP loopback server that answers each connection with what the
// test's handler returns, written in the given pieces with an optional pause.
class RawServer {
 public:
  // Pieces go out in order, one send call each, so a reply can arrive split across network reads;
  // with no pieces the connection is closed unanswered.
  struct Reply {
    std::vector<std::string> pieces;
    // Only the last piece waits, so a one-piece reply is delayed before its only piece.
    std::chrono::milliseconds pause{0};  // before the last piece
  };
  using Handler = std::function<Reply(const std::string& request)>;

  // The address has port 0, so the kernel picks a free loopback port, and getsockname reads it
  // back into port_.
  explicit RawServer(Handler handler) : handler_(std::move(handler)) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(fd_, 8);
    socklen_t len = sizeof addr;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    // The thread starts last, after fd_ and port_ are set, since serve uses both.
    thread_ = std::thread([this] { serve(); });
  }
  // shutdown and close make the accept blocked in serve fail so the loop returns; stop_ ends it
  // when it is between connections. A connection still being answered delays join until its reply
  // is sent.
  ~RawServer() {
    stop_ = true;
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    thread_.join();
  }
  std::uint16_t port() const { return port_; }
  // Copied under the mutex because serve writes it from the server thread; empty until a
  // connection has been read.
  std::string last_request() {
    std::lock_guard lock(mutex_);
    return last_request_;
  }

 private:
  // Connections are served one at a time: the next accept waits until the current reply is sent
  // and its socket closed.
  void serve() {
    while (!stop_) {
      const int client = ::accept(fd_, nullptr, nullptr);
      if (client < 0) return;
      std::string request;
      char buf[4096];
      // Headers, then as much body as Content-Length announces.
      for (;;) {
        // Reading stops once the headers and the announced body are in: headers ending at offset
        // 100 with "Content-Length: 9" need 100 + 4 + 9 = 113 bytes. The search is case-sensitive,
        // and without the header the length is 0.
        const auto end = request.find("\r\n\r\n");
        if (end != std::string::npos) {
          std::size_t length = 0;
          if (const auto at = request.find("Content-Length: "); at != std::string::npos) {
            // 16 is the length of "Content-Length: "; stoul stops at the following "\r".
            length = std::stoul(request.substr(at + 16));
          }
          if (request.size() >= end + 4 + length) break;
        }
        const auto n = ::recv(client, buf, sizeof buf, 0);
        // A peer that closes or an error ends reading, and whatever arrived, possibly nothing, is
        // still recorded and passed to the handler.
        if (n <= 0) break;
        request.append(buf, static_cast<std::size_t>(n));
      }
      {
        std::lock_guard lock(mutex_);
        // Recorded before the handler runs, so by the time the client has its reply the request is
        // visible to last_request.
        last_request_ = request;
      }
      const Reply reply = handler_(request);
      for (std::size_t i = 0; i < reply.pieces.size(); ++i) {
        if (i + 1 == reply.pieces.size()) std::this_thread::sleep_for(reply.pause);
        ::send(client, reply.pieces[i].data(), reply.pieces[i].size(), MSG_NOSIGNAL);
      }
      ::close(client);
    }
  }

  Handler handler_;
  int fd_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::string last_request_;
  std::thread thread_;
};

// Announces the exact body length, so ok("{\"a\":1}") sends "Content-Length: 7".
std::string ok(std::string_view body) {
  return "HTTP/1.0 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" +
         std::string(body);
}

// Each test gets its own platform root with its own settings file.
class Internet : public ::testing::Test {
 protected:
  // A read that stalls gives up after two seconds instead of the 60000 ms default.
  void SetUp() override { write_settings("receive-timeout-ms 2000\n"); }
  void write_settings(const std::string& text) {
    // The whole file is replaced, so a later call drops earlier settings, including this receive
    // timeout.
    std::ofstream(root_.path() / inet::kSettingsFileName) << text;
  }
  // Opened after the settings are written, so the session carries the file as it stands at that
  // moment.
  inet::Session session(std::string_view agent = "pelora_update") {
    auto s = inet::Session::open(agent);
    EXPECT_TRUE(s.has_value());
    return std::move(*s);
  }
  pelora::platform::testing::ScopedPlatformRoot root_;
};

TEST(InternetUrl, SplitsLikeTheUpdaterExpects) {
  struct Case {
    std::string_view url;
    std::string_view service, host, object;
    std::uint16_t port;
  };
  // No port gives the scheme's default, no path gives "/", the query stays in the object, and the
  // scheme is lowered and IPv6 brackets dropped.
  const Case cases[] = {
      {"https://update.example/version/update/check_update", "https", "update.example",
       "/version/update/check_update", 443},
      {"http://h.example:8080", "http", "h.example", "/", 8080},
      {"https://h.example/a/b?x=1&y=2", "https", "h.example", "/a/b?x=1&y=2", 443},
      {"HTTPS://[::1]:9/p", "https", "::1", "/p", 9},
  };
  for (const Case& c : cases) {
    const auto parts = inet::parse_url(c.url);
    ASSERT_TRUE(parts) << c.url;
    EXPECT_EQ(parts->service, c.service) << c.url;
    EXPECT_EQ(parts->host, c.host) << c.url;
    EXPECT_EQ(parts->object, c.object) << c.url;
    EXPECT_EQ(parts->port, c.port) << c.url;
  }
  // 99999 does not fit the 16-bit port.
  for (std::string_view bad : {"", "not a url", "https://", "https://h:99999/"}) {
    EXPECT_FALSE(inet::parse_url(bad)) << bad;
  }
}

TEST(InternetSettings, ParsesEachSettingAndSkipsTheRest) {
  // "connect broken" lacks an address, "-3" is not positive and "verify off" is an unknown key, so
  // two entries are kept and the connect timeout stays at its default.
  const auto s = inet::Settings::parse(
      "# test\nca-file /tmp/ca.pem\nconnect a.example 127.0.0.1:4443\n"
      "connect b.example [::1]:5\nconnect broken\nreceive-timeout-ms 250\n"
      "connect-timeout-ms -3\nverify off\n");
  EXPECT_EQ(s.ca_file, "/tmp/ca.pem");
  ASSERT_EQ(s.connect_to.size(), 2u);
  EXPECT_EQ(s.connect_to[0].host, "a.example");
  EXPECT_EQ(s.connect_to[0].address, "127.0.0.1");
  EXPECT_EQ(s.connect_to[0].port, "4443");
  EXPECT_EQ(s.connect_to[1].address, "::1");
  EXPECT_EQ(s.receive_timeout, std::chrono::milliseconds(250));
  EXPECT_EQ(s.connect_timeout, std::chrono::milliseconds(60000));
}

TEST_F(Internet, PostSendsHeadersAndBodyExactlyAndReadsTheReply) {
  RawServer server([](const std::string&) { return RawServer::Reply{{ok("{\"a\":1}")}}; });
  // Maps check.example to the server's real port, so the port 80 in the options is not where the
  // connection goes.
  write_settings("connect check.example 127.0.0.1:" + std::to_string(server.port()) + "\n");
  auto response = inet::send_request(
      session(), {.verb = "POST",
                  .host = "check.example",
                  .port = 80,
                  .object = "/p?q=1",
                  .secure = false,
                  .headers = "Content-Type: application/x-www-form-urlencoded\r\nX-One: 1\r\n",
                  .body = "a=1&b=%26"});
  ASSERT_TRUE(response) << response.error();
  EXPECT_EQ(response->status_code(), 200);
  auto body = response->read_to_end(1 << 20);
  ASSERT_TRUE(body);
  EXPECT_EQ(*body, "{\"a\":1}");

  const std::string request = server.last_request();
  // HTTP/1.0 because http_1_0 defaults to true; the object is sent as given, query included.
  EXPECT_TRUE(request.starts_with("POST /p?q=1 HTTP/1.0\r\n")) << request;
  EXPECT_NE(request.find("\r\nHost: check.example\r\n"), std::string::npos) << request;
  EXPECT_NE(request.find("\r\nUser-Agent: pelora_update\r\n"), std::string::npos);
  EXPECT_NE(request.find("\r\nContent-Type: application/x-www-form-urlencoded\r\n"),
            std::string::npos);
  EXPECT_NE(request.find("\r\nX-One: 1\r\n"), std::string::npos);
  // No Accept header is added, as RequestOptions promises.
  EXPECT_EQ(request.find("Accept:"), std::string::npos);
  // The body follows the blank line unchanged: "%26" is not decoded.
  EXPECT_TRUE(request.ends_with("\r\n\r\na=1&b=%26")) << request;

  // Without headers of the caller's, none but the transfer's own are sent.
  response = inet::send_request(
      session(), {.host = "127.0.0.1", .port = server.port(), .secure = false, .body = "{}"});
  ASSERT_TRUE(response);
  EXPECT_EQ(server.last_request().find("Content-Type"), std::string::npos) << server.last_request();
}

TEST_F(Internet, HeaderWithAControlCharacterIsRefusedBeforeAnythingIsSent) {
  RawServer server([](const std::string&) { return RawServer::Reply{{ok("")}}; });
  // A bare LF that would start a new header line and a 0x01 byte are both refused with
  // kInvalidHeader.
  for (std::string_view headers : {"X-Token: a\nInjected: 1\r\n", "X-Token: a\x01\r\n"}) {
    auto response = inet::send_request(
        session(),
        {.host = "127.0.0.1", .port = server.port(), .secure = false, .headers = headers});
    ASSERT_FALSE(response);
    EXPECT_EQ(response.error(), inet::error::kInvalidHeader);
  }
  // Empty means no request reached the server for either header set.
  EXPECT_EQ(server.last_request(), "");
}

TEST_F(Internet, GetReadsInPiecesAndReportsTheAnnouncedLength) {
  const std::string payload(5000, 'x');
  RawServer server([&](const std::string&) {
    // HTTP/1.1 with Connection: close; the body arrives as 3000 then 2000 bytes, read through a
    // 2048-byte buffer until a read gives 0.
    return RawServer::Reply{{"HTTP/1.1 200 OK\r\nContent-Length: 5000\r\nConnection: close\r\n\r\n",
                             payload.substr(0, 3000), payload.substr(3000)}};
  });
  auto response =
      inet::open_url(session(), "http://127.0.0.1:" + std::to_string(server.port()) + "/f");
  ASSERT_TRUE(response) << response.error();
  EXPECT_EQ(response->content_length_text(), "5000");
  std::size_t total = 0;
  char piece[2048];
  for (;;) {
    auto got = response->read(piece);
    ASSERT_TRUE(got);
    if (*got == 0) break;
    // A read never returns more than the span it was given.
    EXPECT_LE(*got, sizeof piece);
    total += *got;
  }
  EXPECT_EQ(total, 5000u);
}

TEST_F(Internet, BodyCutShortOrStalledEndsTheReadsWithAnError) {
  // 2048 of the announced 4096 bytes, then close: the short body fails with kConnectionAborted
  // rather than ending quietly.
  RawServer cut([](const std::string&) {
    return RawServer::Reply{
        {"HTTP/1.0 200 OK\r\nContent-Length: 4096\r\n\r\n" + std::string(2048, 'x')}};
  });
  auto response = inet::open_url(session(), "http://127.0.0.1:" + std::to_string(cut.port()) + "/");
  ASSERT_TRUE(response);
  auto body = response->read_to_end(1 << 20);
  ASSERT_FALSE(body);
  EXPECT_EQ(body.error(), inet::error::kConnectionAborted);

  // Written before the next session opens, so 200 ms applies to the stalled server, which sends 3
  // of 10 bytes and then pauses 1500 ms.
  write_settings("receive-timeout-ms 200\n");
  RawServer stall([](const std::string&) {
    return RawServer::Reply{{"HTTP/1.0 200 OK\r\nContent-Length: 10\r\n\r\nabc", "defghij"},
                            std::chrono::milliseconds(1500)};
  });
  response = inet::open_url(session(), "http://127.0.0.1:" + std::to_string(stall.port()) + "/");
  ASSERT_TRUE(response);
  const auto started = std::chrono::steady_clock::now();
  body = response->read_to_end(1 << 20);
  ASSERT_FALSE(body);
  EXPECT_EQ(body.error(), inet::error::kTimeout);
  // The timeout must fire well before the 1500 ms pause ends; 1400 ms leaves room for a slow
  // machine.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(1400));
}

TEST_F(Internet, FetchFollowsRedirectsAndReportsTheFinalUrl) {
  // /old answers 302 with a relative Location; /new and any other path answer 404.
  RawServer server([](const std::string& request) {
    if (request.starts_with("GET /old ")) {
      return RawServer::Reply{
          {"HTTP/1.0 302 Found\r\nLocation: /new\r\nContent-Length: 0\r\n\r\n"}};
    }
    return RawServer::Reply{{"HTTP/1.0 404 Not Found\r\nContent-Length: 4\r\n\r\ngone"}};
  });
  const std::string base = "http://127.0.0.1:" + std::to_string(server.port());
  auto result = inet::fetch(base + "/old");
  ASSERT_TRUE(result) << result.error();
  // A 404 is a result, not an error: fetch returns its status, body and the absolute final URL.
  EXPECT_EQ(result->status, 404);
  EXPECT_EQ(result->final_url, base + "/new");
  EXPECT_EQ(result->body, "gone");
}

TEST_F(Internet, FetchReadsFilesAndRefusesOtherSchemes) {
  const fs::path file = root_.path() / "page.html";
  std::ofstream(file) << "<p>hi</p>";
  auto result = inet::fetch("file://" + file.string());
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(result->status, 200);
  EXPECT_EQ(result->body, "<p>hi</p>");

  auto missing = inet::fetch("file://" + (root_.path() / "none.html").string());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), inet::error::kFileNotFound);
  // ftp is not one of the schemes open_url takes.
  auto other = inet::fetch("ftp://127.0.0.1/x");
  ASSERT_FALSE(other);
  EXPECT_EQ(other.error(), inet::error::kUnrecognizedScheme);
}

TEST_F(Internet, FileUrlsNameOnlyRegularFiles) {
  // Opening a FIFO would wait for a writer for ever.
  const fs::path fifo = root_.path() / "pipe";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // A FIFO and a directory both give kFileNotFound.
  for (const fs::path& path : {fifo, root_.path()}) {
    auto result = inet::fetch("file://" + path.string());
    ASSERT_FALSE(result) << path;
    EXPECT_EQ(result.error(), inet::error::kFileNotFound) << path;
  }
  const fs::path spaced = root_.path() / "a page.html";
  std::ofstream(spaced) << "x";
  // The %20 in the URL is decoded to the space in the file's name.
  auto result = inet::fetch("file://" + (root_.path() / "a%20page.html").string());
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(result->body, "x");
}

TEST_F(Internet, CancelEndsATransferToASilentServerAtOnce) {
  // Accepts nothing: the connection is made by the kernel and never answered.
  const int silent = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(silent, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(silent, 8), 0);
  socklen_t len = sizeof addr;
  ::getsockname(silent, reinterpret_cast<sockaddr*>(&addr), &len);
  // A 60 s receive timeout, so only the cancel flag can end the transfer within the test's wait.
  write_settings("receive-timeout-ms 60000\n");

  std::atomic<bool> cancel{false};
  std::atomic<bool> ended{false};
  std::optional<inet::ErrorCode> error;
  // error is written before ended and read only after join, so the main thread never reads it
  // while the transfer thread writes it.
  std::thread transfer([&] {
    auto result = inet::fetch("http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + "/",
                              {.cancel = &cancel});
    if (!result) error = result.error();
    ended = true;
  });
  // Once it has connected it waits for an answer that never comes.
  pollfd incoming{silent, POLLIN, 0};
  // A pending connection shows the transfer is past connecting and waiting for an answer; ended is
  // checked before cancel to confirm it was still waiting.
  ASSERT_EQ(::poll(&incoming, 1, 5000), 1);
  const int connection = ::accept(silent, nullptr, nullptr);
  EXPECT_FALSE(ended);
  cancel = true;
  // Up to 5 s, polled each millisecond; the flag is promised to end the transfer within a tenth of
  // a second.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!ended && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_TRUE(ended) << "the cancelled transfer is still waiting on the server";
  transfer.join();
  EXPECT_EQ(error, inet::error::kOperationCancelled);
  ::close(connection);
  ::close(silent);
}

TEST_F(Internet, FetchStopsAtTheBodyLimit) {
  RawServer server(
      [](const std::string&) { return RawServer::Reply{{ok(std::string(10000, 'y'))}}; });
  // The 10000-byte body is more than the 4096-byte limit, so fetch fails with kFileTooLarge
  // instead of truncating.
  auto result = inet::fetch("http://127.0.0.1:" + std::to_string(server.port()) + "/",
                            {.max_body_bytes = 4096});
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), inet::error::kFileTooLarge);
}

TEST_F(Internet, ProxyComesFromTheEnvironment) {
  RawServer proxy([](const std::string&) {
    return RawServer::Reply{{"HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n"}};
  });
  ::setenv("https_proxy", ("http://127.0.0.1:" + std::to_string(proxy.port())).c_str(), 1);
  auto response = inet::open_url(session(), "https://update.pelora.test/f");
  ::unsetenv("https_proxy");
  EXPECT_FALSE(response);
  EXPECT_TRUE(proxy.last_request().starts_with("CONNECT update.pelora.test:443 "))
      << proxy.last_request();
}

TEST_F(Internet, DeadPortIsCannotConnect) {
  std::uint16_t dead;
  {
    // The server is destroyed at the end of the block, so its port has no listener when the
    // request is made.
    RawServer gone([](const std::string&) { return RawServer::Reply{}; });
    dead = gone.port();
  }
  auto response = inet::open_url(session(), "http://127.0.0.1:" + std::to_string(dead) + "/");
  ASSERT_FALSE(response);
  EXPECT_EQ(response.error(), inet::error::kCannotConnect);
  EXPECT_TRUE(inet::error_message(inet::error::kCannotConnect));
  // 5 has no entry in the message table, so it gives nullopt.
  EXPECT_FALSE(inet::error_message(5));
}

}  // namespace
