/*
 * Tests the speaker made from render endpoint s1: its session volume and peak, and Play, Pause,
 * Resume and Stop driving a session of the test media model. Media is registered by URL with its
 * streams and a length of 1000 ms. The model records each session's calls, starts and events
 * taken, and whether its event thread is waiting. The tests poll those records and advance the
 * model's clock to make the media end. A player that Play attached, even a failed one, stays until
 * Stop, so Play refuses in between.
 */
#include "top/win/audio/audio_service/src/output_device/speaker.h"

#include <thread>

#include "audio_test_support.h"

namespace audio::testing {
namespace {

namespace mf = pelora::media_foundation;
using namespace std::chrono_literals;

constexpr char16_t kSong[] = u"file:///C:/sounds/ring.mp3";
constexpr char16_t kClip[] = u"file:///C:/sounds/clip.mp4";
// Prefix of the media player's level-1 records.
const std::string kPlayer = "1 top/win/audio/audio_service/src/output_device/mft_media_player ";

// Returns a copy of the index-th session, or an empty record while fewer exist, so predicates can
// poll before Play has made one.
mf::test::SessionRecord Session(std::size_t index = 0) {
  auto all = mf::test::Sessions();
  return index < all.size() ? all[index] : mf::test::SessionRecord{};
}

// Counts the end-of-stream events the event thread has taken from the session.
int Ends(const mf::test::SessionRecord& s) {
  return static_cast<int>(
      std::count(s.events_taken.begin(), s.events_taken.end(), mf::MESessionEnded));
}

class SpeakerTest : public AudioTest {
 protected:
  // Each test starts with render endpoint s1, a song with one audio stream, a clip with a video
  // stream before its audio one, and a speaker made through the enumerator.
  void SetUp() override {
    AudioTest::SetUp();
    ad::test::SetEndpoint(Endpoint(u"s1", ad::eRender, u"Speaker One"));
    mf::test::RegisterMedia(kSong, {{{mf::MFMediaType_Audio, true}}, 1000ms});
    mf::test::RegisterMedia(
        kClip, {{{mf::MFMediaType_Video, true}, {mf::MFMediaType_Audio, true}}, 1000ms});
    std::error_code ec;
    enumerator_ = AudioDeviceEnum::Make(ec);
    ASSERT_FALSE(ec);
    ad::ComPtr<ad::IMMDevice> device;
    ASSERT_EQ(enumerator_->enumerator()->GetDevice(u"s1", device.put()), pelora::win::S_OK);
    speaker_ = AudioSpeaker::Make(AudioDevice(std::move(device)));
    ASSERT_TRUE(speaker_);
  }
  void TearDown() override {
    // The speaker is released before the enumerator, and both before the base teardown resets the
    // models.
    speaker_ = nullptr;
    enumerator_.reset();
    AudioTest::TearDown();
  }
  // Plays the media through to its end once the session has started `starts` times.
  static void PlayThrough(int starts) {
    // The clock moves only once the session has reached the expected start and the event thread
    // waits, so advancing by the media's full 1000 ms ends that play.
    ASSERT_TRUE(WaitFor([&] { return Session().starts == starts && Session().waiting_for_event; }));
    mf::test::AdvanceClock(1000ms);
  }

