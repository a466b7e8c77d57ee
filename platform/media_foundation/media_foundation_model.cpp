// Model of media playback: registered media, topologies and sessions that
// play on a test clock.
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "platform/audio_devices/com_ptr.h"
#include "platform/media_foundation/media_foundation.h"
#include "platform/media_foundation/media_foundation_test_control.h"

namespace pelora::media_foundation {
namespace {

using audio_devices::ComPtr;

constexpr HRESULT E_POINTER_RESULT = static_cast<HRESULT>(0x80004003u);
// Session positions and durations are kept in these units, so a 250 ms clock step adds 2,500,000
// and a 1000 ms medium lasts 10,000,000.
constexpr std::int64_t kUnitsPerMs = 10'000;  // 100 ns units

// Session lifecycle. Start enters kPlaying from any phase but kClosed. Pause needs kPlaying. Stop
// and Close work from any phase but kClosed. AdvanceClock moves a playing session to kEnded.
// Nothing leaves kClosed.
enum class Phase { kIdle, kPlaying, kPaused, kStopped, kEnded, kClosed };

// Shared between a Session object and the model's session list, so tests can still read the record
// and drive the clock after the Session is released. Every field is guarded by Model::mutex.
struct SessionState {
  Phase phase = Phase::kIdle;
  // Set once by Shutdown and never cleared. It wakes and fails every GetEvent waiter, and later
  // calls return MF_E_SHUTDOWN.
  bool shut_down = false;
  bool has_topology = false;
  std::int64_t duration = 0;
  std::int64_t position = 0;
  // Pending events in arrival order, each with the status its MediaEvent will report; GetEvent
  // takes them from the front.
  std::deque<std::pair<MediaEventType, HRESULT>> queue;
  test::SessionRecord record;
};

// Process-wide state behind one mutex. The condition variable is notified whenever a session's
// queue grows or a session shuts down, and GetEvent waits on it.
struct Model {
  std::mutex mutex;
  std::condition_variable events;
  std::map<std::u16string, test::Media> media;
  std::vector<std::shared_ptr<SessionState>> sessions;
  // Scripted failures keyed by the call name passed to Fault; a missing key lets the call proceed.
  std::map<std::string, HRESULT> faults;
  // MFStartup calls not yet matched by MFShutdown; creating a resolver or a session needs this
  // above zero.
  int startups = 0;
  // Number of Counted objects now alive, adjusted by Counted's constructor and destructor.
  int live = 0;
};

Model& model() {
  static Model* m = new Model;  // event waiters may outlive static destruction
  return *m;
}

// Takes the model lock itself, so callers must call it before locking the mutex. std::mutex is not
// recursive, and calling this while holding it would deadlock.
HRESULT Fault(const char* call) {
  std::lock_guard lock(model().mutex);
  auto it = model().faults.find(call);
  return it == model().faults.end() ? win::S_OK : it->second;
}

// Counts model objects so that tests see every one released.
struct Counted {
  // Construction and destruction lock the model mutex, so no model object may be created or
  // destroyed while that mutex is held. GetEvent and CreateObjectFromURL release it first for this
  // reason.
  Counted() {
    std::lock_guard lock(model().mutex);
    ++model().live;
  }
  Counted(const Counted&) = delete;
  ~Counted() {
    std::lock_guard lock(model().mutex);
    --model().live;
  }
};

// Attribute store shared by the model's COM objects, kept as small vectors searched linearly by
// GUID key. Setting an existing key overwrites it in place, and a new key is appended.
template <class Interface>
class WithAttributes : public com::Object<Interface>, private Counted {
 public:
  HRESULT GetUINT32(REFGUID key, UINT32* value) override {
    if (value == nullptr) return E_POINTER_RESULT;
    // Only keys set through SetUINT32 are found here; a key stored as a string or as an IUnknown
    // still gives MF_E_ATTRIBUTENOTFOUND.
    for (const auto& [k, v] : u32_) {
      if (k == key) {
        *value = v;
        return win::S_OK;
      }
    }
    return MF_E_ATTRIBUTENOTFOUND;
  }
  HRESULT SetUINT32(REFGUID key, UINT32 value) override {
    if (HRESULT hr = Fault("SetUINT32"); hr != win::S_OK) return hr;
    Put(u32_, key, value);
    return win::S_OK;
  }
  // Unlike the other setters, this one has no scripted fault. The string is copied, so the
  // caller's buffer need not outlive the call.
  HRESULT SetString(REFGUID key, const char16_t* value) override {
    if (value == nullptr) return E_POINTER_RESULT;
    Put(strings_, key, std::u16string(value));
    return win::S_OK;
  }
  HRESULT SetUnknown(REFGUID key, IUnknown* value) override {
    if (HRESULT hr = Fault("SetUnknown"); hr != win::S_OK) return hr;
    // The stored pointer keeps its own reference, so the object stays reachable after the caller
    // lets go. SetTopology later reads these objects back by key.
    if (value) value->AddRef();
    Put(unknowns_, key, ComPtr<IUnknown>(value));
    return win::S_OK;
  }

