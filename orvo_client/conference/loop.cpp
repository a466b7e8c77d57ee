// The conference loop and the recovery of a lost signalling connection.
#include <unordered_set>

#include "mlog/log.h"
#include "orvo_client/conference/conference.h"
#include "runner/receive.h"

namespace orvo_client {

namespace {
// Log target for server events and recovery.
constexpr std::string_view kEvent = "orvo_client::conference::inner::orvo_event";
using Clock = std::chrono::steady_clock;
}  // namespace

// Waits on up to three sources at once: the deadline (index 0), the mailbox (index 1) and the
// event stream (index 2). recover calls it with a deadline so that mailbox tasks are still served
// during the pause between attempts.
asio::awaitable<void> ConferenceInner::run(std::chrono::milliseconds deadline) {
  // A nested run after a stop returns without waiting.
  if (stopped) co_return;
  std::optional<Clock::time_point> at;
  if (deadline != std::chrono::milliseconds::zero()) at = Clock::now() + deadline;
  while (!stopped) {
    // While recovering the stream has ended and would report so on every
    // wait: a pause waits only on the mailbox and its deadline.
    auto* stream = recovering ? nullptr : &events.events;
    auto outcome = co_await runner::receive(runner::deadline_source(at),
                                            runner::mailbox_source(*mailbox),
                                            runner::stream_source(stream));
    // A failed receive ends the conference.
    if (!outcome) {
      stopped = true;
      break;
    }
    switch (outcome->index()) {
      case 0:
        // When the deadline passes, run returns without stopping, so the recovery loop that called
        // it continues.
        co_return;
      case 1: {
        auto& task = std::get<1>(*outcome);
        // An empty task means the mailbox has no more senders, so the conference stops.
        if (task) co_await (*task)(*this);
        else stopped = true;
        break;
      }
      default: {
        auto& event = std::get<2>(*outcome);
        // An empty event means the stream has ended, which starts recovery.
        if (event) co_await on_server_event(std::move(*event));
        else co_await recover();
        break;
      }
    }
  }
}

// A call made while already recovering returns at once.
asio::awaitable<void> ConferenceInner::recover() {
  if (recovering) co_return;
  recovering = true;
  const auto start = Clock::now();
  // The recovery window and pause come from the session's timings.
  const runner::Timings timings = client.session()->timings;
  while (!stopped) {
    // Tested before each attempt: one begun just inside the window runs to its end.
    if (Clock::now() - start >= timings.recovery_window) break;
    auto outcome = co_await recover_once();
    if (outcome) {
      MLOG_INFO(kEvent, "recover success");
      break;
    }
    // A lost or unmade connection waits for one recovery pause while still serving the mailbox,
    // then retries. A leave posted during the pause sets stopped and ends this loop.
    if (outcome.error().is_connection_failure()) {
      co_await run(timings.recovery_pause);
      continue;
    }
    // Any other failure is final. The client is closed, the listener hears on_terminate, and then
    // it is disabled so that on_terminate is its last callback.
    MLOG_INFO(kEvent, "recover failed: {}", outcome.error().display());
    stopped = true;
    co_await client.close();
    co_await listener.on_terminate(std::move(outcome.error()));
    listener.disable();
    break;
  }
  // Clearing this lets run wait on the new event stream again.
  recovering = false;
}

asio::awaitable<ClientResult<void>> ConferenceInner::recover_once() {
  auto recovered = co_await client.recover();
  if (!recovered) co_return pelora::unexpected(OrvoClientError(std::move(recovered.error())));
  orvo::data::Recovered& reply = recovered->second;
  // The new stream replaces the ended one, and run uses it once recovery is over.
  events = std::move(recovered->first);
  reset_members(std::move(reply.clients), std::move(reply.publishers));
  talking = talking_set(reply.talking_publishers, own_user_id);
  auto ids = std::make_shared<std::unordered_set<std::string>>();
  for (const auto& s : reply.recovered_sessions) ids->insert(s.session_id.value);
  // One shared set of surviving session ids is passed to every actor, so each can tell whether its
  // session was kept.
  const RecoveredIds kept = std::move(ids);

  // Every actor that talks to the server switches to a clone of the recovered client.
  candidate_sender.set_client(client.clone());
  mic_sender.on_orvo_recovered(client.clone(), kept);
  camera_sender.on_orvo_recovered(client.clone(), kept);
  screen_sender.on_orvo_recovered(client.clone(), kept);

  if (peer_screen) {
    auto participant = members.participant(peer_screen->user_id());
    std::optional<orvo::data::PublisherId> session;
    std::uint32_t layers = 1;
    if (participant && (*participant)->screen) {
      session = (*participant)->screen->session_id;
      layers = layer_count((*participant)->screen->label);
    }
    // Dropping the handle closes the receiver's mailbox and it ends.
    if (!peer_screen->recover_with(session, layers, client, kept)) peer_screen.reset();
  }
  AvReceiver::recover(peer_cameras, client, members, kept);

  if (global_audio) {
    global_audio->orvo_recovered(client.clone(), kept);
  } else {
    // No co_await in the same expression as the parts' temporaries (g++ 12).
    auto executor = co_await asio::this_coro::executor;
    GlobalAudioParts parts{pc_context,          client,   candidate_sender.clone(), listener,
                           global_audio_volume, pause_watch.subscribe()};
    auto audio = GlobalAudioReceiver::create(executor, std::move(parts));
    // A failed creation fails this attempt, and recover then decides whether to retry.
    if (!audio) co_return pelora::unexpected(std::move(audio.error()));
    global_audio.emplace(std::move(*audio));
  }

  // The listener gets a fresh snapshot only after every actor has been updated.
  auto users = members.users();
  auto talking_now = talking;
  co_await listener.on_recovered(std::move(users), std::move(talking_now));
  co_return ClientResult<void>();
}

}  // namespace orvo_client
