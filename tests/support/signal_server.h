// A local conference signalling server on 127.0.0.1 (wss with a run-time
// certificate, or plain ws), on its own thread, for tests that drive the
// signalling client, the conference engine or the flat C interface end to
// end.
//
// It plays one room (SignalRoom: the reply of each request kind, the room
// model, the events the other clients get) and records every upgrade
// request and text frame. A test scripts it:
//  - the room: publishers, clients, talkers and codec rule of JOINED and
//    RECOVERED, the sessions RECOVERED lists;
//  - replies: per request kind, an ERROR with a code, a reply of the wrong
//    kind, DISCONNECTED, silence or a dropped connection, for the next n
//    requests or for good (set_reply);
//  - pushes: any frame (server_event::... builds every server event) to a
//    chosen connection, connections numbered from 0 in order of upgrade;
//  - the transport: refused upgrades (the next k, then accepted), an
//    application PING at a set interval, a stall before the handshake, a
//    connection that reads nothing, websocket pings, a close, a reset.
//
//   SignalServer server(ca.issue({}));
//   server.set_reply("PUBLISH", {Answer::Error, 4007});
//   ... join and publish through the client: ServerError 4007 ...
//   server.push(0, server_event::kicked());
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/certificates.h"
#include "tests/support/server_events.h"
#include "tests/support/signal_room.h"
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

  // The room (see SignalRoom for the replies and their effects).
  void add_publisher(Publication p);
  void add_client(Participant c);
  void add_talker(Talker t);
  void set_rule(CodecRule r);
  void set_recovered_sessions(std::vector<std::string> session_ids);

  // The next `times` requests of `kind` ("PUBLISH", "LEAVE", ...) get
  // `reply` instead of their normal one; times 0 ends the script.
  void set_reply(std::string kind, Reply reply, std::size_t times = kAlways);
  // Off: every request is recorded and left unanswered (on by default).
  void set_answering(bool on);
  // Any request whose "sessionId" is this one gets ERROR with this code.
  void refuse_session(std::string session_id, int code);

  // Answer the next `times` upgrades with this status and body instead.
  void refuse_upgrade(int status, std::string body, std::size_t times = kAlways);
  // Accept TCP, then do nothing (no TLS, no upgrade).
  void set_stall_handshake(bool on);
  // Accept the upgrade, then read nothing: frames, pings and a close frame
  // are never answered.
  void set_deaf_after_upgrade(bool on);
  // {"event":"PING","timeStamp":<ms since the epoch>} to every open
  // connection at this interval; zero stops it.
  void set_ping_interval(std::chrono::milliseconds every);

  // To one connection (0 is the first); ignored when it has not come yet.
  void push(std::size_t connection, std::string text);
  // To the newest connection (or the first one to come):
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
  // Waits for the n-th frame (0 is the first) whose "event" is `kind`.
  std::optional<std::string> wait_request(
      std::string_view kind, std::size_t n = 0,
      std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
  bool wait_pongs(std::size_t n, std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
  bool wait_connections(std::size_t n,
                        std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
  bool wait_peer_closed(std::size_t connection,
                        std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// The text value of the member `name` of a JSON object text; "a.b" names
// member b of the object in member a.
std::optional<std::string> json_member(std::string_view text, std::string_view name);

}  // namespace pelora::tests