  // Read-side helpers for the model itself; they return nullopt or null when the key was never
  // set.
  std::optional<UINT32> U32(REFGUID key) const { return Get(u32_, key); }
  std::optional<std::u16string> String(REFGUID key) const { return Get(strings_, key); }
  // Returns a borrowed pointer without AddRef; it is usable only while this object still holds the
  // attribute.
  IUnknown* Unknown(REFGUID key) const {
    auto found = Get(unknowns_, key);
    return found ? found->get() : nullptr;
  }

 private:
  template <class V>
  static void Put(std::vector<std::pair<GUID, V>>& all, REFGUID key, V value) {
    for (auto& [k, v] : all) {
      if (k == key) {
        v = std::move(value);
        return;
      }
    }
    all.emplace_back(key, std::move(value));
  }
  template <class V>
  static std::optional<V> Get(const std::vector<std::pair<GUID, V>>& all, REFGUID key) {
    for (const auto& [k, v] : all) {
      if (k == key) return v;
    }
    return std::nullopt;
  }

  std::vector<std::pair<GUID, UINT32>> u32_;
  std::vector<std::pair<GUID, std::u16string>> strings_;
  std::vector<std::pair<GUID, ComPtr<IUnknown>>> unknowns_;
};

class TypeHandler final : public com::Object<IMFMediaTypeHandler>, private Counted {
 public:
  explicit TypeHandler(GUID major) : major_(major) {}
  HRESULT GetMajorType(GUID* major) override {
    if (major == nullptr) return E_POINTER_RESULT;
    *major = major_;
    return win::S_OK;
  }

 private:
  GUID major_;
};

class StreamDescriptor final : public WithAttributes<IMFStreamDescriptor> {
 public:
  StreamDescriptor(DWORD index, GUID major) : index_(index), major_(major) {}
  HRESULT GetStreamIdentifier(DWORD* id) override {
    if (id == nullptr) return E_POINTER_RESULT;
    *id = index_;
    return win::S_OK;
  }
  HRESULT GetMediaTypeHandler(IMFMediaTypeHandler** handler) override {
    if (handler == nullptr) return E_POINTER_RESULT;
    *handler = new TypeHandler(major_);
    return win::S_OK;
  }
  DWORD index() const { return index_; }
  GUID major() const { return major_; }

