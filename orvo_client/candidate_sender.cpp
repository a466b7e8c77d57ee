/*
 * Implements CandidateSender as a mailbox actor. The constructor spawns a task that owns a State
 * holding its own client copy. Each public call posts a task that later runs against that State,
 * in posting order. Candidates pass through send, which drops those with no session id or a
 * negative index and logs failed sends. set_client swaps the client used by candidates posted
 * after it.
 */
#include "orvo_client/candidate_sender.h"

#include "mlog/log.h"
#include "runner/spawn.h"

namespace orvo_client {
namespace {

constexpr const char* kCandidateSenderTarget = "orvo_client::candidate_sender";

using State = CandidateSender::State;

struct Candidate {
  std::string session_id;
  std::string sdp_candidate;
  std::string sdp_mid;
  std::int32_t m_line_index;
  std::string user_name_fragment;
};

// Each queued task runs to completion before the next is taken, so a send and a later client swap
// never overlap. The loop ends when recv yields no task.
asio::awaitable<void> run(runner::TaskReceiver<State> mailbox, State state) {
  for (;;) {
    auto task = co_await mailbox.recv();
    if (!task) break;
    co_await (*task)(state);
  }
  MLOG_INFO(kCandidateSenderTarget, "CandidateSender task channel closed");
}  // the client goes with the task

asio::awaitable<void> send(State& state, Candidate c) {
  // A candidate of a connection whose session is not known yet is lost.
  if (c.session_id.empty()) co_return;
  // The wire takes an unsigned index: a negative one would read as 4294967295.
  if (c.m_line_index < 0) {
    MLOG_ERROR(kCandidateSenderTarget, "send local candidate negative sdpMLineIndex {}", c.m_line_index);
    co_return;
  }
  // The index is cast to unsigned only after the sign check above, so its value is kept.
  auto sent = co_await state.client.send_local_candidate(
      std::move(c.session_id), std::move(c.sdp_candidate), std::move(c.sdp_mid),
      static_cast<std::uint32_t>(c.m_line_index), std::move(c.user_name_fragment));
  // A failed send is only logged; the candidate is not queued again.
  if (!sent) MLOG_ERROR(kCandidateSenderTarget, "send local candidate {}", sent.error().display());
}

// The candidate is moved into the task and then into send, which is why the lambda is mutable.
runner::MailboxTask<State> send_candidate(Candidate c) {
  return [c = std::move(c)](State& state) mutable { return send(state, std::move(c)); };
}

runner::MailboxTask<State> replace_client(orvo::OrvoClient client) {
  return [client = std::move(client)](State& state) mutable -> asio::awaitable<void> {
    state.client = std::move(client);  // the old one goes here
    co_return;
  };
}

}  // namespace

// The mailbox is made and the task spawned inside the initializer, so address_ is ready before any
// post. The task gets a clone of the client, so the caller's client stays separate.
CandidateSender::CandidateSender(const asio::any_io_executor& executor,
                                 const orvo::OrvoClient& client, std::string id_text)
    : address_([&] {
        auto [tx, rx] = runner::mailbox<State>();
        runner::spawn(executor, run(std::move(rx), State{client.clone()}));
        return std::move(tx);
      }()),
      id_text_(std::make_shared<const std::string>(std::move(id_text))) {}

void CandidateSender::send_local_candidate(std::string session_id, std::string sdp_candidate,
                                           std::string sdp_mid, std::int32_t m_line_index,
                                           std::string user_name_fragment) const {
  Candidate candidate{std::move(session_id), std::move(sdp_candidate), std::move(sdp_mid),
                      m_line_index, std::move(user_name_fragment)};
  // POST only queues the task; the checks and the send happen later on the actor's task.
  POST(kCandidateSenderTarget, address_, send_candidate(std::move(candidate)));
}

void CandidateSender::set_client(orvo::OrvoClient client) const {
  POST(kCandidateSenderTarget, address_, replace_client(std::move(client)));
}

}  // namespace orvo_client