  std::shared_ptr<AudioDeviceEnum> enumerator_;
  velto::ref_ptr<velto::Speaker> speaker_;
};

TEST_F(SpeakerTest, VolumeIsThisProcesssSessionOnTheEndpoint) {
  // A session volume of 0.5 reads as 127 (0.5*255 truncated), and SetVolume writes only the
  // session; the master scalar is set to show that it is ignored.
  auto e = *ad::test::GetEndpoint(u"s1");
  e.session_volume = 0.5f;
  e.master_scalar = 0.1f;
  ad::test::SetEndpoint(e);
  EXPECT_EQ(speaker_->Volume(), 127);
  speaker_->SetVolume(255);
  EXPECT_EQ(ad::test::GetEndpoint(u"s1")->session_volume, 1.0f);
  EXPECT_EQ(ad::test::GetEndpoint(u"s1")->master_scalar, 0.1f);
  EXPECT_STREQ(speaker_->FriendlyName(), "Speaker One");
  EXPECT_EQ(speaker_->State(), 0);

  LogSince log;
  // A failed session volume read yields 0 with no record; only the failed peak read logs.
  ad::test::FailCall("GetMasterVolume", pelora::win::E_FAIL);
  ad::test::FailCall("GetPeakValue", pelora::win::E_FAIL);
  EXPECT_EQ(speaker_->Volume(), 0);
  EXPECT_EQ(speaker_->PeakValue(), 0.0f);
  EXPECT_EQ(log.Records(),
            (std::vector<std::string>{"1 top/win/audio/audio_service/src/output_device/speaker "
                                      "PeakValue: PeakValue (-2147467259, Unspecified error)"}));
}

TEST_F(SpeakerTest, PlayRefusesWithoutMediaOrLoopsAndWhileAPlayerIsAttached) {
  // A null URL or zero loops is refused with -1 before any session is made. With no player
  // attached, Pause, Resume and Stop return 0.
  EXPECT_EQ(speaker_->Play(nullptr, 1), -1);
  EXPECT_EQ(speaker_->Play(kSong, 0), -1);
  EXPECT_TRUE(mf::test::Sessions().empty());
  EXPECT_EQ(speaker_->Pause(), 0);
  EXPECT_EQ(speaker_->Resume(), 0);
  EXPECT_EQ(speaker_->Stop(), 0);

  LogSince log;
  // An empty URL passes the speaker's null check but not the player's, which logs and returns 87.
  EXPECT_EQ(speaker_->Play(u"", 1), 87);
  EXPECT_EQ(log.Records(),
            (std::vector<std::string>{kPlayer + "Play: msg:MFTMediaPlayer url.empty() || 0 == "
                                                "loopCount., ERROR:87"}));
  EXPECT_EQ(speaker_->Play(kSong, 1), -1);  // the failed player stays attached
  EXPECT_EQ(speaker_->Stop(), 0);
  // After Stop detaches the failed player, Play succeeds, and a Play while that player is attached
  // is refused.
  EXPECT_EQ(speaker_->Play(kSong, 1), 0);
  EXPECT_EQ(speaker_->Play(kSong, 1), -1);
  EXPECT_EQ(speaker_->Stop(), 0);
}

TEST_F(SpeakerTest, TheLoopCountIsHowOftenTheMediaPlaysFromTheStart) {
  for (int loops : {1, 3}) {
    SCOPED_TRACE(loops);
    // Each iteration calls SetUp and TearDown itself for fresh models and a fresh speaker, so the
    // later iteration's session is again index 0.
    SetUp();
    ASSERT_EQ(speaker_->Play(kSong, loops), 0);
    // Each loop starts from position 0 ("Start 0") and needs one clock advance to end. So `loops`
    // plays mean that many starts and end events, and no close event is taken.
    for (int i = 1; i <= loops; ++i) PlayThrough(i);
    // The event thread ends with the last end of the stream.
    ASSERT_TRUE(WaitFor([&] { return Ends(Session()) == loops && !Session().waiting_for_event; }));
    EXPECT_EQ(speaker_->Play(kSong, 1), -1);  // still attached after playing out
    EXPECT_EQ(speaker_->Stop(), 0);
    const auto s = Session();
    EXPECT_EQ(s.starts, loops);
    EXPECT_EQ(std::count(s.calls.begin(), s.calls.end(), "Start 0"), loops);
    EXPECT_EQ(std::count(s.events_taken.begin(), s.events_taken.end(), mf::MESessionClosed), 0);
    EXPECT_TRUE(s.shut_down);
    TearDown();
  }
}

TEST_F(SpeakerTest, ANegativeLoopCountRepeatsUntilStopAndPlayWorksAgain) {
  ASSERT_EQ(speaker_->Play(kSong, -1), 0);
  // After five ends the session restarts a sixth time, showing that the negative count keeps
  // repeating. Stop then closes it, so its last calls are Stop, Close, Shutdown and the last event
  // taken is the close.
  for (int i = 1; i <= 5; ++i) PlayThrough(i);
  ASSERT_TRUE(WaitFor([] { return Session().starts == 6; }));
  EXPECT_EQ(speaker_->Stop(), 0);
  auto s = Session();
  EXPECT_EQ(s.events_taken.back(), mf::MESessionClosed);
  const std::vector<std::string> tail(s.calls.end() - 3, s.calls.end());
  EXPECT_EQ(tail, (std::vector<std::string>{"Stop", "Close", "Shutdown"}));

  // A new Play after Stop makes a second session, recorded at index 1.
  ASSERT_EQ(speaker_->Play(kSong, 2), 0);
  EXPECT_EQ(mf::test::Sessions().size(), 2u);
  EXPECT_EQ(Session(1).starts, 1);
  EXPECT_EQ(speaker_->Stop(), 0);
  EXPECT_EQ(mf::test::Startups(), 2);  // started at each Play, never shut down
}

TEST_F(SpeakerTest, OnlyTheAudioStreamPlaysOnTheSpeakersEndpoint) {
  // Only stream 1 of the clip, the audio one, gets a branch, connected to s1's endpoint; stream 0,
  // the video, is deselected.
  ASSERT_EQ(speaker_->Play(kClip, 1), 0);
  const auto s = Session();
  ASSERT_EQ(s.branches.size(), 1u);
  EXPECT_EQ(s.branches[0].stream_index, 1u);
  EXPECT_EQ(s.branches[0].major_type, mf::MFMediaType_Audio);
  EXPECT_TRUE(s.branches[0].connected);
  EXPECT_EQ(s.branches[0].endpoint_id, u"s1");
  EXPECT_EQ(s.branches[0].stream_id, 0u);
  EXPECT_EQ(s.branches[0].no_shutdown_on_remove, 0u);
  EXPECT_EQ(s.deselected, (std::vector<ad::DWORD>{0}));
  EXPECT_EQ(speaker_->Stop(), 0);
}

TEST_F(SpeakerTest, ASessionErrorEndsTheEventThreadButLeavesTheSessionUsable) {
  ASSERT_EQ(speaker_->Play(kSong, -1), 0);
  ASSERT_TRUE(WaitFor([] { return Session().waiting_for_event == 1; }));
  // An injected error is taken as MEError and the event thread stops waiting. Pause and Resume
  // still act on the session, and Resume shows up as a start from the current position.
  mf::test::RaiseError(pelora::win::E_FAIL);
  ASSERT_TRUE(WaitFor([] {
    auto s = Session();
    return !s.events_taken.empty() && s.events_taken.back() == mf::MEError && !s.waiting_for_event;
  }));
  EXPECT_EQ(speaker_->Pause(), 0);
  EXPECT_EQ(speaker_->Resume(), 0);
  EXPECT_EQ(speaker_->Stop(), 0);
  const auto s = Session();
  EXPECT_NE(std::find(s.calls.begin(), s.calls.end(), "Start current"), s.calls.end());
  EXPECT_TRUE(s.shut_down);
  EXPECT_EQ(s.events_taken.back(), mf::MEError);  // nobody read the later events
}

TEST_F(SpeakerTest, AFailedTopologyStepEndsPlayWithItsResult) {
  // 0x8007000E is E_OUTOFMEMORY, logged as -2147024882. Each failing topology step's result
  // travels out unchanged through Initialize and Play, with one record per level, innermost first.
  const mf::HRESULT kOutOfMemory = static_cast<mf::HRESULT>(0x8007000Eu);
  struct Case {
    const char* call;
    const char* function;
    const char* message;
  };
  for (const Case c :
       {Case{"MFCreateTopologyNode", "AddSourceNode", "Failed to create topology node."},
        Case{"SetObject", "AddOutputNode", "Failed to set sink on topology node."},
        Case{"MFCreateSourceResolver", "InitializeMFT", "Failed to create source resolved."}}) {
    SCOPED_TRACE(c.call);
    // Fresh models for each case, as in the loop-count test.
    SetUp();
    mf::test::FailCall(c.call, kOutOfMemory);
    LogSince log;
    EXPECT_EQ(speaker_->Play(kSong, 1), kOutOfMemory);
    EXPECT_EQ(log.Records(),
              (std::vector<std::string>{
                  kPlayer + c.function + ": msg:" + c.message + ", ERROR:-2147024882",
                  kPlayer + "Initialize: msg:InitializeMFT failed., ERROR:-2147024882",
                  kPlayer + "Play: msg:MFTMediaPlayer Initialize failed., ERROR:-2147024882"}));
    // The player that failed to initialize stays attached until Stop.
    EXPECT_EQ(speaker_->Play(kSong, 1), -1);
    EXPECT_EQ(speaker_->Stop(), 0);
    TearDown();
  }
}

TEST_F(SpeakerTest, ASessionThatWillNotStartEndsPlayWithItsResultAndStopCleansUp) {
  // A session that will not start makes Play return the Start result.
  mf::test::FailCall("Start", pelora::win::E_FAIL);
  LogSince log;
  EXPECT_EQ(speaker_->Play(kSong, 1), pelora::win::E_FAIL);
  EXPECT_EQ(log.Records(),
            (std::vector<std::string>{
                // the message's own line break starts a continuation line
                kPlayer + "Start: msg:Failed to start session.", ", ERROR:-2147467259",
                kPlayer + "Play: msg:MFTMediaPlayer start failed., ERROR:-2147467259"}));
  // With Start working again, Stop shuts down the session that never started and its event thread
  // ends; only then does Play succeed.
  mf::test::FailCall("Start", pelora::win::S_OK);
  EXPECT_EQ(speaker_->Play(kSong, 1), -1);  // the player stays attached until Stop
  EXPECT_EQ(speaker_->Stop(), 0);
  const auto s = Session();
  EXPECT_EQ(s.starts, 0);
  EXPECT_TRUE(s.shut_down);
  EXPECT_EQ(s.waiting_for_event, 0);  // the event thread has ended
  EXPECT_EQ(speaker_->Play(kSong, 1), 0);
  EXPECT_EQ(speaker_->Stop(), 0);
}

TEST_F(SpeakerTest, StopReturnsEvenWhenTheSessionCannotClose) {
  ASSERT_EQ(speaker_->Play(kSong, -1), 0);
  ASSERT_TRUE(WaitFor([] { return Session().waiting_for_event == 1; }));
  // Close fails while the event thread waits. Stop still returns, and the close failure is logged
  // before the event thread's failed wait.
  mf::test::FailCall("Close", pelora::win::E_FAIL);
  LogSince log;
  EXPECT_EQ(speaker_->Stop(), 0);
  // The event thread's wait failed once the session was shut down.
  const std::string text = log.Text();
  const auto close = text.find("Shutdown: msg:Failed to Close session.\n, ERROR:-2147467259");
  const auto wait = text.find("ProcEvent: msg:Failed to get session event. \n, ERROR:-1072873851");
  EXPECT_NE(close, std::string::npos) << text;
  EXPECT_NE(wait, std::string::npos) << text;
  EXPECT_LT(close, wait);
  EXPECT_TRUE(Session().shut_down);
}

// The host stops while the event thread restarts the session at each end.
TEST_F(SpeakerTest, StopRacesTheEventThreadsRestart) {
  ASSERT_EQ(speaker_->Play(kSong, -1), 0);
  std::atomic<bool> done{false};
  // The clock thread keeps ending the media, so the event thread restarts the session again and
  // again while Stop runs. The clock keeps advancing through Stop and halts only after Stop
  // returns.
  std::thread clock([&] {
    while (!done) {
      mf::test::AdvanceClock(1000ms);
      std::this_thread::yield();
    }
  });
  // Twenty starts make sure restarts are under way before Stop is called.
  EXPECT_TRUE(WaitFor([] { return Session().starts >= 20; }));
  EXPECT_EQ(speaker_->Stop(), 0);
  done = true;
  clock.join();
  EXPECT_TRUE(Session().shut_down);
}

}  // namespace
}  // namespace audio::testing
