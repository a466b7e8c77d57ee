/*
 * Gives the round-trip bench a baseline pair built directly on Boost.Beast over TLS websockets.
 * BareClient connects with blocking calls and exchanges one join frame. run() then spawns a writer
 * and a reader coroutine on one strand; they share the sent and received counters, a ring of send
 * stamps and two timers used as wake-ups. BareServer, in its own process, accepts on a loopback
 * port the system picks. For each connection one coroutine reads frames while a second writes the
 * queued echoes or answers. Its standard input sets how many frames to hold before they are
 * released together.
 */
#include "bench/signalling_round_trip/bare_pair.h"

// g++ 12 mistakes asio's coroutine frame allocation for a mismatched new/delete.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <openssl/x509v3.h>
#include <unistd.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <future>
#include <iostream>
#include <thread>

#include "bench/signalling_round_trip/request_frame.h"

namespace signalling_bench {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace ws = beast::websocket;
using tcp = asio::ip::tcp;
// Each await yields a tuple whose first element is the error code, so failures come back as values
// and the loops decide for themselves whether to stop, instead of catching exceptions.
constexpr auto kUse = asio::as_tuple(asio::use_awaitable);
// The client sends it in Sec-WebSocket-Protocol and the server sets it on its response.
constexpr const char* kSubprotocol = "orvo-signal";

// "wss://host:port/path" as the bench's own servers write it.
struct Endpoint {
  std::string host, port, target;
};
Endpoint split_url(const std::string& url) {
  const auto rest = url.substr(url.find("://") + 3);
  const auto colon = rest.find(':');
  const auto slash = rest.find('/', colon);
  return {rest.substr(0, colon), rest.substr(colon + 1, slash - colon - 1), rest.substr(slash)};
}

class BareClient final : public RoundTripClient {
 public:
  using Stream = ws::stream<beast::ssl_stream<beast::tcp_stream>>;
  // Size of the stamp ring; a run's depth is capped at it, so a slot is reused only after the
  // reply for its earlier frame has been read.
  static constexpr std::size_t kMaxDepth = 4096;

  // The timers are made on the strand, so cancelling one from either loop reaches a waiter on the
  // same executor. The stream is emplaced last, once tls_ carries its verify settings.
  BareClient(asio::io_context& io, std::string frame)
      : strand_(asio::make_strand(io)),
        tls_(asio::ssl::context::tls_client),
        frame_(std::move(frame)),
        stamps_(kMaxDepth),
        writer_wake_(strand_),
        reader_wake_(strand_) {
    tls_.set_verify_mode(asio::ssl::verify_peer);
    // Only the file named there is loaded as the trust store; when the variable is unset, none is
    // loaded here.
    if (const char* file = std::getenv("SSL_CERT_FILE")) tls_.load_verify_file(file);
    stream_.emplace(strand_, tls_);
  }

