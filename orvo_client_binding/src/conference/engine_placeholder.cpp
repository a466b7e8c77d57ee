// Stand-ins for the engine's conference operations until the engine
// defines them; removed when it does.
#include "orvo_client/conference/conference.h"

namespace orvo_client {
namespace {
// Every failing step below builds its error here: a client error of kind Unknown, which
// from_client_error turns into ErrorCodeRs_Unknown (40), so the task reports 40 through on_result.
ClientResult<void> unknown() {
  return pelora::unexpected(OrvoClientError(client_error::Unknown{}));
}
}  // namespace

// The leave awaits nothing and yields no value, so operation_task takes its void branch and
// reports ErrorCodeRs_Ok.
asio::awaitable<void> Conference::leave() const { co_return; }
asio::awaitable<ClientResult<void>> Conference::open_my_microphone() const { co_return unknown(); }
asio::awaitable<ClientResult<void>> Conference::close_my_microphone() const { co_return unknown(); }
// The sources are taken by value and go unread; they are destroyed with the coroutine frame once
// it finishes.
asio::awaitable<ClientResult<void>> Conference::open_my_screen(
    webrtc::RtcObject, std::optional<webrtc::RtcObject>) const {
  co_return unknown();
}
asio::awaitable<ClientResult<void>> Conference::close_my_screen() const { co_return unknown(); }
asio::awaitable<ClientResult<void>> Conference::open_peer_screen(std::string,
                                                                 webrtc::RtcObject) const {
  co_return unknown();
}
asio::awaitable<ClientResult<void>> Conference::close_peer_screen(
    std::optional<std::string>) const {
  co_return unknown();
}
asio::awaitable<ClientResult<void>> Conference::control_peer_screen(PauseAction) const {
  co_return unknown();
}

}  // namespace orvo_client
