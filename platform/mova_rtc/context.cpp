/*
 * Emulates an RTC context's C interface for tests. new_pc_context makes a registered Context
 * handle, and destroy_context releases it. Every other entry point goes through enter_context,
 * which logs the call with its arguments, rejects handles that are not live, runs the thread check
 * and applies any scripted delay. A scripted result for the call name then replaces the real one,
 * even for a dead handle. Otherwise the call reads or changes speaker and microphone state, the
 * microphone file or the audio dump, which moves from Off to Running, between Running and Paused,
 * and back to Off.
 */
#include "platform/mova_rtc/context.h"

#include <fmt/format.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "platform/mova_rtc/model.h"

using namespace mova;

namespace {

// Only these ids are accepted by select_speaker and select_microphone; any other id fails and
// leaves the selection unchanged.
const char* kSpeakers[] = {"default", "speaker-1", "speaker-2"};
const char* kMicrophones[] = {"default", "microphone-1", "microphone-2"};

// Common entry of every context call: the call log, the thread check and a
// scripted result, if any. Returns the context, or null for a dead handle.
Context* enter_context(mova_ctx ctx, const char* function, const std::string& args = {}) {
  // Logged before the handle check, so calls on dead handles still appear in the call log.
  log_call(args.empty() ? std::string(function) : fmt::format("{} {}", function, args));
  if (!is_live(ctx, MOVA_TEST_CONTEXT)) {
    record_fault(std::string(function) + ": context handle not live");
    return nullptr;
  }
  check_thread(ctx, function);
  scripted_delay(function);
  return static_cast<Context*>(ctx);
}

int32_t read_u32(mova_ctx ctx, const char* function, uint32_t* out,
                 uint32_t (*read)(const Context&)) {
  Context* c = enter_context(ctx, function);
  // Scripted results are checked before the null checks, so a script can make a call on a dead
  // handle or a null output succeed.
  if (auto v = scripted(function)) return static_cast<int32_t>(*v);
  if (!c || !out) return 0;
  // A scripted output value replaces what read would return, letting tests report values the
  // Context cannot hold.
  auto scripted_value = scripted_out(0, function);
  *out = scripted_value ? static_cast<uint32_t>(*scripted_value) : read(*c);
  return 1;
}

int32_t read_percent(mova_ctx ctx, const char* function, float* out, const Device Context::*dev) {
  Context* c = enter_context(ctx, function);
  if (auto v = scripted(function)) return static_cast<int32_t>(*v);
  if (!c || !out) return 0;
  *out = static_cast<float>((c->*dev).volume) * 100.0f / static_cast<float>(kMaxVolume);
  return 1;
}

int32_t write_percent(mova_ctx ctx, const char* function, float percent, Device Context::*dev) {
  Context* c = enter_context(ctx, function, fmt::format("{}", percent));
  if (auto v = scripted(function)) return static_cast<int32_t>(*v);
  // Written as a negated range test, so NaN, which fails every comparison, is rejected along with
  // values outside 0..100.
  if (!c || !(percent >= 0.0f && percent <= 100.0f)) return 0;
  (c->*dev).volume = static_cast<uint32_t>(percent * static_cast<float>(kMaxVolume) / 100.0f + 0.5f);
  return 1;
}

int32_t write_volume(mova_ctx ctx, const char* function, uint32_t volume, Device Context::*dev) {
  Context* c = enter_context(ctx, function, std::to_string(volume));
  if (auto v = scripted(function)) return static_cast<int32_t>(*v);
  if (!c || volume > kMaxVolume) return 0;
  (c->*dev).volume = volume;
  return 1;
}

template <size_t N>
int32_t select(mova_ctx ctx, const char* function, const char* id, Device Context::*dev,
               const char* (&known)[N]) {
  // A null id is logged as "(null)" and then fails.
  Context* c = enter_context(ctx, function, id ? id : "(null)");
  if (auto v = scripted(function)) return static_cast<int32_t>(*v);
  if (!c || !id) return 0;
  for (const char* k : known) {
    // Ids are compared by content, not by pointer. Choosing a listed microphone clears
    // microphone_file, so a device selection replaces a file input.
    if (std::string(k) == id) {
      (c->*dev).selected = id;
      if (dev == &Context::microphone) c->microphone_file.clear();
      return 1;
    }
  }
  return 0;
}

// Sets a fixed id without consulting the known lists, so an id such as "communications" can be
// selected only through this path.
int32_t select_fixed(mova_ctx ctx, const char* function, Device Context::*dev, const char* id) {
  Context* c = enter_context(ctx, function);
  if (auto v = scripted(function)) return static_cast<int32_t>(*v);
  if (!c) return 0;
  (c->*dev).selected = id;
  return 1;
}

void dump_line(Context& c, const char* what) {
  // Does nothing when no dump file is open. Each line is flushed at once, so a test can read the
  // file while the dump runs.
  if (c.dump_file) {
    std::fputs(what, c.dump_file);
    std::fputc('\n', c.dump_file);
    std::fflush(c.dump_file);
  }
}

// Moves the dump between two states. It returns 1 for a dead handle, 2 when the dump is not in the
// from state, and 0 after the move and the logged line.
uint32_t dump_step(mova_ctx ctx, const char* function, Context::Dump from, Context::Dump to) {
  Context* c = enter_context(ctx, function);
  if (auto v = scripted(function)) return static_cast<uint32_t>(*v);
  if (!c) return 1;
  if (c->dump != from) return 2;
  c->dump = to;
  dump_line(*c, function);
  return 0;
}

}  // namespace

