// CandidateSender: the one actor per conference that sends the local ICE
// candidates of all its peer connections to the server, one at a time, in
// posting order, with the conference's current signalling client. Copies of
// the handle post to the same mailbox and read the same id text; when the
// last copy goes, the task ends and what is still queued is dropped unrun.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "orvo/session/orvo_client.h"
#include "runner/asio.h"
#include "runner/task_channel.h"

namespace orvo_client {

class CandidateSender {
 public:
  struct State {
    orvo::OrvoClient client;
  };

  // Starts the task on `executor` with a copy of the client; `id_text` only
  // travels with the handle, for the flows that create peer connections.
  CandidateSender(const asio::any_io_executor& executor, const orvo::OrvoClient& client,
                  std::string id_text);

  CandidateSender clone() const { return *this; }
  const std::string& id_text() const { return *id_text_; }

  // Posts the candidate and returns at once. An empty session id is dropped
  // silently when the operation runs, a negative index with an Error record;
  // a failed send is logged and not retried.
  void send_local_candidate(std::string session_id, std::string sdp_candidate, std::string sdp_mid,
                            std::int32_t m_line_index, std::string user_name_fragment) const;
  // Candidates posted after this one go through `client`.
  void set_client(orvo::OrvoClient client) const;

 private:
  runner::TaskSender<State> address_;
  std::shared_ptr<const std::string> id_text_;
};

}  // namespace orvo_client
