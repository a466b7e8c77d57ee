// The transport against the local signalling server: wss and ws, the
// upgrade request, trust decisions, refused upgrades, frames both ways (up
// to the read limit), pings, closes and resets, and the bounded connect.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <cstdint>
#include <filesystem>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base_websocket/lib.h"
#include "platform/unicode/utf8.h"
#include "tests/support/runtime.h"
#include "tests/support/signal_server.h"

namespace base_websocket {
namespace {

using pelora::tests::SignalServer;
using pelora::tests::TestCa;
using namespace std::chrono_literals;

using Runtime = pelora::tests::Runtime;

// About `bytes` bytes of UTF-8 in characters of one to four bytes, in no
// repeating order, so that reads and records split characters everywhere.
std::string varied_text(std::size_t bytes) {
  // The loop stops once size reaches bytes, and the last character may add up to four bytes
  // starting from bytes minus one, so the result is at most bytes plus three long; reserving bytes
  // plus four covers that.
  std::string out = "varied:";
  out.reserve(bytes + 4);
  // A fixed seed and a linear congruential step make the text the same on every run.
  std::uint32_t x = 12345;
  while (out.size() < bytes) {
    x = x * 1664525u + 1013904223u;
    const std::uint32_t r = x >> 8;
    std::uint32_t c;
    // The top two bits pick the encoded length: case 0 gives 0x20 to 0x7e (one byte), case 1 gives
    // 0x80 to 0x7ff (two), case 2 gives 0x800 to 0xffff (three), and the rest give 0x10000 to
    // 0x10ffff (four).
    switch (x >> 30) {
      case 0: c = 0x20 + r % 0x5f; break;
      case 1: c = 0x80 + r % 0x780; break;
      case 2: c = 0x800 + r % 0xf800; break;
      default: c = 0x10000 + r % 0x100000; break;
    }
    // Surrogates cannot be encoded, so they are moved down out of that range and keep three bytes:
    // for example 0xd900 becomes 0xd100.
    if (c >= 0xd800 && c <= 0xdfff) c -= 0x800;
    pelora::unicode::append_utf8(out, c);
  }
  return out;
}

class Transport : public ::testing::Test {
 protected:
  void SetUp() override {
    // The directory name carries the process id and the test's name, so concurrent runs and
    // successive tests each get their own.
    dir_ = std::filesystem::temp_directory_path() /
           ("ws_test_" + std::to_string(::getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir_);
    ca_.trust_in_process(dir_ / "ca.pem");
  }
  void TearDown() override {
    ::unsetenv("SSL_CERT_FILE");
    std::filesystem::remove_all(dir_);
  }
  pelora::expected<Handles, WebSocketError> open(const std::string& url,
                                                 std::chrono::milliseconds timeout = 10s) {
    ConnectRequest r{url, {{"Sec-WebSocket-Protocol", "orvo-signal"}}, timeout, 2s};
    return rt_.run([&]() { return connect(r); });
  }
  // The next message or error, or nothing within `bound`.
  std::optional<RecvResult> next(WebSocketReceiver& rx, std::chrono::milliseconds bound = 30s) {
    // A deadline that passes gives an empty optional, which callers read as nothing arriving
    // within bound.
    return rt_.run([&] { return rx.recv_until(std::chrono::steady_clock::now() + bound); });
  }
  std::filesystem::path dir_;
  TestCa ca_;
  Runtime rt_;
};

TEST_F(Transport, WssRoundTripAndUpgradeRequest) {
  SignalServer server(ca_.issue({}));
  auto h = open(server.url());
  ASSERT_TRUE(h) << h.error().display();
  auto& tx = h->first;
  auto& rx = h->second;
  ASSERT_TRUE(rt_.run([&] { return tx.send("{\"event\":\"LEAVE\",\"txid\":\"1\"}"); }));
  ASSERT_TRUE(server.wait_frames(1));
  EXPECT_EQ(server.frames()[0], "{\"event\":\"LEAVE\",\"txid\":\"1\"}");
  auto up = server.upgrades().at(0);
  EXPECT_EQ(up.target, "/signal");
  EXPECT_EQ(up.header("Sec-WebSocket-Protocol"), "orvo-signal");
  // The upgrade request must carry no credentials of its own.
  EXPECT_FALSE(up.header("Authorization"));
  EXPECT_FALSE(up.header("Cookie"));

  server.send("hello");
  server.send_binary(std::string("\xff\xfe\xfd", 3));
  auto m1 = rt_.run([&] { return rx.recv(); });
  ASSERT_TRUE(m1);
  EXPECT_EQ(m1->display(), "hello");
  auto m2 = rt_.run([&] { return rx.recv(); });
  ASSERT_TRUE(m2);
  EXPECT_EQ(m2->kind, WebSocketMessage::Kind::Binary);
  // Binary payloads are shown by their size only, never as bytes.
  EXPECT_EQ(m2->display(), "<binary data: 3 bytes>");

  // The library answers pings by itself.
  server.ping();
  EXPECT_TRUE(server.wait_pongs(1));
}

// The handshake's request goes out in more buffers than one write of the
// byte stream takes (one per field): every field arrives, in order.
TEST_F(Transport, UpgradeWithMoreFieldsThanOneWriteTakes) {
  SignalServer server(ca_.issue({}));
  ConnectRequest r{server.url(), {}, 10s, 2s};
  // Forty fields; field i holds 3i+1 copies of one letter, so field 39 is 118 bytes of 'n' and
  // each one differs in length.
  for (int i = 0; i < 40; ++i) {
    r.headers.emplace_back(
        "X-Field-" + std::to_string(i),
        std::string(static_cast<std::size_t>(i) * 3 + 1, static_cast<char>('a' + i % 26)));
  }
  auto h = rt_.run([&] { return connect(r); });
  ASSERT_TRUE(h) << h.error().display();
  const auto upgrade = server.upgrades().at(0);
  std::vector<std::pair<std::string, std::string>> arrived;
  for (const auto& field : upgrade.headers) {
    if (field.first.starts_with("X-Field-")) arrived.push_back(field);
  }
  // Comparing whole vectors checks the order, names and values of the fields in one step.
  EXPECT_EQ(arrived, r.headers);
}

// A mebibyte each way takes many writes, partial ones and TLS records, and
// on its way in many reads that split its characters: the server records
// what was sent, and its echo comes back, byte for byte.
TEST_F(Transport, MebibyteMessagesCrossBothWaysByteForByte) {
  // 1 << 20 bytes of mixed-width characters, built once and sent over both transports.
  const std::string text = varied_text(1u << 20);
  for (const bool tls : {true, false}) {
    SCOPED_TRACE(tls ? "wss" : "ws");
    SignalServer server(tls ? std::optional(ca_.issue({})) : std::nullopt);
    auto h = open(server.url());
    ASSERT_TRUE(h) << h.error().display();
    auto sent = rt_.run([&] { return h->first.send(text); });
    ASSERT_TRUE(sent) << sent.error().display();
    ASSERT_TRUE(server.wait_frames(1));
    const std::string got = server.frames().at(0);
    ASSERT_EQ(got.size(), text.size());
    // A plain true-or-false check, so that a failure does not print a megabyte of text.
    ASSERT_TRUE(got == text) << "the server recorded other bytes";
    server.send(got);
    auto back = next(h->second);
    ASSERT_TRUE(back && *back) << "no echo";
    EXPECT_EQ((*back)->kind, WebSocketMessage::Kind::Text);
    EXPECT_EQ((*back)->payload.size(), text.size());
    EXPECT_TRUE((*back)->payload == text) << "the echo came back with other bytes";
  }
}

// A message of the read limit's size comes whole; one byte more is refused
// as a capacity error, our close frame ends the connection, and the stream
// is over.
TEST_F(Transport, MessageAtTheReadLimitComesAndOneByteMoreIsRefused) {
  // 64 MiB, taken to match the transport's read limit; the test depends on the two being equal.
  constexpr std::size_t kReadLimit = 64u << 20;
  SignalServer server(ca_.issue({}));
  auto h = open(server.url());
  ASSERT_TRUE(h) << h.error().display();
  std::string bytes(kReadLimit, '\0');
  // A byte pattern that shifts every 4096 bytes, so a chunk delivered in the wrong place shows as
  // a mismatch; for example i = 4096 gives 28673, whose low byte is 1.
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7 + (i >> 12));
  server.send_binary(bytes);
  auto whole = next(h->second);
  ASSERT_TRUE(whole && *whole) << "the message at the limit did not come";
  EXPECT_EQ((*whole)->kind, WebSocketMessage::Kind::Binary);
  EXPECT_EQ((*whole)->payload.size(), kReadLimit);
  EXPECT_TRUE((*whole)->payload == bytes) << "the message at the limit came with other bytes";

