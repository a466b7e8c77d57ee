#include "orvo_client_binding/src/context/mod.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <mutex>
#include <string>
#include <thread>

#include "mlog/log.h"
#include "mlog/logger.h"
#include "orvo_client_binding/src/error.h"
#include "webrtc/qlog.h"
#include "webrtc/utf8.h"

namespace orvo_client_binding {
namespace {

// SDK_CONTEXT: the count of unmatched inits and the context, behind one lock
// with a poisoned mark. Never destroyed, so that an exit with the library
// still initialised tears nothing down under running workers.
struct Global {
  std::mutex mutex;
  bool poisoned = false;
  std::uint32_t count = 0;
  SdkContext::Ref context;
};

Global& global() {
  static Global* g = new Global;
  return *g;
}

// Holds the lock; a holder that leaves by an exception marks it poisoned.
class Locked {
 public:
  Locked() : lock_(global().mutex), exceptions_(std::uncaught_exceptions()) {}
  ~Locked() {
    if (std::uncaught_exceptions() > exceptions_) global().poisoned = true;
  }
  Global* operator->() { return &global(); }

 private:
  std::unique_lock<std::mutex> lock_;
  int exceptions_;
};

constexpr int kMaxPauses = 20;
constexpr auto kPause = std::chrono::milliseconds(100);

}  // namespace

SdkContext::SdkContext(std::unique_ptr<Runtime> runtime,
                       webrtc_async::PeerConnectionContext pc_context, std::uint32_t environment)
    : runtime_(std::move(runtime)), pc_context_(std::move(pc_context)), environment_(environment) {}

SdkContext::~SdkContext() {
  shutdown();
  MLOG_INFO(kContextTarget, "OrvoSDK is dropped, waiting for all tasks to complete...");
  std::size_t alive = runtime_->alive_tasks();
  for (int pauses = 0; alive != 0 && pauses < kMaxPauses; ++pauses) {
    std::this_thread::sleep_for(kPause);
    alive = runtime_->alive_tasks();
  }
  if (alive != 0)
    MLOG_ERROR(kContextTarget, "OrvoSDK is dropped, but there are still {} tasks alive!", alive);
  else
    MLOG_INFO(kContextTarget, "OrvoSDK has been exited and all tasks have been completed");
  runtime_.reset();
}

SdkContext::Ref SdkContext::make_ref(std::unique_ptr<SdkContext> context) {
  return Ref(context.release(), [](SdkContext* c) {
    if (on_runtime_worker())
      std::thread([c] { delete c; }).detach();
    else
      delete c;
  });
}

pelora::expected<SdkContext::Ref, ErrorCodeRs> SdkContext::current() {
  Locked g;
  if (g->poisoned) return pelora::unexpected(ErrorCodeRs{ErrorCodeRs_Unknown});
  if (!g->context) return pelora::unexpected(ErrorCodeRs{ErrorCodeRs_Uninitialized});
  return g->context;
}

webrtc_async::AsyncResult<webrtc_async::PeerConnectionContext> SdkContext::create_pc_context(
    bool flag, std::uint8_t value, std::string_view text) {
  if (auto set = mlog::qlog_set_user_id(""); !set)
    MLOG_ERROR(kContextTarget, "mlog::qlog_set_user_id(\"\") failed({})", set.error().display());
  return webrtc_async::PeerConnectionContext::create(flag ? 1 : 0, value, text);
}

}  // namespace orvo_client_binding

using orvo_client_binding::Locked;
using orvo_client_binding::SdkContext;

extern "C" {

ORVO_SDK_API ErrorCodeRs orvo_sdk_init(uint32_t environment, uint32_t log_level, bool flag,
                                       uint8_t value, const char* text) noexcept {
  if (!text) return ErrorCodeRs_StringIsNull;
  const std::string bytes(text);  // read once; the copy is what is checked and passed
  if (webrtc::check_utf8(bytes)) return ErrorCodeRs_InvalidUTF8Str;

  Locked g;
  if (g->poisoned) return ErrorCodeRs_Unknown;
  if (g->count > 0) {
    if (g->context->environment() != environment) return ErrorCodeRs_ChangedEnv;
    ++g->count;
    return ErrorCodeRs_AlreadyInitialized;
  }
  // The logger's tables stop at Trace (5); a larger level means Trace.
  mlog::init_log(std::min<uint32_t>(log_level, 5));
  auto runtime = orvo_client_binding::Runtime::build();
  auto pc_context = SdkContext::create_pc_context(flag, value, bytes);
  if (!pc_context) return orvo_client_binding::from_webrtc_async_error(pc_context.error());
  g->context = SdkContext::make_ref(
      std::make_unique<SdkContext>(std::move(runtime), std::move(*pc_context), environment));
  g->count = 1;
  return ErrorCodeRs_Ok;
}

ORVO_SDK_API void orvo_sdk_cleanup(void) noexcept {
  SdkContext::Ref last;
  {
    Locked g;
    if (g->poisoned || g->count == 0) return;
    if (--g->count == 0) last = std::move(g->context);
  }
  // Dropped after the lock: the teardown joins the workers, and a worker
  // inside an export would wait for the lock forever. Calls meanwhile find
  // no context and answer 3. Without a call in progress the teardown runs
  // here.
  last.reset();
}

}  // extern "C"
