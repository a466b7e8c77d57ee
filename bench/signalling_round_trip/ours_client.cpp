/*
 * Runs the round-trip workload through our signalling client. connect_ours_client joins once and
 * wraps the joined session in OursClient. Each run spawns depth worker coroutines on the shared
 * io_context, and they share one start counter and one latch. The calling thread waits on the
 * latch until every worker has stopped.
 */
#include "bench/signalling_round_trip/ours_client.h"

#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/use_future.hpp>
#include <cstdio>
#include <latch>
#include <optional>
#include <variant>

#include "bench/signalling_round_trip/heap_meter.h"
#include "bench/signalling_round_trip/request_frame.h"
#include "orvo/session/orvo_client.h"

namespace signalling_bench {
namespace {

class OursClient final : public RoundTripClient {
 public:
  OursClient(boost::asio::io_context& io, orvo::JoinResult joined)
      : io_(io), joined_(std::move(joined)) {}

  void run(const Limits& limits, Recorder& recorder) override {
    std::atomic<std::size_t> started{0};
    // Set to depth because each worker counts down exactly once, when its loop ends.
    std::latch done(static_cast<std::ptrdiff_t>(limits.depth));
    for (std::size_t i = 0; i < limits.depth; ++i) {
      // Opening the scope around co_spawn charges the worker's coroutine frame to the harness
      // share.
      HarnessScope harness;
      boost::asio::co_spawn(io_, worker(limits, recorder, started, done), boost::asio::detached);
    }
    done.wait();
  }

 private:
  // One of `depth` callers, each with one request outstanding at a time.
  asio::awaitable<void> worker(Limits limits, Recorder& recorder, std::atomic<std::size_t>& started,
                               std::latch& done) {
    const auto& client = joined_.client;
    // The deadline is checked first, so a slot is taken only while time remains. fetch_add hands
    // out start slots across all workers, so at most total requests start: with depth 1000 and
    // total 1000, each worker sends one.
    while (Clock::now() < limits.until && started.fetch_add(1) < limits.total) {
      std::optional<orvo::data::OrvoReq> request;
      {
        // The request is built inside a scope, so its allocations count toward the harness and not
        // the client.
        HarnessScope harness;
        request.emplace(custom_event_request());
      }
      const auto start = Clock::now();
      auto reply = co_await client.request(*request);
      // An error, or any reply other than a CustomEventAck, is counted as a failure and records no
      // latency.
      if (reply && std::holds_alternative<orvo::data::CustomEventAck>(*reply)) {
        recorder.add(Clock::now() - start);
      } else {
        recorder.fail();
      }
    }
    done.count_down();
  }

  boost::asio::io_context& io_;
  orvo::JoinResult joined_;  // the event stream stays open, as the engine keeps it
};

// The join's result has no empty state for co_spawn's future to start from.
asio::awaitable<void> join(std::string url,
                           std::optional<orvo::OrvoClient::Result<orvo::JoinResult>>& out) {
  out.emplace(co_await orvo::OrvoClient::join(kUserId, kUserId, kUserToken, kRoomToken,
                                              orvo::SignalEnv::custom(std::move(url))));
}

}  // namespace

std::unique_ptr<RoundTripClient> connect_ours_client(boost::asio::io_context& io,
                                                     const std::string& url) {
  std::optional<orvo::OrvoClient::Result<orvo::JoinResult>> joined;
  // get() blocks this thread until the join coroutine has finished on one of the runtime's
  // threads.
  boost::asio::co_spawn(io, join(url, joined), boost::asio::use_future).get();
  if (!*joined) {
    std::fprintf(stderr, "join: %s\n", (*joined).error().display().c_str());
    return nullptr;
  }
  return std::make_unique<OursClient>(io, std::move(**joined));
}

}  // namespace signalling_bench