 private:
  DWORD index_;
  GUID major_;
};

class PresentationDescriptor final : public WithAttributes<IMFPresentationDescriptor> {
 public:
  // Stream i of the media gets identifier i, and its initial selection comes from the registered
  // Stream. Each descriptor therefore starts from the registration, not from changes made to
  // earlier descriptors.
  explicit PresentationDescriptor(const test::Media& media) {
    for (DWORD i = 0; i < media.streams.size(); ++i) {
      streams_.emplace_back(new StreamDescriptor(i, media.streams[i].major_type));
      selected_.push_back(media.streams[i].selected);
    }
  }
  HRESULT GetStreamDescriptorCount(DWORD* count) override {
    if (count == nullptr) return E_POINTER_RESULT;
    *count = static_cast<DWORD>(streams_.size());
    return win::S_OK;
  }
  HRESULT GetStreamDescriptorByIndex(DWORD index, BOOL* selected,
                                     IMFStreamDescriptor** descriptor) override {
    if (selected == nullptr || descriptor == nullptr) return E_POINTER_RESULT;
    *descriptor = nullptr;
    if (index >= streams_.size()) return win::E_INVALIDARG;
    *selected = selected_[index] ? 1 : 0;
    streams_[index]->AddRef();
    *descriptor = streams_[index].get();
    return win::S_OK;
  }
  // Selecting again does not remove the index from deselected_, which keeps every successful
  // deselection in call order, repeats included.
  HRESULT SelectStream(DWORD index) override {
    if (index >= streams_.size()) return win::E_INVALIDARG;
    selected_[index] = true;
    return win::S_OK;
  }
  HRESULT DeselectStream(DWORD index) override {
    if (HRESULT hr = Fault("DeselectStream"); hr != win::S_OK) return hr;
    if (index >= streams_.size()) return win::E_INVALIDARG;
    selected_[index] = false;
    // SetTopology copies this list into the session record, so tests see which streams were turned
    // off.
    deselected_.push_back(index);
    return win::S_OK;
  }
  const std::vector<DWORD>& deselected() const { return deselected_; }

 private:
  std::vector<ComPtr<StreamDescriptor>> streams_;
  std::vector<bool> selected_;
  std::vector<DWORD> deselected_;
};

class MediaSource final : public com::Object<IMFMediaSource>, private Counted {
 public:
  explicit MediaSource(test::Media media) : media_(std::move(media)) {}
  // Event retrieval is not modelled for sources and always fails with E_NOTIMPL; Shutdown likewise
  // does nothing.
  HRESULT GetEvent(DWORD, IMFMediaEvent**) override { return win::E_NOTIMPL; }
  HRESULT CreatePresentationDescriptor(IMFPresentationDescriptor** descriptor) override {
    if (descriptor == nullptr) return E_POINTER_RESULT;
    *descriptor = new PresentationDescriptor(media_);
    return win::S_OK;
  }
  HRESULT Shutdown() override { return win::S_OK; }
  const test::Media& media() const { return media_; }

 private:
  test::Media media_;
};

// Carries only attributes; SetTopology reads its endpoint id string when it is the object of an
// output node.
class Activate final : public WithAttributes<IMFActivate> {};

class Node final : public WithAttributes<IMFTopologyNode> {
 public:
  explicit Node(MF_TOPOLOGY_TYPE type) : type_(type) {}
  // Replaces any earlier object. A null object is stored as empty, which SetTopology rejects for
  // output nodes.
  HRESULT SetObject(IUnknown* object) override {
    if (HRESULT hr = Fault("SetObject"); hr != win::S_OK) return hr;
    if (object) object->AddRef();
    object_ = ComPtr<IUnknown>(object);
    return win::S_OK;
  }
  HRESULT ConnectOutput(DWORD output, IMFTopologyNode* downstream, DWORD input) override {
    if (HRESULT hr = Fault("ConnectOutput"); hr != win::S_OK) return hr;
    if (downstream == nullptr) return E_POINTER_RESULT;
    // Only nodes made by this model are accepted, and only one shape of link: output 0 of a
    // source-stream node to input 0 of an output node. Anything else gives E_INVALIDARG, and a
    // second call replaces the earlier downstream node.
    auto* node = dynamic_cast<Node*>(downstream);
    if (node == nullptr || output != 0 || input != 0 || type_ != MF_TOPOLOGY_SOURCESTREAM_NODE ||
        node->type_ != MF_TOPOLOGY_OUTPUT_NODE) {
      return win::E_INVALIDARG;
    }
    node->AddRef();
    downstream_ = ComPtr<Node>(node);
    return win::S_OK;
  }
  MF_TOPOLOGY_TYPE type() const { return type_; }
  IUnknown* object() const { return object_.get(); }
  Node* downstream() const { return downstream_.get(); }

