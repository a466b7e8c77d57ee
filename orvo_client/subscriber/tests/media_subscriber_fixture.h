// What the media-subscriber tests share: the local signalling server with a
// peer's camera and a peer's screen, a joined client, the media library's
// model with its call log, the candidate sender, and owner actors that each
// hold one media subscriber and run its connection events on their task.
#pragma once

#include <gtest/gtest.h>

#include <condition_variable>
#include <functional>
#include <sstream>

#include "orvo/session/tests/session_fixture.h"
#include "orvo_client/subscriber/media_subscriber.h"
#include "platform/mova_rtc/mova_rtc_test_control.h"
#include "runner/spawn.h"
#include "webrtc_async/peer_connection_context.h"
#include "webrtc_async/tests/model.h"

namespace orvo_client::testing {

using namespace std::chrono_literals;
using orvo::data::SpatialLayer;
using pelora::tests::Answer;
using pelora::tests::json_member;
using pelora::tests::Reply;
using webrtc::IceConnectionState;

// What the owners' event handlers did, shared with the test thread.
struct Journal {
  void add(std::string line);
  bool wait_for(const std::string& line, std::chrono::milliseconds timeout = 5s);
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::string> lines;
};

std::string outcome(const ClientResult<void>& r);

// A receiver's state reduced to its media subscriber: it hands its
// connection's events to it, unless told to only note them.
struct Owner final : PcEventOwner {
  explicit Owner(std::shared_ptr<Journal> journal) : journal(std::move(journal)) {}
  std::optional<std::uint64_t> pc_id() const override;
  asio::awaitable<void> on_negotiation_needed_event(std::uint32_t event_id) override;
  asio::awaitable<void> on_ice_connection_change(IceConnectionState state) override;
  asio::awaitable<void> on_media_source_ended() override;

  std::optional<MediaSubscriber<Owner>> media;
  std::shared_ptr<Journal> journal;
  bool react = true;
};

asio::awaitable<void> run_owner(runner::TaskReceiver<Owner> mailbox, Owner owner);

// What a test reads of a media subscriber.
struct View {
  bool active = false;
  std::optional<orvo::Subscription> subscription;
  std::optional<std::uint64_t> pc_id;
  bool negotiation_pending = false;
  bool paused_wish = false;
};

using OwnerHandle = runner::TaskSender<Owner>;

class MediaTest : public orvo::testing::SessionTest {
 protected:
  void SetUp() override;
  // A fault the model recorded (an event for a connection already gone, a
  // call from a second thread) fails this test and is not left for the next.
  void TearDown() override;

  const orvo::OrvoClient& client() { return joined_->client; }

  // Runs `f` (Owner& -> awaitable) on the owner's task and gives its value.
  template <class F>
  auto on(const OwnerHandle& owner, F f) {
    auto r = rt_.run([&] { return owner.request(std::move(f)); });
    if (!r) ADD_FAILURE() << "the owner is gone";
    if constexpr (!std::is_void_v<typename decltype(r)::value_type>) return std::move(*r);
  }
  // The same without waiting for the result.
  template <class F>
  auto spawn_on(OwnerHandle owner, F f) {
    return rt_.spawn([owner, f = std::move(f)]() mutable { return owner.request(std::move(f)); });
  }
  OwnerHandle make_owner(MediaTarget target, bool react = true);

  ClientResult<bool> start(const OwnerHandle& o);
  ClientResult<bool> pull(const OwnerHandle& o);
  void close(const OwnerHandle& o);
  View view(const OwnerHandle& o);

  // The connection calls since the last call, once `n` have come, as
  // "name pc=N [type]": the description lengths and the bookkeeping calls
  // left out.
  std::vector<std::string> calls(std::size_t n = 0);
  // Only the names of calls() or the kinds of wire().
  static std::vector<std::string> names(std::vector<std::string> lines);
  // "EVENT sessionId" of the frames since the last call but candidates, once
  // `n` have come.
  std::vector<std::string> wire(std::size_t n = 0);
  // The SUBSCRIBE_OFFER reply to the n-th request of `kind` (0 is the
  // first), with a session id and offer of the test's choice.
  void answer_by_hand(std::string_view kind, std::size_t n, const std::string& sid,
                      const std::string& sdp_json);
  std::size_t requests_of(std::string_view kind);
  static std::string remote_offer_json();
  // A JSON string of `text` (the model's offers hold only CR, LF and
  // printable ASCII).
  static std::string json_quote(const char* text);
  bool wait_destroyed(std::uint64_t pc_id);

  runner::Timings t_ = [] {
    auto t = timings();
    t.reply_timeout = 1s;  // long enough for a loaded machine, short for the silent cases
    return t;
  }();
  std::optional<webrtc_async::PeerConnectionContext> ctx_;
  std::optional<orvo::JoinResult> joined_;
  std::optional<CandidateSender> candidates_;
  std::vector<OwnerHandle> owners_;
  std::shared_ptr<Journal> journal_ = std::make_shared<Journal>();
  std::size_t seen_ = 1;  // JOIN
};

}  // namespace orvo_client::testing
