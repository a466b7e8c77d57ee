// The process-wide context of the flat interface: the runtime, the media
// library's context and the environment, shared by init/cleanup and every
// export call in progress.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "orvo_client_binding/include/orvo_client_binding.h"
#include "orvo_client_binding/src/runtime.h"
#include "platform/compat/expected.h"
#include "webrtc_async/peer_connection_context.h"

namespace orvo_client_binding {

inline constexpr std::string_view kContextTarget = "orvo_client_binding::context";

class SdkContext {
 public:
  using Ref = std::shared_ptr<SdkContext>;

  // A new reference, 3 without a context, 40 when the lock is poisoned.
  static pelora::expected<Ref, ErrorCodeRs> current();

  // The media library's context and its runner, built on the calling thread.
  static webrtc_async::AsyncResult<webrtc_async::PeerConnectionContext> create_pc_context(
      bool flag, std::uint8_t value, std::string_view text);

  SdkContext(std::unique_ptr<Runtime> runtime, webrtc_async::PeerConnectionContext pc_context,
             std::uint32_t environment);
  // The teardown: waits up to 20 x 100 ms for the runtime's tasks, then
  // drops the runtime. Runs where the last reference goes, never on a
  // runtime worker (see make_ref).
  ~SdkContext();
  SdkContext(const SdkContext&) = delete;
  SdkContext& operator=(const SdkContext&) = delete;

  // The shared reference whose last drop runs the teardown; a drop on a
  // runtime worker moves it to a fresh thread so that no worker joins
  // itself or blocks.
  static Ref make_ref(std::unique_ptr<SdkContext> context);

  Runtime& runtime() { return *runtime_; }
  // Present while any reference is held.
  const webrtc_async::PeerConnectionContext& pc_context() const { return *pc_context_; }
  std::uint32_t environment() const { return environment_; }

  void shutdown() { pc_context_.reset(); }

 private:
  std::unique_ptr<Runtime> runtime_;
  std::optional<webrtc_async::PeerConnectionContext> pc_context_;
  std::uint32_t environment_;
};

}  // namespace orvo_client_binding