  // Blocks the calling thread through resolve, TCP connect, TLS handshake, websocket upgrade, then
  // one join frame and its reply. Any error code makes it return false at that step.
  bool connect(const std::string& url) {
    const auto ep = split_url(url);
    boost::system::error_code ec;
    tcp::resolver resolver(strand_);
    auto endpoints = resolver.resolve(ep.host, ep.port, ec);
    if (ec) return false;
    beast::get_lowest_layer(*stream_).connect(endpoints, ec);
    if (ec) return false;
    SSL* ssl = stream_->next_layer().native_handle();
    // OpenSSL checks the peer certificate against the host as an IP address, which is what the
    // loopback URLs carry.
    X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), ep.host.c_str());
    stream_->next_layer().handshake(asio::ssl::stream_base::client, ec);
    if (ec) return false;
    stream_->set_option(ws::stream_base::decorator([](ws::request_type& r) {
      r.set(beast::http::field::sec_websocket_protocol, kSubprotocol);
    }));
    stream_->handshake(ep.host + ":" + ep.port, ep.target, ec);
    if (ec) return false;
    // Each message goes out as a single frame; text(true) marks the frames as text.
    stream_->auto_fragment(false);
    stream_->text(true);
    // Opens the session on the signalling server; the echo server echoes it.
    stream_->write(asio::buffer(join_frame()), ec);
    // The reply is read only if the write succeeded. Its bytes are dropped so the first measured
    // round trip starts with an empty buffer.
    if (!ec) stream_->read(buffer_, ec);
    buffer_.consume(buffer_.size());
    return !ec;
  }

  // Resets the counters, starts both loops on the strand and blocks until both finish, so another
  // thread must run the io_context. get() rethrows any exception a loop threw.
  void run(const Limits& limits, Recorder& recorder) override {
    sent_ = received_ = 0;
    writer_done_ = broken_ = false;
    auto w = asio::co_spawn(strand_, write_loop(limits, recorder), asio::use_future);
    auto r = asio::co_spawn(strand_, read_loop(recorder), asio::use_future);
    w.get();
    r.get();
  }

 private:
  // Both loops run on the strand: the counters need no lock, and a timer's
  // cancel wakes the other loop.
  asio::awaitable<void> write_loop(Limits limits, Recorder& recorder) {
    // The window is the run's depth, capped at the ring size.
    const std::size_t depth = std::min(limits.depth, kMaxDepth);
    for (;;) {
      if (broken_) break;
      // With the window full, the writer parks on a timer that never expires. The reader cancels
      // it after each reply, which ends the wait with an ignored error, and the loop checks again.
      if (sent_ - received_ >= depth) {
        writer_wake_.expires_at(asio::steady_timer::time_point::max());
        co_await writer_wake_.async_wait(kUse);
        continue;
      }
      // Stops at the frame count or the deadline, whichever comes first; this is checked only when
      // a slot is free.
      if (sent_ >= limits.total || Clock::now() >= limits.until) break;
      // The stamp is written and sent_ raised before the write suspends. For example, with depth
      // 4096, frame 5000 uses slot 904, which is free because frame 5000 can only be sent once
      // reply 904 has been read.
      stamps_[sent_ % kMaxDepth] = Clock::now();
      ++sent_;
      // Wakes a reader that parked because nothing was outstanding.
      reader_wake_.cancel();
      if (auto [ec, n] = co_await stream_->async_write(asio::buffer(frame_), kUse); ec) {
        recorder.fail();
        broken_ = true;
        break;
      }
    }
    // Set before the final wake, so a reader that has every reply sees it and ends.
    writer_done_ = true;
    reader_wake_.cancel();
  }

  // Pairs each reply with the oldest unanswered stamp, so the latencies assume replies come back
  // in send order.
  asio::awaitable<void> read_loop(Recorder& recorder) {
    for (;;) {
      if (broken_ || (writer_done_ && received_ == sent_)) break;
      if (received_ == sent_) {
        reader_wake_.expires_at(asio::steady_timer::time_point::max());
        co_await reader_wake_.async_wait(kUse);
        continue;
      }
      auto [ec, n] = co_await stream_->async_read(buffer_, kUse);
      if (ec) {
        recorder.fail();
        broken_ = true;
        // Wakes a writer parked on a full window, so it sees broken_ and stops too.
        writer_wake_.cancel();
        break;
      }
      buffer_.consume(buffer_.size());
      recorder.add(Clock::now() - stamps_[received_ % kMaxDepth]);
      ++received_;
      writer_wake_.cancel();
    }
  }

  asio::strand<asio::io_context::executor_type> strand_;
  asio::ssl::context tls_;
  std::optional<Stream> stream_;
  std::string frame_;
  beast::flat_buffer buffer_;
  std::vector<Clock::time_point> stamps_;  // send times by sequence, a ring
  asio::steady_timer writer_wake_;
  asio::steady_timer reader_wake_;
  std::size_t sent_ = 0;
  std::size_t received_ = 0;
  bool writer_done_ = false;
  bool broken_ = false;
};

