// Model of the machine's audio endpoints and their notifications.
#include "platform/audio_devices/audio_test_control.h"
#include "platform/audio_devices/endpoint_volume.h"
#include "platform/audio_devices/endpoints.h"
#include "platform/audio_devices/model_faults.h"
#include "platform/com/apartment.h"

#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

namespace pelora::audio_devices {
namespace {

using detail::InjectedFault;

// Process-wide state of the modelled machine; one mutex guards every field, including the queue
// and flags shared by the delivery thread and its waiters.
struct Machine {
  std::mutex mutex;
  std::vector<test::Endpoint> endpoints;
  // Default endpoint id for each (flow, role) pair, keyed as ints; an id here may name an endpoint
  // that has since been removed.
  std::map<std::pair<int, int>, std::u16string> defaults;
  std::vector<IMMNotificationClient*> clients;  // each counted
  // Notification thread.
  std::condition_variable wake;
  std::condition_variable idle;
  std::deque<std::function<void(IMMNotificationClient*)>> queue;
  // True while the thread calls clients with the lock released; Unregister and FlushNotifications
  // wait on idle until it clears.
  bool delivering = false;
  // Set by Post when it starts the thread, so at most one delivery thread is started.
  bool started = false;
};

Machine& machine() {
  // Never destroyed, so the detached thread can keep using it while the process exits.
  static Machine* m = new Machine;  // its thread runs until the process ends
  return *m;
}

// Copies the text and its terminator into a task-allocator block the caller frees with
// CoTaskMemFree; "Mic" takes 4 units, 8 bytes.
char16_t* CopyToTaskMem(const std::u16string& text) {
  auto* out = static_cast<char16_t*>(CoTaskMemAlloc((text.size() + 1) * sizeof(char16_t)));
  std::memcpy(out, text.c_str(), (text.size() + 1) * sizeof(char16_t));
  return out;
}

// Linear search by id; the caller must hold the machine's lock while it uses the result, since
// SetEndpoint and RemoveEndpoint can move or erase entries.
const test::Endpoint* Find(const std::vector<test::Endpoint>& all, const std::u16string& id) {
  for (const auto& e : all) {
    if (e.id == id) return &e;
  }
  return nullptr;
}

constexpr HRESULT E_POINTER_RESULT = static_cast<HRESULT>(0x80004003u);

// With the machine's lock held.
test::Endpoint* FindMutable(const std::u16string& id) {
  for (auto& e : machine().endpoints) {
    if (e.id == id) return &e;
  }
  return nullptr;
}

// Answers from the copy of the endpoint it was made with, so a friendly name changed later through
// SetEndpoint is not seen here.
class PropertyStore final : public com::Object<IPropertyStore> {
 public:
  explicit PropertyStore(test::Endpoint endpoint) : endpoint_(std::move(endpoint)) {}
  HRESULT GetValue(const PROPERTYKEY& key, PROPVARIANT* value) override {
    if (value == nullptr) return E_POINTER_VALUE;
    // Emptied first, so the caller can always clear the value, even when an injected fault is
    // returned.
    PropVariantInit(value);
    if (HRESULT hr = InjectedFault("GetValue"); hr != win::S_OK) return hr;
    // Any other key succeeds with an empty value rather than failing.
    if (!(key == PKEY_Device_FriendlyName)) return win::S_OK;  // VT_EMPTY
    if (auto* text = std::get_if<std::u16string>(&endpoint_.friendly_name)) {
      value->vt = VT_LPWSTR;
      value->pwszVal = CopyToTaskMem(*text);
    } else if (auto* number = std::get_if<std::uint32_t>(&endpoint_.friendly_name)) {
      value->vt = VT_UI4;
      value->ulVal = *number;
    }
    return win::S_OK;
  }

