// A local signalling websocket server on 127.0.0.1 (wss with a run-time
// certificate, or plain ws): records every upgrade request and text frame,
// answers JOIN, RECOVER, SEND_CUSTOM_EVENT and UNSUBSCRIBE with the
// request's txid, and can be scripted to send frames, pings, a close, a
// reset, to stall before the handshake or to refuse the upgrade. Runs on its
// own thread; the script acts on the newest connection.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/certificates.h"
#include "tests/support/update_server.h"

namespace pelora::tests {

class SignalServer {
 public:
  // With an identity: wss; without: ws.
  explicit SignalServer(std::optional<PemPair> identity);
  ~SignalServer();
  SignalServer(const SignalServer&) = delete;
  SignalServer& operator=(const SignalServer&) = delete;

  std::uint16_t port() const;
  // "wss://127.0.0.1:<port>/signal" (or ws, or another host name).
  std::string url(std::string_view host = "127.0.0.1") const;

  // Answering the four requests (on by default); off, requests stall.
  void set_answering(bool on);
  // Accept TCP, then do nothing (no TLS, no upgrade).
  void set_stall_handshake(bool on);
  // Accept the upgrade, then read nothing: frames, pings and a close frame
  // are never answered.
  void set_deaf_after_upgrade(bool on);
  // Answer the upgrade with this status and body instead.
  void refuse_upgrade(int status, std::string body);

  void send(std::string text);  // one text frame
  void send_binary(std::string bytes);
  void ping();                  // a websocket ping
  void close();                 // our close frame
  void reset();                 // drop the TCP connection without a close

  std::vector<RecordedRequest> upgrades() const;
  // Every text frame received, over all connections, in arrival order.
  std::vector<std::string> frames() const;
  // The frames of the n-th connection (0 is the first).
  std::vector<std::string> frames_of(std::size_t connection) const;
  std::size_t connections() const;
  std::size_t pongs() const;         // websocket pongs received
  bool peer_closed(std::size_t connection) const;  // its close frame came

  // Waits until `frames()` holds at least n, at most `timeout`.
  bool wait_frames(std::size_t n, std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
  bool wait_pongs(std::size_t n, std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
  bool wait_connections(std::size_t n,
                        std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
  bool wait_peer_closed(std::size_t connection,
                        std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// The string value of member `name` of a compact JSON text, naively.
std::optional<std::string> json_member(std::string_view text, std::string_view name);

}  // namespace pelora::tests