class BareServer {
 public:
  BareServer(const pelora::tests::PemPair& identity, bool answering)
      : tls_(asio::ssl::context::tls_server), answering_(answering) {
    tls_.use_certificate_chain(asio::buffer(identity.certificate));
    tls_.use_private_key(asio::buffer(identity.private_key), asio::ssl::context::pem);
    tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), 0);
    acceptor_.open(endpoint.protocol());
    acceptor_.bind(endpoint);
    acceptor_.listen();
    // Accepting starts only once run() begins running io_.
    asio::co_spawn(io_, accept_loop(), asio::detached);
  }

  // Runs io_ on one thread and reads commands on this one. "hold n" sets hold_ on the io thread
  // and waits for that before printing "held", so the parent knows the setting is in force. Other
  // lines are skipped, and the end of input stops io_.
  int run() {
    std::printf("port %u\n", static_cast<unsigned>(acceptor_.local_endpoint().port()));
    std::fflush(stdout);
    std::thread thread([this] { io_.run(); });
    std::string line;
    while (std::getline(std::cin, line)) {
      std::size_t n = 0;
      if (std::sscanf(line.c_str(), "hold %zu", &n) != 1) continue;
      std::promise<void> set;
      asio::post(io_, [this, n, &set] {
        hold_ = n;
        set.set_value();
      });
      set.get_future().get();
      std::printf("held\n");
      std::fflush(stdout);
    }
    io_.stop();
    thread.join();
    return 0;
  }

 private:
  asio::awaitable<void> accept_loop() {
    for (;;) {
      auto [ec, socket] = co_await acceptor_.async_accept(kUse);
      // An accept error ends the loop; no later connection is taken.
      if (ec) co_return;
      asio::co_spawn(io_, serve(std::move(socket)), asio::detached);
    }
  }

  // Per connection: TLS handshake, websocket accept with the subprotocol, then a read loop that
  // hands frames to a write coroutine through an Echoes record kept on this frame.
  asio::awaitable<void> serve(tcp::socket socket) {
    ws::stream<beast::ssl_stream<beast::tcp_stream>> stream(std::move(socket), tls_);
    if (auto [ec] =
            co_await stream.next_layer().async_handshake(asio::ssl::stream_base::server, kUse);
        ec) {
      co_return;
    }
    stream.set_option(ws::stream_base::decorator([](ws::response_type& r) {
      r.set(beast::http::field::sec_websocket_protocol, kSubprotocol);
    }));
    if (auto [ec] = co_await stream.async_accept(kUse); ec) co_return;
    stream.auto_fragment(false);
    // Reading goes on while echoes are written, as in the signalling server.
    Echoes echoes(io_.get_executor());
    asio::co_spawn(io_, write_loop(stream, echoes), asio::detached);
    beast::flat_buffer buffer;
    std::vector<std::string> held;
    for (;;) {
      if (auto [ec, n] = co_await stream.async_read(buffer, kUse); ec) break;
      auto frame = beast::buffers_to_string(buffer.data());
      // In answering mode the reply replaces the frame, so held frames are released in the same
      // way in both modes.
      held.push_back(answering_ ? answer(frame) : std::move(frame));
      buffer.consume(buffer.size());
      // hold_ is shared by all connections. With hold_ at 3, frames 1 and 2 stay in held, and the
      // third releases all three; afterwards hold_ is 0 and each frame goes out at once.
      if (hold_ > 0 && --hold_ > 0) continue;
      for (auto& frame : held) echoes.queue.push_back(std::move(frame));
      held.clear();
      echoes.wake.cancel();
    }
    // After a read error the writer is told to stop; frames still in the queue are not written.
    echoes.done = true;
    echoes.wake.cancel();
    // The write loop still refers to the stream and the queue.
    while (!echoes.writer_gone) {
      asio::steady_timer t(io_, std::chrono::milliseconds(1));
      co_await t.async_wait(kUse);
    }
  }

  // Instead of the echo, the least that our client takes for an answer:
  // the request's txid in a JOINED for the JOIN, else in a
  // CUSTOM_EVENT_ACK. A text search, no JSON reading.
  static std::string answer(const std::string& frame) {
    // The txid runs from the first "txid":" to the next quote; a frame with none gets an empty
    // txid.
    constexpr std::string_view kTxid = "\"txid\":\"";
    std::string txid;
    if (auto at = frame.find(kTxid); at != std::string::npos) {
      at += kTxid.size();
      txid = frame.substr(at, frame.find('"', at) - at);
    }
    // Only the exact text "event":"JOIN", with no spaces, gets JOINED; every other frame gets the
    // ack.
    if (frame.find("\"event\":\"JOIN\"") != std::string::npos) {
      return R"({"event":"JOINED","userId":"u1","role":"HOST","clientStatus":"JOINED",)"
             R"("publishers":[],"clients":[],"talkingPublishers":[],)"
             R"("rule":{"videoCodecs":["VP8"],"audioCodecs":["OPUS"]},"txid":")" +
             txid + "\"}";
    }
    return R"({"event":"CUSTOM_EVENT_ACK","userId":"u1","txid":")" + txid + "\"}";
  }

  // Used only on the io thread, so it needs no lock. wake parks the writer, done asks it to stop,
  // and writer_gone tells serve it has stopped.
  struct Echoes {
    explicit Echoes(asio::any_io_executor ex) : wake(ex) {}
    std::deque<std::string> queue;
    asio::steady_timer wake;
    bool done = false;
    bool writer_gone = false;
  };

  // Writes one frame at a time, so at most one write is pending on the stream while serve keeps
  // reading.
  template <class Stream>
  asio::awaitable<void> write_loop(Stream& stream, Echoes& echoes) {
    while (!echoes.done) {
      if (echoes.queue.empty()) {
        echoes.wake.expires_at(asio::steady_timer::time_point::max());
        co_await echoes.wake.async_wait(kUse);
        continue;
      }
      // Moved into a local before the pop, so the buffer outlives the write even while the queue
      // changes.
      const std::string frame = std::move(echoes.queue.front());
      echoes.queue.pop_front();
      if (auto [ec, n] = co_await stream.async_write(asio::buffer(frame), kUse); ec) break;
    }
    echoes.writer_gone = true;
  }

  asio::io_context io_;
  asio::ssl::context tls_;
  tcp::acceptor acceptor_{io_};
  std::size_t hold_ = 0;  // on the io thread only
  const bool answering_;
};

}  // namespace

// A returned client has already finished its join exchange; nullptr means some step of connect
// failed.
std::unique_ptr<RoundTripClient> connect_bare_client(asio::io_context& io, const std::string& url,
                                                     std::string frame) {
  auto client = std::make_unique<BareClient>(io, std::move(frame));
  if (!client->connect(url)) return nullptr;
  return client;
}

// Blocks for the server's whole life and returns run()'s result.
int run_bare_server(const pelora::tests::PemPair& identity, bool answering) {
  BareServer server(identity, answering);
  return server.run();
}

}  // namespace signalling_bench