 private:
  static constexpr HRESULT E_POINTER_VALUE = static_cast<HRESULT>(0x80004003u);
  test::Endpoint endpoint_;
};

// Reads and writes one float of the endpoint as it stands in the machine.
template <class Field>
HRESULT ReadLive(const std::u16string& id, const char* call, Field field, float* out) {
  // The null check comes before the fault, so a null out pointer wins over an injected result; the
  // endpoint is then looked up live by id.
  if (out == nullptr) return E_POINTER_RESULT;
  if (HRESULT hr = InjectedFault(call); hr != win::S_OK) return hr;
  std::lock_guard lock(machine().mutex);
  auto* e = FindMutable(id);
  // An endpoint removed after activation makes every later call fail with this code instead of
  // returning its last values.
  if (e == nullptr) return AUDCLNT_E_DEVICE_INVALIDATED;
  *out = field(*e);
  return win::S_OK;
}

template <class Field>
HRESULT WriteLive(const std::u16string& id, const char* call, Field field, float value) {
  if (HRESULT hr = InjectedFault(call); hr != win::S_OK) return hr;
  // The negated range test also rejects NaN; 0.0 and 1.0 pass, 1.5 gives E_INVALIDARG. An injected
  // fault is returned before the range is checked.
  if (!(value >= 0.0f && value <= 1.0f)) return win::E_INVALIDARG;
  std::lock_guard lock(machine().mutex);
  auto* e = FindMutable(id);
  if (e == nullptr) return AUDCLNT_E_DEVICE_INVALIDATED;
  field(*e) = value;
  return win::S_OK;
}

// Holds only the endpoint id, so each call reads or writes the machine's current master_scalar.
class EndpointVolume final : public com::Object<IAudioEndpointVolume> {
 public:
  explicit EndpointVolume(std::u16string id) : id_(std::move(id)) {}
  HRESULT SetMasterVolumeLevelScalar(float level, const GUID*) override {
    return WriteLive(id_, "SetMasterVolumeLevelScalar",
                     [](test::Endpoint& e) -> float& { return e.master_scalar; }, level);
  }
  HRESULT GetMasterVolumeLevelScalar(float* level) override {
    return ReadLive(id_, "GetMasterVolumeLevelScalar",
                    [](const test::Endpoint& e) { return e.master_scalar; }, level);
  }

 private:
  std::u16string id_;
};

// The peak is whatever a test last stored for this id in the machine.
class Meter final : public com::Object<IAudioMeterInformation> {
 public:
  explicit Meter(std::u16string id) : id_(std::move(id)) {}
  HRESULT GetPeakValue(float* peak) override {
    return ReadLive(id_, "GetPeakValue", [](const test::Endpoint& e) { return e.peak; }, peak);
  }

 private:
  std::u16string id_;
};

// The session volume is one field of the endpoint, so every session volume object on that endpoint
// shares it.
class SessionVolume final : public com::Object<ISimpleAudioVolume> {
 public:
  explicit SessionVolume(std::u16string id) : id_(std::move(id)) {}
  HRESULT SetMasterVolume(float level, const GUID*) override {
    return WriteLive(id_, "SetMasterVolume",
                     [](test::Endpoint& e) -> float& { return e.session_volume; }, level);
  }
  HRESULT GetMasterVolume(float* level) override {
    return ReadLive(id_, "GetMasterVolume",
                    [](const test::Endpoint& e) { return e.session_volume; }, level);
  }

 private:
  std::u16string id_;
};

class SessionManager final : public com::Object<IAudioSessionManager> {
 public:
  explicit SessionManager(std::u16string id) : id_(std::move(id)) {}
  HRESULT GetSimpleAudioVolume(const GUID* session, win::BOOL cross_process,
                               ISimpleAudioVolume** volume) override {
    if (volume == nullptr) return E_POINTER_RESULT;
    *volume = nullptr;
    if (HRESULT hr = InjectedFault("GetSimpleAudioVolume"); hr != win::S_OK) return hr;
    // Only this process's default session is modelled.
    if (session != nullptr || cross_process) return win::E_INVALIDARG;
    *volume = new SessionVolume(id_);
    return win::S_OK;
  }

