/*
 * Shared helpers for the audio service tests. AudioTest resets the fake endpoint and media
 * foundation models and the run loop before each test. After each test it drains pending work and
 * checks that no clients, task memory or media objects are left. LogSince slices the captured log
 * from a point on and splits it into records without line numbers. WaitFor polls a condition
 * against a deadline, and RecordingListener turns each callback into short text plus the calling
 * thread's id.
 */
#include "audio_test_support.h"

#include <chrono>
#include <thread>

#include "platform/audio_devices/propvariant.h"
#include "platform/mova_rtc/mova_rtc_test_control.h"
#include "platform/windows/windows.h"
#include "top/orvo_sdk/src/run_loop.h"
#include "top/orvo_sdk/src/wide_to_multibyte.h"

namespace audio::testing {
namespace {

std::string AllLog() {
  // A first call with no buffer sizes the string, plus one byte, and the string is then trimmed to
  // what the second call returns.
  std::string text(mova_test_kesto_log(nullptr, 0) + 1, '\0');
  text.resize(mova_test_kesto_log(text.data(), text.size()));
  return text;
}

// Notify only reports success; tests run the loop themselves through Drain.
class KeepingEvent final : public velto::BaseSDKEvent {
 public:
  bool Notify() override { return true; }
};

std::string Name(const velto::ref_ptr<velto::Microphone>& m) { return m ? m->Id() : "null"; }
std::string Name(const velto::ref_ptr<velto::Speaker>& s) { return s ? s->Id() : "null"; }

}  // namespace

ad::test::Endpoint Endpoint(const std::u16string& id, ad::EDataFlow flow,
                            const std::u16string& name) {
  ad::test::Endpoint e;
  e.id = id;
  e.flow = flow;
  e.friendly_name = name;
  return e;
}

std::string Utf8(const std::u16string& text) {
  return velto::WideToMultiByte(65001, text.c_str(), -1);
}

LogSince::LogSince() : start_(AllLog().size()) {}

std::string LogSince::Text() const { return AllLog().substr(start_); }

// For "1 42 top/x Init: y" the first two spaces enclose only digits, so the record becomes "1
// top/x Init: y"; a final newline adds no empty record.
std::vector<std::string> LogSince::Records() const {
  std::vector<std::string> out;
  const std::string text = Text();
  for (std::size_t at = 0; at < text.size();) {
    std::size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::string record = text.substr(at, end - at);
    at = end + 1;
    // "level line rest": drop the line; continuation lines of a multi-line
    // text are kept as they are.
    const std::size_t first = record.find(' ');
    const std::size_t second = first == std::string::npos ? first : record.find(' ', first + 1);
    const bool numbered = first != std::string::npos && second != std::string::npos &&
                          record.find_first_not_of("0123456789", first + 1) == second;
    out.push_back(numbered ? record.substr(0, first + 1) + record.substr(second + 1) : record);
  }
  return out;
}

// The condition is checked before the deadline, so one already true returns at once; otherwise it
// is polled each millisecond for about five seconds.
bool WaitFor(const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// Each call keeps its thread id at the same index, under one mutex, since callbacks may run on
// another thread.
void RecordingListener::Add(std::string line) {
  std::lock_guard lock(mutex_);
  calls_.push_back(std::move(line));
  threads_.push_back(pelora::win::GetCurrentThreadId());
}
// Copies are returned under the lock, so readers never see a vector in the middle of an append.
std::vector<std::string> RecordingListener::calls() {
  std::lock_guard lock(mutex_);
  return calls_;
}
std::vector<unsigned> RecordingListener::threads() {
  std::lock_guard lock(mutex_);
  return threads_;
}
void RecordingListener::OnDefaultMicrophoneChanged(velto::ref_ptr<velto::Microphone> m) {
  Add("mic* " + Name(m));
}
void RecordingListener::OnMicrophoneAdded(velto::ref_ptr<velto::Microphone> m) {
  Add("mic+ " + Name(m));
}
void RecordingListener::OnMicrophoneRemoved(velto::ref_ptr<velto::Microphone> m) {
  Add("mic- " + Name(m));
}
void RecordingListener::OnMicrophoneStateChanged(velto::ref_ptr<velto::Microphone> m,
                                                 bool disabled) {
  Add("mic~ " + Name(m) + (disabled ? " disabled" : " active"));
}
void RecordingListener::OnDefaultSpeakerChanged(velto::ref_ptr<velto::Speaker> s) {
  Add("spk* " + Name(s));
}
void RecordingListener::OnSpeakerAdded(velto::ref_ptr<velto::Speaker> s) { Add("spk+ " + Name(s)); }
void RecordingListener::OnSpeakerRemoved(velto::ref_ptr<velto::Speaker> s) {
  Add("spk- " + Name(s));
}
void RecordingListener::OnSpeakerStateChanged(velto::ref_ptr<velto::Speaker> s, bool disabled) {
  Add("spk~ " + Name(s) + (disabled ? " disabled" : " active"));
}

void AudioTest::SetUp() {
  ad::test::Reset();
  pelora::media_foundation::test::Reset();
  // Made once for the whole process, though SetUp runs again for each table row.
  static KeepingEvent* event = [] {
    auto* e = new KeepingEvent;
    e->AddRef();  // kept for the whole run
    return e;
  }();
  orvo_sdk::RunLoop::Instance().Clear();
  orvo_sdk::RunLoop::Instance().SetEvent(event);
}

// Pending work runs before the checks; LiveClients is polled rather than read once.
void AudioTest::TearDown() {
  Drain();
  orvo_sdk::RunLoop::Instance().Clear();
  EXPECT_EQ(ad::test::RegisteredClients(), 0);
  EXPECT_TRUE(WaitFor([] { return ad::test::LiveClients() == 0; }));
  EXPECT_EQ(ad::test::LiveTaskMemBlocks(), 0);
  EXPECT_EQ(pelora::media_foundation::test::LiveObjects(), 0);
  ad::test::Reset();
  pelora::media_foundation::test::Reset();
}

// Flushing first makes the model post its queued notifications, and Run repeats until the loop is
// empty.
void AudioTest::Drain() {
  ad::test::FlushNotifications();
  auto& loop = orvo_sdk::RunLoop::Instance();
  while (!loop.IsEmpty()) loop.Run();
}

}  // namespace audio::testing