 private:
  MF_TOPOLOGY_TYPE type_;
  ComPtr<IUnknown> object_;
  ComPtr<Node> downstream_;
};

class Topology final : public WithAttributes<IMFTopology> {
 public:
  HRESULT AddNode(IMFTopologyNode* node) override {
    if (HRESULT hr = Fault("AddNode"); hr != win::S_OK) return hr;
    // Nodes from elsewhere are rejected. The same node added twice appears twice, and SetTopology
    // then records its branch twice.
    auto* ours = dynamic_cast<Node*>(node);
    if (ours == nullptr) return win::E_INVALIDARG;
    ours->AddRef();
    nodes_.emplace_back(ours);
    return win::S_OK;
  }
  const std::vector<ComPtr<Node>>& nodes() const { return nodes_; }

 private:
  std::vector<ComPtr<Node>> nodes_;
};

class MediaEvent final : public WithAttributes<IMFMediaEvent> {
 public:
  // Status is S_OK for events queued by the session itself, and the given status for MEError from
  // RaiseError.
  MediaEvent(MediaEventType type, HRESULT status) : type_(type), status_(status) {}
  HRESULT GetType(MediaEventType* type) override {
    if (type == nullptr) return E_POINTER_RESULT;
    *type = type_;
    return win::S_OK;
  }
  HRESULT GetStatus(HRESULT* status) override {
    if (status == nullptr) return E_POINTER_RESULT;
    *status = status_;
    return win::S_OK;
  }

 private:
  MediaEventType type_;
  HRESULT status_;
};

// With the model's lock held.
void Queue(SessionState& s, MediaEventType type, HRESULT status = win::S_OK) {
  s.queue.emplace_back(type, status);
  model().events.notify_all();
}

class Session final : public com::Object<IMFMediaSession>, private Counted {
 public:
  explicit Session(std::shared_ptr<SessionState> state) : state_(std::move(state)) {}

  // Blocking retrieval only: non-zero flags are rejected. The scripted fault is checked before
  // locking, because Fault takes the lock itself.
  HRESULT GetEvent(DWORD flags, IMFMediaEvent** event) override {
    if (event == nullptr) return E_POINTER_RESULT;
    *event = nullptr;
    if (flags != 0) return win::E_INVALIDARG;
    if (HRESULT hr = Fault("GetEvent"); hr != win::S_OK) return hr;
    auto& m = model();
    std::unique_lock lock(m.mutex);
    auto& s = *state_;
    // Raised for the whole wait, so a test can see that a thread is blocked here before it queues
    // an event or shuts the session down.
    ++s.record.waiting_for_event;
    m.events.wait(lock, [&] { return s.shut_down || !s.queue.empty(); });
    --s.record.waiting_for_event;
    // Shutdown wins over queued events; Shutdown also clears the queue, so no event is handed out
    // after it.
    if (s.shut_down) return MF_E_SHUTDOWN;
    auto [type, status] = s.queue.front();
    s.queue.pop_front();
    s.record.events_taken.push_back(type);
    lock.unlock();  // the event counts itself under the same lock
    *event = new MediaEvent(type, status);
    return win::S_OK;
  }

