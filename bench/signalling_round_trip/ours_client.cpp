#include "bench/signalling_round_trip/ours_client.h"

namespace signalling_bench {

std::unique_ptr<RoundTripClient> connect_ours_client(boost::asio::io_context&, const std::string&) {
  return nullptr;
}

}  // namespace signalling_bench