extern "C" {

mova_ctx new_pc_context(uint8_t first_flag, uint8_t second_value, const char* text,
                        uint32_t text_len, void* reserved, uint32_t reserved_len) {
  // A null text gives an empty string whatever text_len says; otherwise exactly text_len bytes are
  // copied, embedded zeros included.
  std::string t(text ? text : "", text ? text_len : 0);
  log_call(fmt::format("new_pc_context {} {} '{}' {} {}", first_flag, second_value, t,
                       reserved ? "ptr" : "null", reserved_len));
  // Only a scripted 0 makes creation fail; any other scripted value is ignored and a context is
  // made.
  if (auto v = scripted("new_pc_context"); v && *v == 0) return nullptr;
  auto* c = new Context;
  c->first_flag = first_flag;
  c->second_value = second_value;
  c->text = std::move(t);
  register_handle(c, MOVA_TEST_CONTEXT);
  return c;
}

void destroy_context(mova_ctx ctx) {
  log_call("destroy_context");
  // A handle that is not live, such as one already destroyed, returns here without the object
  // being touched.
  if (!release_handle(ctx, MOVA_TEST_CONTEXT, "destroy_context")) return;
  auto* c = static_cast<Context*>(ctx);
  // Open connections are recorded as a fault, but the context is still destroyed, and an open dump
  // file is closed with it.
  if (c->connections.load() != 0) record_fault("destroy_context: connections still exist");
  if (c->dump_file) std::fclose(c->dump_file);
  forget_thread(c);
  delete c;
}

uint32_t set_audio_dump_dir(mova_ctx ctx, const char* dir, uint32_t dir_len) {
  std::string d(dir ? dir : "", dir ? dir_len : 0);
  Context* c = enter_context(ctx, "set_audio_dump_dir", d);
  if (auto v = scripted("set_audio_dump_dir")) return static_cast<uint32_t>(*v);
  if (!c) return 1;
  std::error_code ec;
  // The error_code overload keeps a failing filesystem query from throwing; an empty or
  // non-directory path gives 5.
  if (d.empty() || !std::filesystem::is_directory(d, ec)) return 5;
  // The directory can change only while no dump is running or paused.
  if (c->dump != Context::Dump::Off) return 2;
  c->dump_dir = std::move(d);
  return 0;
}

uint32_t start_audio_dump(mova_ctx ctx) {
  Context* c = enter_context(ctx, "start_audio_dump");
  if (auto v = scripted("start_audio_dump")) return static_cast<uint32_t>(*v);
  if (!c) return 1;
  if (c->dump_dir.empty() || c->dump != Context::Dump::Off) return 2;
  // The counter rises on every attempt that gets this far, even if fopen then fails. In process
  // 42, the second such start writes audio_dump_42_2.txt.
  auto path = std::filesystem::path(c->dump_dir) /
              fmt::format("audio_dump_{}_{}.txt", ::getpid(), ++c->dump_count);
  c->dump_file = std::fopen(path.c_str(), "w");
  if (!c->dump_file) return 2;
  c->dump = Context::Dump::Running;
  dump_line(*c, "start_audio_dump");
  return 0;
}

uint32_t pause_audio_dump(mova_ctx ctx) {
  return dump_step(ctx, "pause_audio_dump", Context::Dump::Running, Context::Dump::Paused);
}

uint32_t resume_audio_dump(mova_ctx ctx) {
  return dump_step(ctx, "resume_audio_dump", Context::Dump::Paused, Context::Dump::Running);
}

uint32_t stop_audio_dump(mova_ctx ctx) {
  Context* c = enter_context(ctx, "stop_audio_dump");
  if (auto v = scripted("stop_audio_dump")) return static_cast<uint32_t>(*v);
  if (!c) return 1;
  // Allowed from Running or Paused; the closing line is written before the file is closed.
  if (c->dump == Context::Dump::Off) return 2;
  dump_line(*c, "stop_audio_dump");
  std::fclose(c->dump_file);
  c->dump_file = nullptr;
  c->dump = Context::Dump::Off;
  return 0;
}

int32_t speaker_volume_percent(mova_ctx ctx, float* out) {
  return read_percent(ctx, "speaker_volume_percent", out, &Context::speaker);
}
int32_t microphone_volume_percent(mova_ctx ctx, float* out) {
  return read_percent(ctx, "microphone_volume_percent", out, &Context::microphone);
}
int32_t set_speaker_volume_percent(mova_ctx ctx, float percent) {
  return write_percent(ctx, "set_speaker_volume_percent", percent, &Context::speaker);
}
int32_t set_microphone_volume_percent(mova_ctx ctx, float percent) {
  return write_percent(ctx, "set_microphone_volume_percent", percent, &Context::microphone);
}
int32_t speaker_volume(mova_ctx ctx, uint32_t* out) {
  return read_u32(ctx, "speaker_volume", out, [](const Context& c) { return c.speaker.volume; });
}
int32_t speaker_min_volume(mova_ctx ctx, uint32_t* out) {
  return read_u32(ctx, "speaker_min_volume", out, [](const Context&) { return kMinVolume; });
}
int32_t speaker_max_volume(mova_ctx ctx, uint32_t* out) {
  return read_u32(ctx, "speaker_max_volume", out, [](const Context&) { return kMaxVolume; });
}
int32_t microphone_volume(mova_ctx ctx, uint32_t* out) {
  return read_u32(ctx, "microphone_volume", out,
                  [](const Context& c) { return c.microphone.volume; });
}
int32_t microphone_min_volume(mova_ctx ctx, uint32_t* out) {
  return read_u32(ctx, "microphone_min_volume", out, [](const Context&) { return kMinVolume; });
}
int32_t microphone_max_volume(mova_ctx ctx, uint32_t* out) {
  return read_u32(ctx, "microphone_max_volume", out, [](const Context&) { return kMaxVolume; });
}
int32_t set_speaker_volume(mova_ctx ctx, uint32_t volume) {
  return write_volume(ctx, "set_speaker_volume", volume, &Context::speaker);
}
int32_t set_microphone_volume(mova_ctx ctx, uint32_t volume) {
  return write_volume(ctx, "set_microphone_volume", volume, &Context::microphone);
}
int32_t select_default_speaker(mova_ctx ctx) {
  return select_fixed(ctx, "select_default_speaker", &Context::speaker, "default");
}
int32_t select_default_communication_speaker(mova_ctx ctx) {
  return select_fixed(ctx, "select_default_communication_speaker", &Context::speaker,
                      "communications");
}
int32_t select_default_microphone(mova_ctx ctx) {
  return select_fixed(ctx, "select_default_microphone", &Context::microphone, "default");
}
int32_t select_default_communication_microphone(mova_ctx ctx) {
  return select_fixed(ctx, "select_default_communication_microphone", &Context::microphone,
                      "communications");
}
int32_t select_speaker(mova_ctx ctx, const char* device_id) {
  return select(ctx, "select_speaker", device_id, &Context::speaker, kSpeakers);
}
int32_t select_microphone(mova_ctx ctx, const char* device_id) {
  return select(ctx, "select_microphone", device_id, &Context::microphone, kMicrophones);
}

int32_t speaker_is_enabled(mova_ctx ctx, int32_t* out) {
  Context* c = enter_context(ctx, "speaker_is_enabled");
  if (auto v = scripted("speaker_is_enabled")) return static_cast<int32_t>(*v);
  if (!c || !out) return 0;
  auto scripted_value = scripted_out(0, "speaker_is_enabled");  // any int, e.g. 2
  *out = scripted_value ? static_cast<int32_t>(*scripted_value) : (c->speaker.enabled ? 1 : 0);
  return 1;
}

int32_t enable_speaker(mova_ctx ctx, uint8_t enable) {
  Context* c = enter_context(ctx, "enable_speaker", std::to_string(enable));
  if (auto v = scripted("enable_speaker")) return static_cast<int32_t>(*v);
  if (!c) return 0;
  // Any non-zero enable turns the speaker on.
  c->speaker.enabled = enable != 0;
  return 1;
}

int32_t select_microphone_file(mova_ctx ctx, const char* path, uint8_t flag) {
  Context* c = enter_context(ctx, "select_microphone_file",
                     fmt::format("{} {}", path ? path : "(null)", flag));
  if (auto v = scripted("select_microphone_file")) return static_cast<int32_t>(*v);
  // The path must open for reading at call time; the selected microphone device is left as it was.
  if (!c || !path || !std::ifstream(path).good()) return 0;
  c->microphone_file = path;
  return 1;
}

}  // extern "C"