  // Validates the whole topology before taking the lock, so a rejected topology leaves the session
  // untouched and is not logged in calls. Any node that is not an output node is treated as a
  // source-stream node.
  HRESULT SetTopology(DWORD, IMFTopology* topology) override {
    if (HRESULT hr = Fault("SetTopology"); hr != win::S_OK) return hr;
    auto* ours = dynamic_cast<Topology*>(topology);
    if (ours == nullptr) return win::E_INVALIDARG;
    std::vector<test::Branch> branches;
    std::vector<DWORD> deselected;
    std::int64_t duration = 0;
    for (const auto& node : ours->nodes()) {
      if (node->type() == MF_TOPOLOGY_OUTPUT_NODE) {
        // Output nodes are checked only for having an object; the rest of their contents is read
        // through the source node that links to them.
        if (node->object() == nullptr) return MF_E_TOPO_UNSUPPORTED;
        continue;
      }
      auto* source = dynamic_cast<MediaSource*>(node->Unknown(MF_TOPONODE_SOURCE));
      auto* pd =
          dynamic_cast<PresentationDescriptor*>(node->Unknown(MF_TOPONODE_PRESENTATION_DESCRIPTOR));
      auto* sd = dynamic_cast<StreamDescriptor*>(node->Unknown(MF_TOPONODE_STREAM_DESCRIPTOR));
      if (source == nullptr || pd == nullptr || sd == nullptr) return MF_E_TOPO_UNSUPPORTED;
      test::Branch branch;
      branch.stream_index = sd->index();
      branch.major_type = sd->major();
      Node* out = node->downstream();
      if (out == nullptr) return MF_E_TOPO_UNSUPPORTED;
      branch.connected = true;
      if (auto* activate = dynamic_cast<Activate*>(out->object())) {
        branch.endpoint_id =
            activate->String(MF_AUDIO_RENDERER_ATTRIBUTE_ENDPOINT_ID).value_or(u"");
      }
      // Unset attributes become 0xFFFFFFFF, the same value Branch starts with, so tests can tell a
      // missing attribute from 0.
      branch.stream_id = out->U32(MF_TOPONODE_STREAMID).value_or(0xFFFFFFFF);
      branch.no_shutdown_on_remove =
          out->U32(MF_TOPONODE_NOSHUTDOWN_ON_REMOVE).value_or(0xFFFFFFFF);
      branches.push_back(branch);
      // Deselections and duration come from the last source node visited, so with branches from
      // different sources the last one wins. Example: a 1000 ms medium gives a duration of
      // 10,000,000 units.
      deselected = pd->deselected();
      duration = source->media().duration.count() * kUnitsPerMs;
    }
    std::lock_guard lock(model().mutex);
    auto& s = *state_;
    // Logged before the shutdown check, so a call on a shut-down session still appears in the
    // record.
    s.record.calls.push_back("SetTopology");
    if (s.shut_down) return MF_E_SHUTDOWN;
    s.record.branches = std::move(branches);
    s.record.deselected = std::move(deselected);
    s.duration = duration;
    s.has_topology = true;
    return win::S_OK;
  }

  // Only a VT_I8 position (100 ns units) or VT_EMPTY is accepted; any other variant type fails
  // before the call is logged.
  HRESULT Start(const GUID* time_format, const PROPVARIANT* position) override {
    if (time_format == nullptr || position == nullptr) return E_POINTER_RESULT;
    if (HRESULT hr = Fault("Start"); hr != win::S_OK) return hr;
    std::lock_guard lock(model().mutex);
    auto& s = *state_;
    if (position->vt == audio_devices::VT_I8) {
      s.record.calls.push_back("Start " + std::to_string(position->hVal));
    } else if (position->vt == audio_devices::VT_EMPTY) {
      s.record.calls.push_back("Start current");
    } else {
      return win::E_INVALIDARG;
    }
    if (s.shut_down) return MF_E_SHUTDOWN;
    // Needs a topology and a session that is not closed. From kEnded, kStopped, kPaused or kIdle
    // it starts again, and each success adds one to record.starts.
    if (s.phase == Phase::kClosed || !s.has_topology) return MF_E_INVALIDREQUEST;
    // Example: Start at 5,000,000 on a 10,000,000-unit topology, then AdvanceClock(500 ms),
    // reaches the end and queues MESessionEnded. A VT_EMPTY Start after that keeps the end
    // position, so the next clock step ends the session again.
    if (position->vt == audio_devices::VT_I8) s.position = position->hVal;
    s.phase = Phase::kPlaying;
    ++s.record.starts;
    Queue(s, MESessionStarted);
    return win::S_OK;
  }

  HRESULT Pause() override { return Change("Pause", Phase::kPaused, MESessionPaused); }
  HRESULT Stop() override { return Change("Stop", Phase::kStopped, MESessionStopped); }
  HRESULT Close() override { return Change("Close", Phase::kClosed, MESessionClosed); }