 private:
  std::u16string id_;
};

// Keeps a copy of the endpoint from when it was made: id, flow and property store come from that
// copy, while GetState and Activate consult the live machine by id.
class Device final : public com::Object<IMMDevice, IMMEndpoint> {
 public:
  explicit Device(test::Endpoint endpoint) : endpoint_(std::move(endpoint)) {}
  HRESULT Activate(REFIID riid, DWORD, PROPVARIANT*, void** object) override {
    if (object == nullptr) return E_POINTER_RESULT;
    *object = nullptr;
    // An unknown interface fails with E_NOINTERFACE before any fault lookup; each known interface
    // has its own fault name.
    const char* name = riid == IAudioEndpointVolume::kIid     ? "Activate IAudioEndpointVolume"
                       : riid == IAudioMeterInformation::kIid ? "Activate IAudioMeterInformation"
                       : riid == IAudioSessionManager::kIid   ? "Activate IAudioSessionManager"
                       : riid == IAudioClient::kIid           ? "Activate IAudioClient"
                                                              : nullptr;
    if (name == nullptr) return win::E_NOINTERFACE;
    if (HRESULT hr = InjectedFault(name); hr != win::S_OK) return hr;
    // The live endpoint is copied under the lock and the object built after releasing it, so an
    // audio client gets the endpoint's current formats rather than this device's copy.
    std::optional<test::Endpoint> now;
    {
      std::lock_guard lock(machine().mutex);
      if (const auto* e = FindMutable(endpoint_.id)) now = *e;
    }
    if (!now) return AUDCLNT_E_DEVICE_INVALIDATED;
    if (riid == IAudioEndpointVolume::kIid) {
      *object = static_cast<IAudioEndpointVolume*>(new EndpointVolume(now->id));
    } else if (riid == IAudioMeterInformation::kIid) {
      *object = static_cast<IAudioMeterInformation*>(new Meter(now->id));
    } else if (riid == IAudioSessionManager::kIid) {
      *object = static_cast<IAudioSessionManager*>(new SessionManager(now->id));
    } else {
      *object = detail::NewEndpointClient(*now);
    }
    return win::S_OK;
  }
  HRESULT OpenPropertyStore(DWORD, IPropertyStore** store) override {
    *store = nullptr;
    if (HRESULT hr = InjectedFault("OpenPropertyStore"); hr != win::S_OK) return hr;
    *store = new PropertyStore(endpoint_);
    return win::S_OK;
  }
  HRESULT GetId(char16_t** id) override {
    *id = nullptr;
    if (HRESULT hr = InjectedFault("GetId"); hr != win::S_OK) return hr;
    *id = CopyToTaskMem(endpoint_.id);
    return win::S_OK;
  }
  HRESULT GetState(DWORD* state) override {
    if (HRESULT hr = InjectedFault("GetState"); hr != win::S_OK) return hr;
    std::lock_guard lock(machine().mutex);
    // A removed endpoint reports not-present instead of failing.
    const auto* now = Find(machine().endpoints, endpoint_.id);
    *state = now ? now->state : DEVICE_STATE_NOTPRESENT;
    return win::S_OK;
  }
  HRESULT GetDataFlow(EDataFlow* flow) override {
    if (HRESULT hr = InjectedFault("GetDataFlow"); hr != win::S_OK) return hr;
    *flow = endpoint_.flow;
    return win::S_OK;
  }

 private:
  test::Endpoint endpoint_;
};

// Holds the endpoints chosen at enumeration; later changes to the machine alter neither its count
// nor its items.
class Collection final : public com::Object<IMMDeviceCollection> {
 public:
  explicit Collection(std::vector<test::Endpoint> endpoints) : endpoints_(std::move(endpoints)) {}
  HRESULT GetCount(UINT* count) override {
    if (HRESULT hr = InjectedFault("GetCount"); hr != win::S_OK) return hr;
    *count = static_cast<UINT>(endpoints_.size());
    return win::S_OK;
  }
  HRESULT Item(UINT index, IMMDevice** device) override {
    *device = nullptr;
    if (HRESULT hr = InjectedFault("Item"); hr != win::S_OK) return hr;
    // Each Item call makes a new Device from a copy of that entry.
    if (index >= endpoints_.size()) return win::E_INVALIDARG;
    *device = new Device(endpoints_[index]);
    return win::S_OK;
  }

