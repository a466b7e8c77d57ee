// pelora_update: one update check and at most two installer attempts, then
// the end. The exit code is always 0; the outcome is in the registry.
#include <charconv>
#include <cstdlib>
#include <string_view>

#include "pelora_update/app.h"

namespace {

// The attempt's waits may be shortened for tests; the defaults stand otherwise.
std::chrono::milliseconds WaitSetting(const char* name, std::chrono::milliseconds fallback) {
  const char* text = std::getenv(name);
  if (text == nullptr) return fallback;
  const std::string_view view(text);
  long long ms = 0;
  const auto [end, ec] = std::from_chars(view.data(), view.data() + view.size(), ms);
  if (ec != std::errc{} || end != view.data() + view.size() || ms < 0) return fallback;
  return std::chrono::milliseconds(ms);
}

}  // namespace

int main(int argc, char** argv) {
  pelora::updater::CPeloraUpdateApp app;
  app.worker_wait = WaitSetting("PELORA_UPDATE_WORKER_WAIT_MS", app.worker_wait);
  app.retry_pause = WaitSetting("PELORA_UPDATE_RETRY_PAUSE_MS", app.retry_pause);
  app.InitInstance(std::vector<std::string>(argv + 1, argv + argc));
  return 0;
}
