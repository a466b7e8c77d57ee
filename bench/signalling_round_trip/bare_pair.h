// The baseline: a bare Boost.Beast websocket client and echo server over
// loopback wss, set up like the signalling transport (same TLS checks,
// subprotocol, no fragmentation) and nothing more.
#pragma once

#include <boost/asio/io_context.hpp>
#include <memory>
#include <string>

#include "bench/signalling_round_trip/workload.h"
#include "tests/support/certificates.h"

namespace signalling_bench {

// A client that sends `frame` and waits for one frame back per round trip,
// keeping up to the run's depth outstanding over one connection. The trust
// store is SSL_CERT_FILE's; nullptr when the connect fails.
std::unique_ptr<RoundTripClient> connect_bare_client(boost::asio::io_context& io,
                                                     const std::string& url, std::string frame);

// The echo server's process: prints "port <n>", then serves until its
// standard input ends. "hold <n>" on the input holds the next n echoes until
// all n frames have come, then sends them together; it answers "held".
// With `answering`, each frame is answered by a JOINED or CUSTOM_EVENT_ACK
// with its txid, found by a text search, instead of its echo: a server as
// bare as the echo that our client can talk to.
int run_bare_server(const pelora::tests::PemPair& identity, bool answering);

}  // namespace signalling_bench
