/*
 * Exercises AudioService against the fake endpoint model of ad::test: what Make lists and picks as
 * defaults, how device notifications change the lists and reach a listener, which log records a
 * failed step leaves, and whether COM initialization stays balanced. Notifications reach the
 * service through the orvo_sdk run loop, so most tests call Drain before checking. One test
 * instead pumps a host thread's messages to show that listener calls arrive there in order.
 */
#include <thread>

#include "audio_test_support.h"
#include "orvo_sdk/orvo_sdk.h"
#include "platform/com/apartment.h"
#include "platform/windows/windows.h"
#include "top/orvo_sdk/src/run_loop.h"

namespace audio::testing {
namespace {

using ad::eCapture;
using ad::eCommunications;
using ad::eRender;

// These read the lists by index, in the order the service keeps, so the expected vectors check
// order too.
std::vector<std::string> MicIds(velto::AudioService& s) {
  std::vector<std::string> out;
  for (unsigned i = 0; i < s.MicrophoneCount(); ++i) out.push_back(s.GetMicrophone(i)->Id());
  return out;
}
std::vector<std::string> SpeakerIds(velto::AudioService& s) {
  std::vector<std::string> out;
  for (unsigned i = 0; i < s.SpeakerCount(); ++i) out.push_back(s.GetSpeaker(i)->Id());
  return out;
}
std::string IdOr(const char* id) { return id ? id : "null"; }
template <class Device>
std::string IdOf(const velto::ref_ptr<Device>& d) {
  return d ? d->Id() : "null";
}

// True when every expected text is the start of a record, in this order.
::testing::AssertionResult HasInOrder(const std::vector<std::string>& records,
                                      const std::vector<std::string>& expected) {
  // at only moves forward, so each expected text must match a record after the one matched before
  // it; on a miss, every record is printed to show what was logged.
  std::size_t at = 0;
  for (const auto& want : expected) {
    while (at < records.size() && !records[at].starts_with(want)) ++at;
    if (at == records.size()) {
      std::string all;
      for (const auto& r : records) all += r + "\n";
      return ::testing::AssertionFailure() << "missing \"" << want << "\" in\n" << all;
    }
    ++at;
  }
  return ::testing::AssertionSuccess();
}

// This is the start of each service record once Records has dropped its line number; the method
// name and message follow it.
constexpr const char* kService = "1 top/win/audio/audio_service/src/audio_service ";

class AudioServiceTest : public AudioTest {
 protected:
  // Two microphones and a speaker, the first of each the communications
  // default; a disabled microphone that is not listed.
  void SetUp() override {
    AudioTest::SetUp();
    ad::test::SetEndpoint(Endpoint(u"m1", eCapture, u"Mic One"));
    ad::test::SetEndpoint(Endpoint(u"m2", eCapture, u"Mic Two"));
    // m9 exists in the model but is disabled, so Make leaves it out of the microphone list.
    auto disabled = Endpoint(u"m9", eCapture, u"Off");
    disabled.state = ad::DEVICE_STATE_DISABLED;
    ad::test::SetEndpoint(disabled);
    ad::test::SetEndpoint(Endpoint(u"s1", eRender, u"Speaker One"));
    ad::test::SetDefault(eCapture, eCommunications, u"m1");
    // m2 is only the console default, which the service does not follow, so m1 stays the default
    // microphone.
    ad::test::SetDefault(eCapture, ad::eConsole, u"m2");
    ad::test::SetDefault(eRender, eCommunications, u"s1");
  }
};

TEST_F(AudioServiceTest, MakeListsTheActiveEndpointsWithTheirCommunicationsDefaults) {
  auto service = velto::AudioService::Make();
  ASSERT_TRUE(service);
  EXPECT_EQ(MicIds(*service), (std::vector<std::string>{"m1", "m2"}));
  EXPECT_EQ(SpeakerIds(*service), (std::vector<std::string>{"s1"}));
  EXPECT_EQ(IdOf(service->DefaultMicrophone()), "m1");
  EXPECT_EQ(IdOf(service->DefaultSpeaker()), "s1");
  // Indexes past the end, including the largest unsigned value, give null.
  EXPECT_FALSE(service->GetMicrophone(2));
  EXPECT_FALSE(service->GetMicrophone(0xFFFFFFFF));
  EXPECT_FALSE(service->GetSpeaker(1));
  auto mic = service->GetMicrophone(1);
  EXPECT_STREQ(mic->FriendlyName(), "Mic Two");
  EXPECT_EQ(std::u16string(mic->WideId()), u"m2");
  // The service holds one registered notification client, and releasing the service unregisters
  // it.
  EXPECT_EQ(ad::test::RegisteredClients(), 1);
  service = nullptr;
  EXPECT_EQ(ad::test::RegisteredClients(), 0);
  // Device objects the host keeps stay usable.
  EXPECT_STREQ(mic->Id(), "m2");
}

TEST_F(AudioServiceTest, AMachineWithoutMicrophonesGivesAnEmptyListAndNoDefault) {
  ad::test::RemoveEndpoint(u"m1");
  ad::test::RemoveEndpoint(u"m2");
  ad::test::SetDefault(eCapture, eCommunications, std::nullopt);
  auto service = velto::AudioService::Make();
  ASSERT_TRUE(service);
  EXPECT_EQ(service->MicrophoneCount(), 0u);
  EXPECT_FALSE(service->DefaultMicrophone());
  EXPECT_EQ(SpeakerIds(*service), (std::vector<std::string>{"s1"}));
}

// Each row runs from a fresh fixture. Its events run, then one Drain, and then the listener's
// calls, both lists and both defaults are compared.
TEST_F(AudioServiceTest, NotificationsUpdateTheListsAndReachTheListener) {
  struct Case {
    const char* name;
    std::function<void()> events;
    std::vector<std::string> calls;
    std::vector<std::string> mics;
    std::vector<std::string> speakers;
    const char* default_mic;
    const char* default_speaker;
  };
  const std::vector<std::string> both{"m1", "m2"};
  const std::vector<std::string> s1{"s1"};
  const Case cases[] = {
      {"only the communications role is followed",
       [] {
         // Console and multimedia changes are ignored, so there is no listener call and m1 stays
         // the default.
         ad::test::NotifyDefaultChanged(eCapture, ad::eConsole, u"m2");
         ad::test::NotifyDefaultChanged(eRender, ad::eMultimedia, u"s1");
       },
       {},
       both,
       s1,
       "m1",
       "s1"},
      {"a communications default is reported even when unchanged",
       [] {
         ad::test::NotifyDefaultChanged(eCapture, eCommunications, u"m2");
         ad::test::NotifyDefaultChanged(eRender, eCommunications, u"s1");
       },
       {"mic* m2", "spk* s1"},
       both,
       s1,
       "m2",
       "s1"},
      {"an unlisted or missing default becomes null",
       [] {
         // An id the service does not list gives a null default, as does a missing id.
         ad::test::NotifyDefaultChanged(eCapture, eCommunications, u"nowhere");
         ad::test::NotifyDefaultChanged(eRender, eCommunications, std::nullopt);
       },
       {"mic* null", "spk* null"},
       both,
       s1,
       nullptr,
       nullptr},
      {"removing the default clears it without a default-changed call",
       [] {
         // Both defaults become null, yet only the removal calls are made.
         ad::test::NotifyRemoved(u"m1");
         ad::test::NotifyRemoved(u"s1");
       },
       {"mic- m1", "spk- s1"},
       {"m2"},
       {},
       nullptr,
       nullptr},
      {"removing another device keeps the default",
       [] { ad::test::NotifyRemoved(u"m2"); },
       {"mic- m2"},
       {"m1"},
       s1,
       "m1",
       "s1"},
      {"only single-bit states count; gone states remove",
       [] {
         // Trace: m1 with two bits set and m2 with 0 or 0x10 make no call. m2 disabled and s1
         // active each report a state change and stay listed. m1 unplugged and s1 not present
         // remove them, and both defaults go with them.
         ad::test::NotifyStateChanged(u"m1", ad::DEVICE_STATE_ACTIVE | ad::DEVICE_STATE_DISABLED);
         ad::test::NotifyStateChanged(u"m2", 0);
         ad::test::NotifyStateChanged(u"m2", 0x10);
         ad::test::NotifyStateChanged(u"m2", ad::DEVICE_STATE_DISABLED);
         ad::test::NotifyStateChanged(u"s1", ad::DEVICE_STATE_ACTIVE);
         ad::test::NotifyStateChanged(u"m1", ad::DEVICE_STATE_UNPLUGGED);
         ad::test::NotifyStateChanged(u"s1", ad::DEVICE_STATE_NOTPRESENT);
       },
       {"mic~ m2 disabled", "spk~ s1 active", "mic- m1", "spk- s1"},
       {"m2"},
       {},
       nullptr,
       nullptr},
      {"an unknown endpoint turning active arrives; turning disabled does nothing",
       [] {
         ad::test::SetEndpoint(Endpoint(u"m3", eCapture, u"Mic Three"));
         ad::test::SetEndpoint(Endpoint(u"s2", eRender, u"Speaker Two"));
         // m3 is not listed yet, so turning disabled is dropped, while turning active adds it just
         // as NotifyAdded adds s2.
         ad::test::NotifyStateChanged(u"m3", ad::DEVICE_STATE_DISABLED);
         ad::test::NotifyStateChanged(u"m3", ad::DEVICE_STATE_ACTIVE);
         ad::test::NotifyAdded(u"s2");
       },
       {"mic+ m3", "spk+ s2"},
       {"m1", "m2", "m3"},
       {"s1", "s2"},
       "m1",
       "s1"},
      {"a duplicate arrival appends a second object",
       [] {
         // Each arrival makes a new object even for a listed id, so m1 appears three times.
         ad::test::NotifyAdded(u"m1");
         ad::test::NotifyAdded(u"m1");
       },
       {"mic+ m1", "mic+ m1"},
       {"m1", "m2", "m1", "m1"},
       s1,
       "m1",
       "s1"},
      {"unknown arrivals and property changes change nothing",
       [] {
         // ghost has no endpoint in the model, and a property change of a listed device gives no
         // call.
         ad::test::NotifyAdded(u"ghost");
         ad::test::NotifyRemoved(u"ghost");
         ad::test::NotifyPropertyChanged(u"m1", ad::PKEY_Device_FriendlyName);
       },
       {},
       both,
       s1,
       "m1",
       "s1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // SetUp resets the model and the run loop, so rows do not see each other's endpoints or
    // pending events.
    SetUp();
    auto service = velto::AudioService::Make();
    ASSERT_TRUE(service);
    RecordingListener listener;
    service->SetListener(&listener);
    c.events();
    Drain();
    EXPECT_EQ(listener.calls(), c.calls);
    EXPECT_EQ(MicIds(*service), c.mics);
    EXPECT_EQ(SpeakerIds(*service), c.speakers);
    EXPECT_EQ(IdOf(service->DefaultMicrophone()), IdOr(c.default_mic));
    EXPECT_EQ(IdOf(service->DefaultSpeaker()), IdOr(c.default_speaker));
    // listener is destroyed before service at the end of each pass, so it is detached first.
    service->SetListener(nullptr);
  }
}

// After a duplicate arrival, one removal takes out both m1 objects with a single call. Arrivals
// that cannot be read only leave a log record.
TEST_F(AudioServiceTest, DuplicatesGoTogetherAndFailedArrivalsAreLogged) {
  auto service = velto::AudioService::Make();
  RecordingListener listener;
  service->SetListener(&listener);
  ad::test::NotifyAdded(u"m1");
  Drain();
  // Made after the first Drain, so only records from the removal onward are searched.
  LogSince log;
  ad::test::NotifyRemoved(u"m1");
  ad::test::NotifyAdded(u"ghost");
  Drain();
  EXPECT_EQ(listener.calls(), (std::vector<std::string>{"mic+ m1", "mic- m1"}));
  EXPECT_EQ(MicIds(*service), (std::vector<std::string>{"m2"}));
  EXPECT_FALSE(service->DefaultMicrophone());
  EXPECT_TRUE(HasInOrder(log.Records(), {std::string(kService) + "OnDeviceAdded: GetDevice ("}));

  // m4 exists and its arrival is announced, but its data flow cannot be read, so it is logged and
  // not listed.
  ad::test::SetEndpoint(Endpoint(u"m4", eCapture, u"Mic Four"));
  ad::test::FailCall("GetDataFlow", pelora::win::E_FAIL);
  ad::test::NotifyAdded(u"m4");
  Drain();
  ad::test::FailCall("GetDataFlow", pelora::win::S_OK);
  EXPECT_TRUE(HasInOrder(log.Records(), {std::string(kService) + "OnDeviceAdded: Flow ("}));
  EXPECT_EQ(MicIds(*service), (std::vector<std::string>{"m2"}));
}

// Removals and default changes are applied even with no listener set; removing m1 also clears the
// default microphone.
TEST_F(AudioServiceTest, WithoutAListenerEventsStillUpdateTheLists) {
  auto service = velto::AudioService::Make();
  ad::test::NotifyRemoved(u"m1");
  ad::test::NotifyDefaultChanged(eRender, eCommunications, std::nullopt);
  Drain();
  EXPECT_EQ(MicIds(*service), (std::vector<std::string>{"m2"}));
  EXPECT_FALSE(service->DefaultMicrophone());
  EXPECT_FALSE(service->DefaultSpeaker());
}

// Work already posted when the service goes reaches no listener, and the released service posts no
// more.
TEST_F(AudioServiceTest, EventsQueuedWhenTheServiceGoesAreDropped) {
  auto service = velto::AudioService::Make();
  RecordingListener listener;
  service->SetListener(&listener);
  ad::test::NotifyRemoved(u"m1");
  ad::test::NotifyAdded(u"m2");
  ad::test::FlushNotifications();  // posted, not yet run
  ASSERT_FALSE(orvo_sdk::RunLoop::Instance().IsEmpty());
  service = nullptr;
  Drain();
  EXPECT_TRUE(listener.calls().empty());
  // Unregistered: nothing more is posted.
  ad::test::NotifyRemoved(u"m2");
  ad::test::FlushNotifications();
  EXPECT_TRUE(orvo_sdk::RunLoop::Instance().IsEmpty());
}

// Each row makes one call fail, makes a service, releases it, and looks for the row's records in
// order.
TEST_F(AudioServiceTest, FailedSetUpGivesNullWithTheFailingStepsRecords) {
  struct Case {
    const char* name;
    std::function<void()> arrange;
    bool made;
    std::vector<std::string> records;
  };
  const std::string s = kService;
  // When registration is refused, the destructor still tries to unregister and logs that too. A
  // failing Item is logged twice before InitMicrophone gives up. A failing GetId drops each
  // microphone and then fails on the default's id. A failing GetCount only logs and leaves no
  // microphones.
  const Case cases[] = {
      {"no enumerator",
       [] { ad::test::FailCall("CoCreateInstance", pelora::win::E_FAIL); },
       false,
       {s + "Init: AudioDeviceEnum::Make (", s + "Make: AudioService::Make ("}},
      {"registration refused",
       [] { ad::test::FailCall("RegisterEndpointNotificationCallback", pelora::win::E_FAIL); },
       false,
       {s + "Init: ResigterNotification (", s + "Make: AudioService::Make (",
        s + "~BaseAudioService: UnresigterNotification ("}},
      {"an unreadable endpoint item, after the whole list",
       [] { ad::test::FailCall("Item", pelora::win::E_FAIL); },
       false,
       {s + "InitMicrophone: collection.GetDevice (", s + "InitMicrophone: collection.GetDevice (",
        s + "InitMicrophone: (", s + "Init: InitMicrophone (", s + "Make: AudioService::Make ("}},
      {"no default speaker",
       [] { ad::test::SetDefault(eRender, eCommunications, std::nullopt); },
       false,
       {s + "InitSpeaker: GetDefaultRender (", s + "Init: InitSpeaker (",
        s + "Make: AudioService::Make ("}},
      {"unreadable ids leave the devices out and fail the default",
       [] { ad::test::FailCall("GetId", pelora::win::E_FAIL); },
       false,
       {"1 top/win/audio/audio_service/src/input_device/microphone Init: Id (",
        "1 top/win/audio/audio_service/src/input_device/microphone Make: AudioMicrophone::Make (",
        s + "InitMicrophone: AudioMicrophone::Make failed",
        s + "InitMicrophone: default_mic.Id() (", s + "Make: AudioService::Make ("}},
      {"an uncountable collection is tolerated",
       [] { ad::test::FailCall("GetCount", pelora::win::E_FAIL); },
       true,
       {s + "InitMicrophone: collection.Count (", s + "InitSpeaker: collection.Count ("}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    c.arrange();
    LogSince log;
    auto service = velto::AudioService::Make();
    EXPECT_EQ(static_cast<bool>(service), c.made);
    if (service) {
      EXPECT_EQ(service->MicrophoneCount(), 0u);
      EXPECT_FALSE(service->DefaultMicrophone());
    }
    service = nullptr;
    EXPECT_TRUE(HasInOrder(log.Records(), c.records));
    // Make's COM initialization must be undone on every path, including the failing ones.
    EXPECT_EQ(pelora::com::ApartmentInitCount(), 0);
  }
}

// Runs on a fresh thread twice: once without COM, where the service picks the multithreaded model,
// and once already apartment-threaded, which it keeps.
TEST_F(AudioServiceTest, ComIsBalancedAlsoOnAnApartmentThreadedThread) {
  for (bool apartment_threaded : {false, true}) {
    SCOPED_TRACE(apartment_threaded);
    std::thread([&] {
      namespace com = pelora::com;
      if (apartment_threaded) {
        ASSERT_EQ(com::CoInitializeEx(nullptr, com::COINIT_APARTMENTTHREADED), pelora::win::S_OK);
      }
      const int own = com::ApartmentInitCount();
      {
        auto service = velto::AudioService::Make();
        ASSERT_TRUE(service);
        EXPECT_EQ(com::ApartmentModel(),
                  apartment_threaded ? com::COINIT_APARTMENTTHREADED : com::COINIT_MULTITHREADED);
        auto mic = service->GetMicrophone(0);
        EXPECT_TRUE(mic->StartTest());  // the recorder's enumerator enters once more
        EXPECT_EQ(com::ApartmentInitCount(), own + 2);
        mic->StopTest();
        // Stopping the test undoes that extra entry; the service's own entry lasts until the
        // service is released.
        EXPECT_EQ(com::ApartmentInitCount(), own + 1);
      }
      EXPECT_EQ(com::ApartmentInitCount(), own);
      if (apartment_threaded) com::CoUninitialize();
    }).join();
  }
}

// The host's thread pumps its messages; the run loop wakes it through the
// default event made there.
TEST_F(AudioServiceTest, UnplugPlugAndNewDefaultReachTheHostThreadInOrder) {
  namespace win = pelora::win;
  RecordingListener listener;
  std::atomic<bool> ready{false};
  std::atomic<bool> done{false};
  win::DWORD host = 0;
  // The host thread makes the default event and the service and attaches the listener itself, so
  // the run loop wakes this thread and every listener call runs on it.
  std::thread host_thread([&] {
    host = win::GetCurrentThreadId();
    auto event = velto::OrvoSDKEvent::Default();
    orvo_sdk::RunLoop::Instance().SetEvent(event.get());
    auto service = velto::AudioService::Make();
    ASSERT_TRUE(service);
    service->SetListener(&listener);
    ready = true;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!done && std::chrono::steady_clock::now() < deadline) {
      win::MSG msg;
      while (win::PeekMessageW(msg, 0, 0, 0, win::PM_REMOVE)) win::DispatchMessageW(msg);
      // Four calls are expected; leaving early ends the host thread so that join below returns.
      if (listener.calls().size() >= 4) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // Detaching, releasing and clearing the event all happen on the host thread before it ends.
    service->SetListener(nullptr);
    service = nullptr;
    orvo_sdk::RunLoop::Instance().SetEvent(nullptr);
  });
  ASSERT_TRUE(WaitFor([&] { return ready.load(); }));
  // Unplugging removes m2 and turning it active adds a new object. The default change then names
  // m2, and disabling s1 only reports a state change.
  ad::test::NotifyStateChanged(u"m2", ad::DEVICE_STATE_UNPLUGGED);
  ad::test::NotifyStateChanged(u"m2", ad::DEVICE_STATE_ACTIVE);
  ad::test::NotifyDefaultChanged(eCapture, eCommunications, u"m2");
  ad::test::NotifyStateChanged(u"s1", ad::DEVICE_STATE_DISABLED);
  host_thread.join();
  done = true;
  EXPECT_EQ(listener.calls(),
            (std::vector<std::string>{"mic- m2", "mic+ m2", "mic* m2", "spk~ s1 disabled"}));
  // Every call must have run on the host thread, as read from the ids saved beside each call.
  for (auto thread : listener.threads()) EXPECT_EQ(thread, host);
  AudioTest::SetUp();  // back to the fixture's sink
}

// Many notifications from the model's thread while the host drains.
TEST_F(AudioServiceTest, NotificationsFromTheSystemThreadRaceTheDrain) {
  auto service = velto::AudioService::Make();
  RecordingListener listener;
  service->SetListener(&listener);
  constexpr int kEvents = 200;
  std::thread system([] {
    // i = 0 sends disabled and i = 199 sends active, and the first and last calls must match
    // these.
    for (int i = 0; i < kEvents; ++i) {
      ad::test::NotifyStateChanged(u"m1",
                                   i % 2 ? ad::DEVICE_STATE_ACTIVE : ad::DEVICE_STATE_DISABLED);
    }
  });
  auto& loop = orvo_sdk::RunLoop::Instance();
  EXPECT_TRUE(WaitFor([&] {
    // Running the loop inside the wait drains while the other thread is still posting, until all
    // 200 calls have arrived.
    loop.Run();
    return listener.calls().size() == kEvents;
  }));
  system.join();
  EXPECT_EQ(listener.calls().front(), "mic~ m1 disabled");
  EXPECT_EQ(listener.calls().back(), "mic~ m1 active");
  service->SetListener(nullptr);
}

}  // namespace
}  // namespace audio::testing