 private:
  std::vector<test::Endpoint> endpoints_;
};

class Enumerator final : public com::Object<IMMDeviceEnumerator> {
 public:
  HRESULT EnumAudioEndpoints(EDataFlow flow, DWORD state_mask,
                             IMMDeviceCollection** devices) override {
    *devices = nullptr;
    if (HRESULT hr = InjectedFault("EnumAudioEndpoints"); hr != win::S_OK) return hr;
    std::vector<test::Endpoint> chosen;
    {
      std::lock_guard lock(machine().mutex);
      for (const auto& e : machine().endpoints) {
        // The state must share a bit with the mask: an active endpoint (0x1) matches mask 0x9
        // since 0x1 & 0x9 is nonzero, while a disabled one (0x2) gives 0 and is skipped. Order
        // follows machine().endpoints.
        if ((flow == eAll || e.flow == flow) && (e.state & state_mask) != 0) chosen.push_back(e);
      }
    }
    *devices = new Collection(std::move(chosen));
    return win::S_OK;
  }
  HRESULT GetDefaultAudioEndpoint(EDataFlow flow, ERole role, IMMDevice** device) override {
    *device = nullptr;
    if (HRESULT hr = InjectedFault("GetDefaultAudioEndpoint"); hr != win::S_OK) return hr;
    std::lock_guard lock(machine().mutex);
    auto it = machine().defaults.find({flow, role});
    if (it == machine().defaults.end()) return E_NOTFOUND;
    // A default whose endpoint was removed also gives E_NOTFOUND, since RemoveEndpoint leaves
    // defaults in place.
    const auto* e = Find(machine().endpoints, it->second);
    if (e == nullptr) return E_NOTFOUND;
    *device = new Device(*e);
    return win::S_OK;
  }
  HRESULT GetDevice(const char16_t* id, IMMDevice** device) override {
    *device = nullptr;
    if (HRESULT hr = InjectedFault("GetDevice"); hr != win::S_OK) return hr;
    if (id == nullptr) return win::E_INVALIDARG;
    std::lock_guard lock(machine().mutex);
    const auto* e = Find(machine().endpoints, id);
    if (e == nullptr) return E_NOTFOUND;
    *device = new Device(*e);
    return win::S_OK;
  }
  HRESULT RegisterEndpointNotificationCallback(IMMNotificationClient* client) override {
    if (HRESULT hr = InjectedFault("RegisterEndpointNotificationCallback"); hr != win::S_OK) {
      return hr;
    }
    // The injected fault is checked before the null client.
    if (client == nullptr) return win::E_INVALIDARG;
    // This reference is dropped only by UnregisterEndpointNotificationCallback; registering one
    // client twice adds two entries, so it is notified twice and needs two unregistrations.
    client->AddRef();
    std::lock_guard lock(machine().mutex);
    machine().clients.push_back(client);
    return win::S_OK;
  }
  HRESULT UnregisterEndpointNotificationCallback(IMMNotificationClient* client) override {
    if (HRESULT hr = InjectedFault("UnregisterEndpointNotificationCallback"); hr != win::S_OK) {
      return hr;
    }
    IMMNotificationClient* found = nullptr;
    {
      std::unique_lock lock(machine().mutex);
      auto& all = machine().clients;
      // Only the first matching entry is removed.
      for (auto it = all.begin(); it != all.end(); ++it) {
        if (*it == client) {
          found = *it;
          all.erase(it);
          break;
        }
      }
      // A delivery in progress may still be calling it: wait for it, as the
      // system does before the unregistration returns.
      machine().idle.wait(lock, [] { return !machine().delivering || OnNotificationThread(); });
    }
    // An unknown client gives E_NOTFOUND only after the wait; the release runs outside the lock,
    // so client code run by a final Release cannot block on the mutex.
    if (found == nullptr) return E_NOTFOUND;
    found->Release();
    return win::S_OK;
  }