  // Has no scripted fault. A second call fails with MF_E_SHUTDOWN but is still logged. The first
  // call empties the queue and wakes every waiter, which then returns MF_E_SHUTDOWN.
  HRESULT Shutdown() override {
    std::lock_guard lock(model().mutex);
    auto& s = *state_;
    s.record.calls.push_back("Shutdown");
    if (s.shut_down) return MF_E_SHUTDOWN;
    s.shut_down = true;
    s.record.shut_down = true;
    s.queue.clear();
    model().events.notify_all();
    return win::S_OK;
  }

 private:
  // Shared by Pause, Stop and Close, and each success queues exactly one event. Example: Pause
  // while stopped fails with MF_E_INVALIDREQUEST but is still recorded; Stop from kIdle succeeds.
  HRESULT Change(const char* call, Phase to, MediaEventType event) {
    if (HRESULT hr = Fault(call); hr != win::S_OK) return hr;
    std::lock_guard lock(model().mutex);
    auto& s = *state_;
    s.record.calls.push_back(call);
    if (s.shut_down) return MF_E_SHUTDOWN;
    if (s.phase == Phase::kClosed) return MF_E_INVALIDREQUEST;
    if (to == Phase::kPaused && s.phase != Phase::kPlaying) return MF_E_INVALIDREQUEST;
    s.phase = to;
    Queue(s, event);
    return win::S_OK;
  }

