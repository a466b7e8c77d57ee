// Our signalling client, joined to the local signalling server; each round
// trip is one request through it, matched to its reply by txid.
#pragma once

#include <boost/asio/io_context.hpp>
#include <memory>
#include <string>

#include "bench/signalling_round_trip/workload.h"

namespace signalling_bench {

// nullptr when the connect or the join fails.
std::unique_ptr<RoundTripClient> connect_ours_client(boost::asio::io_context& io,
                                                     const std::string& url);

}  // namespace signalling_bench