  // Lets a client unregister from inside a callback: there delivering stays true until that
  // callback returns, so waiting would never end.
  static bool OnNotificationThread();
};

// Written by Post under the lock when it starts the thread.
std::thread::id notification_thread_id;

bool Enumerator::OnNotificationThread() {
  return std::this_thread::get_id() == notification_thread_id;
}

void NotificationThread() {
  auto& m = machine();
  std::unique_lock lock(m.mutex);
  for (;;) {
    // Notifications are taken one at a time in the order they were posted.
    m.wake.wait(lock, [&] { return !m.queue.empty(); });
    auto call = std::move(m.queue.front());
    m.queue.pop_front();
    m.delivering = true;
    // The client list is copied and each entry AddRef'd under the lock, then the lock is dropped
    // so callbacks can call back into the enumerator; a client unregistered during this delivery
    // still gets this notification, kept alive by that extra reference.
    std::vector<IMMNotificationClient*> clients = m.clients;
    for (auto* c : clients) c->AddRef();
    lock.unlock();
    for (auto* c : clients) {
      call(c);
      c->Release();
    }
    lock.lock();
    m.delivering = false;
    // Wakes Unregister and FlushNotifications waiters after each delivery.
    m.idle.notify_all();
  }
}

void Post(std::function<void(IMMNotificationClient*)> call) {
  auto& m = machine();
  std::lock_guard lock(m.mutex);
  // The thread starts on the first posted notification.
  if (!m.started) {
    m.started = true;
    std::thread t(NotificationThread);
    notification_thread_id = t.get_id();
    t.detach();
  }
  m.queue.push_back(std::move(call));
  m.wake.notify_all();
}

}  // namespace

HRESULT CoCreateInstance(const CLSID& clsid, IUnknown* outer, DWORD, REFIID riid, void** object) {
  // Checks run in this order: null out pointer, apartment, injected fault, class, aggregation.
  if (object == nullptr) return static_cast<HRESULT>(0x80004003u);
  *object = nullptr;
  if (!com::ApartmentModel().has_value()) return com::CO_E_NOTINITIALIZED;
  if (HRESULT hr = InjectedFault("CoCreateInstance"); hr != win::S_OK) return hr;
  if (!(clsid == CLSID_MMDeviceEnumerator)) return REGDB_E_CLASSNOTREG;
  if (outer != nullptr) return CLASS_E_NOAGGREGATION;
  auto* enumerator = new Enumerator;
  // Release balances the reference from new, leaving the caller only the one QueryInterface gave
  // out, or freeing the enumerator when it failed.
  HRESULT hr = enumerator->QueryInterface(riid, object);
  enumerator->Release();
  return hr;
}

namespace test {

// Replaces the endpoint with the same id in place, keeping its enumeration position, or appends a
// new one; no notification is posted.
void SetEndpoint(Endpoint endpoint) {
  std::lock_guard lock(machine().mutex);
  for (auto& e : machine().endpoints) {
    if (e.id == endpoint.id) {
      e = std::move(endpoint);
      return;
    }
  }
  machine().endpoints.push_back(std::move(endpoint));
}

std::optional<Endpoint> GetEndpoint(const std::u16string& id) {
  std::lock_guard lock(machine().mutex);
  if (const auto* e = FindMutable(id)) return *e;
  return std::nullopt;
}

// Defaults naming this id stay, and no notification is posted; open volume and meter objects start
// failing and devices report not-present.
void RemoveEndpoint(const std::u16string& id) {
  std::lock_guard lock(machine().mutex);
  std::erase_if(machine().endpoints, [&](const Endpoint& e) { return e.id == id; });
}

// nullopt removes the default, so GetDefaultAudioEndpoint then returns E_NOTFOUND.
void SetDefault(EDataFlow flow, ERole role, std::optional<std::u16string> id) {
  std::lock_guard lock(machine().mutex);
  if (id) {
    machine().defaults[{flow, role}] = *id;
  } else {
    machine().defaults.erase({flow, role});
  }
}

// Each Notify function only queues a callback and changes no state; the lambda keeps its own copy
// of the id, so c_str stays valid when the thread runs it. A nullopt id is passed as null.
void NotifyDefaultChanged(EDataFlow flow, ERole role, std::optional<std::u16string> id) {
  Post([=](IMMNotificationClient* c) { c->OnDefaultDeviceChanged(flow, role, id ? id->c_str() : nullptr); });
}
void NotifyAdded(const std::u16string& id) {
  Post([=](IMMNotificationClient* c) { c->OnDeviceAdded(id.c_str()); });
}
void NotifyRemoved(const std::u16string& id) {
  Post([=](IMMNotificationClient* c) { c->OnDeviceRemoved(id.c_str()); });
}
void NotifyStateChanged(const std::u16string& id, DWORD state) {
  Post([=](IMMNotificationClient* c) { c->OnDeviceStateChanged(id.c_str(), state); });
}
void NotifyPropertyChanged(const std::u16string& id, const PROPERTYKEY& key) {
  Post([=](IMMNotificationClient* c) { c->OnPropertyValueChanged(id.c_str(), key); });
}

// Returns once every queued notification has reached all clients, or at once if none is pending.
void FlushNotifications() {
  auto& m = machine();
  std::unique_lock lock(m.mutex);
  m.idle.wait(lock, [&] { return m.queue.empty() && !m.delivering; });
}

// Counts entries, so a client registered twice counts twice.
int RegisteredClients() {
  std::lock_guard lock(machine().mutex);
  return static_cast<int>(machine().clients.size());
}

// Registered clients and queued notifications are left untouched.
void ResetEndpoints() {
  std::lock_guard lock(machine().mutex);
  machine().endpoints.clear();
  machine().defaults.clear();
}

}  // namespace test
}  // namespace pelora::audio_devices