  bytes.push_back('x');
  server.send_binary(std::move(bytes));
  auto refused = next(h->second);
  ASSERT_TRUE(refused) << "the message past the limit was neither read nor refused";
  ASSERT_FALSE(*refused) << "the message past the limit was read";
  EXPECT_EQ(refused->error().kind, WebSocketError::Kind::Capacity) << refused->error().display();
  // After the capacity error, our side sends the close, and the server sees connection 0 closed.
  EXPECT_TRUE(server.wait_peer_closed(0));
  // A one-second bound that is expected to end with AlreadyClosed at once rather than time out.
  auto after = next(h->second, 1s);
  ASSERT_TRUE(after && !*after);
  EXPECT_EQ(after->error().kind, WebSocketError::Kind::AlreadyClosed);
}

TEST_F(Transport, PlainWs) {
  SignalServer server(std::nullopt);
  auto h = open(server.url());
  ASSERT_TRUE(h) << h.error().display();
  server.send("x");
  auto m = rt_.run([&] { return h->second.recv(); });
  ASSERT_TRUE(m);
  EXPECT_EQ(m->payload, "x");
}

TEST_F(Transport, TrustDecisions) {
  TestCa other("Other CA");
  struct Case {
    const char* name;
    bool right_ca;
    std::vector<std::string> names;
    std::string host;
    bool ok;
  } cases[] = {
      {"right CA, IP literal", true, {"127.0.0.1"}, "127.0.0.1", true},
      {"right CA, DNS name", true, {"localhost"}, "localhost", true},
      {"wrong CA", false, {"localhost", "127.0.0.1"}, "127.0.0.1", false},
      {"wrong IP", true, {"localhost", "10.0.0.1"}, "127.0.0.1", false},
      {"wrong host name", true, {"example.test"}, "localhost", false},
  };
  for (const auto& c : cases) {
    // Each case issues a certificate for the listed names from either the trusted CA or another
    // one, then connects through the given host name.
    SignalServer server((c.right_ca ? ca_ : other).issue({.names = c.names}));
    auto h = open(server.url(c.host));
    EXPECT_EQ(h.has_value(), c.ok) << c.name;
    // The error kind is checked only where the connection is expected to fail.
    if (!h && !c.ok) {
      EXPECT_EQ(h.error().kind, WebSocketError::Kind::Tls) << c.name;
    }
  }
}

TEST_F(Transport, RefusedUpgradeCarriesTheResponse) {
  SignalServer server(ca_.issue({}));
  // The test also checks that the refused upgrade's body reaches the error, not just its status.
  server.refuse_upgrade(404, "<html>gone</html>");
  auto h = open(server.url());
  ASSERT_FALSE(h);
  EXPECT_EQ(h.error().kind, WebSocketError::Kind::Http);
  EXPECT_EQ(h.error().display(), "HTTP error: 404 Not Found");
  EXPECT_EQ(h.error().http.body, "<html>gone</html>");
}

TEST_F(Transport, UrlErrors) {
  // Wrong scheme, text that is no URL, and a URL with no host must all fail before any connection
  // is made.
  for (const char* url : {"http://127.0.0.1/signal", "not a url", "wss:///signal"}) {
    auto h = open(url);
    ASSERT_FALSE(h) << url;
    EXPECT_EQ(h.error().kind, WebSocketError::Kind::Url) << url;
  }
}

TEST_F(Transport, StalledServerEndsTheConnectAtItsBound) {
  SignalServer server(ca_.issue({}));
  server.set_stall_handshake(true);
  auto start = std::chrono::steady_clock::now();
  // The handshake never completes, so the 300 ms connect bound has to end it with an Io error well
  // under 5 s.
  auto h = open(server.url(), 300ms);
  ASSERT_FALSE(h);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  EXPECT_EQ(h.error().kind, WebSocketError::Kind::Io) << h.error().display();
}

TEST_F(Transport, CloseThePeerNeverAnswersEndsAtItsBound) {
  SignalServer server(ca_.issue({}));
  server.set_deaf_after_upgrade(true);
  // The fourth field here is 300 ms; with a peer that never answers, the close must return well
  // within 3 s.
  ConnectRequest r{server.url(), {}, 10s, 300ms};
  auto h = rt_.run([&] { return connect(r); });
  ASSERT_TRUE(h) << h.error().display();
  auto start = std::chrono::steady_clock::now();
  rt_.run([&] { return h->first.close(); });
  EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
  // The reading side ends too, without the peer's answer.
  auto m = rt_.run([&] { return h->second.recv_until(std::chrono::steady_clock::now() + 5s); });
  // Any result, message or error, will do; only a deadline passing with nothing shows the reading
  // side kept waiting.
  ASSERT_TRUE(m) << "the stream did not end after the bounded close";
}

// A receive deadline holds whatever the deadline of the call before it: a
// shorter one does not wait for the timer left by a longer one, and a longer
// one is not ended by the timer left by a shorter one.
TEST_F(Transport, ReceiveDeadlinesHoldWhateverTheOneBefore) {
  using Clock = std::chrono::steady_clock;
  SignalServer server(ca_.issue({}));
  auto h = open(server.url());
  ASSERT_TRUE(h) << h.error().display();
  auto& rx = h->second;
  const auto message_within = [&](std::chrono::milliseconds bound) {
    auto m = rt_.run([&] { return rx.recv_until(Clock::now() + bound); });
    return m && *m && (*m)->kind == WebSocketMessage::Kind::Text;
  };
  const auto silence_for = [&](std::chrono::milliseconds bound) {
    const auto start = Clock::now();
    auto m = rt_.run([&] { return rx.recv_until(start + bound); });
    EXPECT_FALSE(m) << "a message came";
    return Clock::now() - start;
  };
  server.send("first");
  ASSERT_TRUE(message_within(10s));  // its timer stays armed for 10 s
  // Right after the 10 s receive, a 100 ms deadline must end near its own time, not when that
  // older timer fires.
  const auto short_wait = silence_for(100ms);
  EXPECT_GE(short_wait, 100ms);
  EXPECT_LT(short_wait, 5s);
  server.send("second");
  ASSERT_TRUE(message_within(150ms));  // its timer fires 150 ms from now
  // The 150 ms receive leaves a timer that fires early in this wait; the 500 ms deadline must keep
  // waiting past it.
  EXPECT_GE(silence_for(500ms), 500ms);
}

TEST_F(Transport, PeerCloseEndsTheStreamAndLaterSendsFail) {
  SignalServer server(ca_.issue({}));
  auto h = open(server.url());
  ASSERT_TRUE(h);
  server.send("before");
  // The message sent before the close must still arrive, then the Close message, and only after
  // that AlreadyClosed.
  server.close();
  auto m1 = rt_.run([&] { return h->second.recv(); });
  ASSERT_TRUE(m1);
  EXPECT_EQ(m1->payload, "before");
  auto m2 = rt_.run([&] { return h->second.recv(); });
  ASSERT_TRUE(m2);
  EXPECT_EQ(m2->kind, WebSocketMessage::Kind::Close);
  auto m3 = rt_.run([&] { return h->second.recv(); });
  ASSERT_FALSE(m3);
  EXPECT_EQ(m3.error().kind, WebSocketError::Kind::AlreadyClosed);
  // The peer's close also ends the sender, so a later send fails as already closed.
  auto sent = rt_.run([&] { return h->first.send("late"); });
  ASSERT_FALSE(sent);
  EXPECT_EQ(sent.error().kind, WebSocketError::Kind::AlreadyClosed);
}

TEST_F(Transport, ResetIsAnErrorDeliveredOnce) {
  SignalServer server(ca_.issue({}));
  auto h = open(server.url());
  ASSERT_TRUE(h);
  server.reset();
  auto m = rt_.run([&] { return h->second.recv(); });
  ASSERT_FALSE(m);
  // The reset comes through once as a real error, distinct from the AlreadyClosed that every later
  // receive gives.
  EXPECT_NE(m.error().kind, WebSocketError::Kind::AlreadyClosed);
  auto again = rt_.run([&] { return h->second.recv(); });
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().kind, WebSocketError::Kind::AlreadyClosed);
}

TEST_F(Transport, OurCloseAndReleasedReceiverSendOneCloseFrame) {
  SignalServer server(ca_.issue({}));
  {
    auto h = open(server.url());
    ASSERT_TRUE(h);
    rt_.run([&]() -> asio::awaitable<void> {
      co_await h->first.close();
      // The second close must not send another close frame; the server sees connection 0 close
      // once.
      co_await h->first.close();
    });
    EXPECT_TRUE(server.wait_peer_closed(0));
    auto sent = rt_.run([&] { return h->first.send("x"); });
    EXPECT_FALSE(sent);
  }
  {
    auto h = open(server.url());
    ASSERT_TRUE(h);
    { auto drop = std::move(h->second); }
    // Releasing only the receiver, with the sender still held in h, is enough for the server to
    // see connection 1 closed.
    EXPECT_TRUE(server.wait_peer_closed(1));
  }
}

TEST_F(Transport, InvalidUtf8TextIsRefused) {
  SignalServer server(ca_.issue({}));
  auto h = open(server.url());
  ASSERT_TRUE(h);
  // The send fails with the Utf8 kind rather than going out.
  auto sent = rt_.run([&] { return h->first.send(std::string("\xc3\x28", 2)); });
  ASSERT_FALSE(sent);
  EXPECT_EQ(sent.error().kind, WebSocketError::Kind::Utf8);
}

TEST(WebSocketErrorTexts, DisplayAndDebug) {
  auto closed = WebSocketError::connection_closed();
  EXPECT_EQ(closed.display(), "Unknown error: WebSocket connection closed");
  EXPECT_EQ(closed.debug(), "Unknown(\"WebSocket connection closed\")");
  EXPECT_EQ(WebSocketError::already_closed().debug(), "AlreadyClosed");
  WebSocketError::HttpResponse r;
  r.status = 599;
  // A status with no known reason phrase is displayed with the placeholder text.
  EXPECT_EQ(WebSocketError::from_http(r).display(), "HTTP error: 599 <unknown status code>");
}

}  // namespace
}  // namespace base_websocket