  std::shared_ptr<SessionState> state_;
};

class SourceResolver final : public com::Object<IMFSourceResolver>, private Counted {
 public:
  HRESULT CreateObjectFromURL(const char16_t* url, DWORD flags, IUnknown*, MF_OBJECT_TYPE* type,
                              IUnknown** object) override {
    if (url == nullptr || type == nullptr || object == nullptr) return E_POINTER_RESULT;
    *object = nullptr;
    *type = MF_OBJECT_INVALID;
    if (HRESULT hr = Fault("CreateObjectFromURL"); hr != win::S_OK) return hr;
    // Only media-source resolution is modelled; without that flag the call fails with
    // E_INVALIDARG.
    if ((flags & MF_RESOLUTION_MEDIASOURCE) == 0) return win::E_INVALIDARG;
    std::optional<test::Media> media;
    {
      std::lock_guard lock(model().mutex);
      auto it = model().media.find(url);
      if (it != model().media.end()) media = it->second;
    }
    // Outputs were reset before any failure, so every error leaves the caller a null object and
    // MF_OBJECT_INVALID.
    if (!media) return HRESULT_FILE_NOT_FOUND;
    *type = MF_OBJECT_MEDIASOURCE;
    *object = static_cast<IMFMediaSource*>(new MediaSource(std::move(*media)));
    return win::S_OK;
  }
};

bool Started() {
  std::lock_guard lock(model().mutex);
  return model().startups > 0;
}

}  // namespace

// Each success raises the start-up count by one; a wrong version or a scripted fault leaves it
// unchanged.
HRESULT MFStartup(ULONG version, DWORD) {
  if (HRESULT hr = Fault("MFStartup"); hr != win::S_OK) return hr;
  if (version != MF_VERSION) return win::E_INVALIDARG;
  std::lock_guard lock(model().mutex);
  ++model().startups;
  return win::S_OK;
}

HRESULT MFShutdown() {
  std::lock_guard lock(model().mutex);
  // Floors at zero, so an extra MFShutdown is accepted and has no effect.
  if (model().startups > 0) --model().startups;
  return win::S_OK;
}

HRESULT MFCreateSourceResolver(IMFSourceResolver** resolver) {
  if (resolver == nullptr) return E_POINTER_RESULT;
  *resolver = nullptr;
  if (HRESULT hr = Fault("MFCreateSourceResolver"); hr != win::S_OK) return hr;
  if (!Started()) return MF_E_PLATFORM_NOT_INITIALIZED;
  *resolver = new SourceResolver;
  return win::S_OK;
}

HRESULT MFCreateMediaSession(IMFAttributes*, IMFMediaSession** session) {
  if (session == nullptr) return E_POINTER_RESULT;
  *session = nullptr;
  if (HRESULT hr = Fault("MFCreateMediaSession"); hr != win::S_OK) return hr;
  if (!Started()) return MF_E_PLATFORM_NOT_INITIALIZED;
  // The state is registered before the Session exists and stays until test::Reset, so records and
  // clock steps outlive the Session object. The Session is created after the lock is released
  // because it is Counted.
  auto state = std::make_shared<SessionState>();
  {
    std::lock_guard lock(model().mutex);
    model().sessions.push_back(state);
  }
  *session = new Session(std::move(state));
  return win::S_OK;
}

HRESULT MFCreateTopology(IMFTopology** topology) {
  if (topology == nullptr) return E_POINTER_RESULT;
  *topology = nullptr;
  if (HRESULT hr = Fault("MFCreateTopology"); hr != win::S_OK) return hr;
  *topology = new Topology;
  return win::S_OK;
}

HRESULT MFCreateTopologyNode(MF_TOPOLOGY_TYPE type, IMFTopologyNode** node) {
  if (node == nullptr) return E_POINTER_RESULT;
  *node = nullptr;
  if (HRESULT hr = Fault("MFCreateTopologyNode"); hr != win::S_OK) return hr;
  *node = new Node(type);
  return win::S_OK;
}

HRESULT MFCreateAudioRendererActivate(IMFActivate** activate) {
  if (activate == nullptr) return E_POINTER_RESULT;
  *activate = nullptr;
  if (HRESULT hr = Fault("MFCreateAudioRendererActivate"); hr != win::S_OK) return hr;
  *activate = new Activate;
  return win::S_OK;
}

namespace test {

// A later registration for the same URL replaces the earlier one; sources already created keep
// their own copy.
void RegisterMedia(const std::u16string& url, Media media) {
  std::lock_guard lock(model().mutex);
  model().media[url] = std::move(media);
}

// Example: a playing session at 9,000,000 units with a 10,000,000 duration, advanced by 200 ms,
// would reach 11,000,000. It is clamped to 10,000,000, moved to kEnded and given MESessionEnded. A
// playing session of zero duration ends on any step, even one of 0 ms.
void AdvanceClock(std::chrono::milliseconds elapsed) {
  std::lock_guard lock(model().mutex);
  for (auto& s : model().sessions) {
    if (s->shut_down || s->phase != Phase::kPlaying) continue;
    s->position += elapsed.count() * kUnitsPerMs;
    if (s->position >= s->duration) {
      s->position = s->duration;
      s->phase = Phase::kEnded;
      Queue(*s, MESessionEnded);
    }
  }
}

// The event is queued regardless of phase, including on idle or closed sessions.
void RaiseError(HRESULT status) {
  std::lock_guard lock(model().mutex);
  for (auto& s : model().sessions) {
    if (!s->shut_down) Queue(*s, MEError, status);
  }
}

std::vector<SessionRecord> Sessions() {
  std::lock_guard lock(model().mutex);
  std::vector<SessionRecord> out;
  for (const auto& s : model().sessions) out.push_back(s->record);
  return out;
}

// Keys must match the exact string passed to Fault. S_OK removes the entry instead of storing a
// fault that would never trigger.
void FailCall(const std::string& call, HRESULT result) {
  std::lock_guard lock(model().mutex);
  if (result == win::S_OK) {
    model().faults.erase(call);
  } else {
    model().faults[call] = result;
  }
}

int Startups() {
  std::lock_guard lock(model().mutex);
  return model().startups;
}

int LiveObjects() {
  std::lock_guard lock(model().mutex);
  return model().live;
}

// The live-object count is not reset, so tests can still check that objects made before the reset
// were all released. Sessions still held by callers keep their state but no longer appear in
// Sessions or follow the clock.
void Reset() {
  std::lock_guard lock(model().mutex);
  model().media.clear();
  model().sessions.clear();
  model().faults.clear();
  model().startups = 0;
}

}  // namespace test
}  // namespace pelora::media_foundation
