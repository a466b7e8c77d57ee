/*
 * Models the peer-connection part of the mova_rtc C interface in process, so tests can script its
 * results and events and inspect how it was called. Connection calls start in enter_pc, which logs
 * the call with its pc_id, checks the handle and calling thread and applies any scripted delay; a
 * scripted result then takes precedence over the modelled one. Pc holds the state the calls
 * change, while PcShared holds what events and the test control read; it is held through
 * shared_ptr by the Pc and by queued events, and through weak_ptr by a registry keyed by pc_id.
 * Listener callbacks are never called inline: they are queued with post_event.
 */
#include "platform/mova_rtc/peer_connection.h"

#include <fmt/format.h>

#include <cstring>
#include <map>

using namespace mova;

namespace {

// The sdp_type values for an offer and an answer; set_description returns 5 for any other value.
constexpr uint8_t kSdpOffer = 0;
constexpr uint8_t kSdpAnswer = 2;

// Connections by pc_id, for the test control's ICE driving.
struct Registry {
  std::mutex mutex;
  std::map<uint32_t, std::weak_ptr<PcShared>> pcs;
};

Registry& registry() {
  static Registry* r = new Registry;  // used by test threads until the process ends
  return *r;
}

// Null for an unknown pc_id, or once every owner of that connection's PcShared has let it go.
std::shared_ptr<PcShared> shared_of(uint32_t pc_id) {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  auto it = r.pcs.find(pc_id);
  return it == r.pcs.end() ? nullptr : it->second.lock();
}

// A default Call (null pc, id 0) stands for a dead handle. Scripts looked up with id 0 then still
// apply, so a test can script results even for calls on dead handles.
struct Call {
  Pc* pc = nullptr;
  uint32_t id = 0;  // the connection's pc_id, 0 for a dead handle
};

// Common entry of every connection call: the call log (with the pc_id), the
// handle and thread checks and a scripted delay.
Call enter_pc(mova_pc handle, const char* function, const std::string& args = {}) {
  // The call is logged before the handle is checked, so calls on dead handles also appear in the
  // call log, with "pc=?".
  bool live = is_live(handle, MOVA_TEST_PC);
  Pc* pc = live ? static_cast<Pc*>(handle) : nullptr;
  std::string id = pc ? std::to_string(pc->pc_id) : "?";
  log_call(args.empty() ? fmt::format("{} pc={}", function, id)
                        : fmt::format("{} pc={} {}", function, id, args));
  // A dead handle gets no thread check and no delay; the caller sees the null pc and returns its
  // own error value.
  if (!pc) {
    record_fault(std::string(function) + ": peer connection handle not live");
    return {};
  }
  check_thread(pc, function);
  scripted_delay(function);
  return {pc, pc->pc_id};
}

// Raises a negotiation-needed event with a fresh id.
void need_negotiation(Pc& pc) {
  // Pre-incremented, so afterwards last_event_id equals the id just handed out, which is the value
  // negotiation_needed compares against.
  uint32_t id = ++pc.last_event_id;
  // The lambda captures the callbacks and the id, not the Pc, which destroy_pc may delete before
  // the event runs.
  post_event([cb = pc.shared->callbacks, id] { cb->on_negotiation_needed(id, cb->user_data); });
}

void post_ice_state(const std::shared_ptr<PcShared>& shared, uint32_t state) {
  // Stored when delivered, so that a read after the callback sees it.
  post_event([shared, state] {
    shared->ice_state.store(state);
    shared->callbacks->on_ice_connection_change(state, shared->callbacks->user_data);
  });
}

// Each candidate becomes its own event, posted in media-line order and before any ICE state that
// the caller posts afterwards.
void post_candidates(const std::shared_ptr<PcShared>& shared, std::vector<Candidate> candidates) {
  for (auto& c : candidates) {
    post_event([cb = shared->callbacks, c = std::move(c)] {
      cb->on_local_candidate(c.candidate.c_str(), c.mid.c_str(), c.index, c.ufrag.c_str(),
                             cb->user_data);
    });
  }
}

void new_credentials(Pc& pc) {
  // The credentials depend only on pc_id and ice_generation, and restart_ice changes them by
  // raising the generation. For example, pc_id 5 at generation 1 gives ufrag "mv0005g1" and pwd
  // "pw00000005" followed by 7919 + 104729 = 112648 padded to 14 digits, "00000000112648".
  pc.ufrag = fmt::format("mv{:04x}g{}", pc.pc_id & 0xffff, pc.ice_generation);
  pc.pwd = fmt::format("pw{:08x}{:014}", pc.pc_id, pc.ice_generation * 7919 + 104729);
}

// Both descriptions are in place: earlier negotiation-needed events go stale,
// and candidates are gathered and ICE connects, unless a test holds ICE.
void complete_exchange(Pc& pc) {
  // Every event raised so far becomes settled, so negotiation_needed answers 0 for all of them.
  pc.settled_event_id = pc.last_event_id;
  std::vector<Candidate> candidates;
  // There is one host candidate per media line. For example, pc_id 7 and line index 1 give
  // foundation 2 and port 40000 + 7*16 + 1 = 40113.
  for (size_t i = 0; i < pc.lines.size(); ++i) {
    candidates.push_back(
        {fmt::format("candidate:{} 1 udp 2122260223 127.0.0.1 {} typ host generation 0 ufrag {}",
                     i + 1, 40000 + (pc.pc_id % 1000) * 16 + i, pc.ufrag),
         pc.lines[i].mid, pc.ufrag, static_cast<int32_t>(i)});
  }
  // Held candidates replace any still held from an earlier exchange, and the ICE state stays where
  // it was.
  if (settings_of(pc.pc_id).hold_ice) {
    std::lock_guard lock(pc.shared->mutex);
    pc.shared->held = std::move(candidates);
    return;
  }
  post_candidates(pc.shared, std::move(candidates));
  // Unheld, the listener gets checking (1) and then connected (2), after the candidates.
  post_ice_state(pc.shared, 1);
  post_ice_state(pc.shared, 2);
}

// Only mids and kinds are compared, in order. Directions are not compared, so an answer may turn
// sendonly into recvonly.
bool same_mids(const std::vector<MediaLine>& a, const std::vector<MediaLine>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (a[i].mid != b[i].mid || a[i].kind != b[i].kind) return false;
  return true;
}

// The signalling state machine: an offer moves a stable connection to
// have-local-offer or have-remote-offer, the matching answer back to stable.
uint32_t set_description(mova_pc handle, const char* function, uint8_t type, const char* sdp,
                         bool local) {
  // The log records the SDP type and the text's length, with 0 for null text.
  Call c = enter_pc(handle, function, fmt::format("{} {}", type, sdp ? std::strlen(sdp) : 0));
  // A scripted status wins over every check, including a dead handle.
  if (auto v = scripted(c.id, function)) return static_cast<uint32_t>(*v);
  if (!c.pc) return 1;
  Pc& pc = *c.pc;
  // Invalid text is reported as 4 for a local description and 3 for a remote one.
  const uint32_t invalid = local ? 4 : 3;
  if (!is_sdp(sdp)) return invalid;
  if (type != kSdpOffer && type != kSdpAnswer) return 5;
  const Signaling state = pc.signaling();
  const bool offer = type == kSdpOffer;
  const Signaling own_offer = local ? Signaling::HaveLocalOffer : Signaling::HaveRemoteOffer;
  const Signaling their_offer = local ? Signaling::HaveRemoteOffer : Signaling::HaveLocalOffer;
  // For local calls, an offer is refused only while a remote offer is pending, so re-offering from
  // have-local-offer is accepted. A local answer is accepted only in have-remote-offer. For remote
  // calls the two states swap. A refusal returns 2.
  if (offer ? state == their_offer : state != their_offer) return 2;
  auto lines = media_lines(sdp);
  // An answer is compared with the offer stored for the other side.
  if (!offer && !same_mids(lines, media_lines(local ? pc.remote_sdp : pc.local_sdp)))
    return invalid;  // an answer answers every line of the offer
  (local ? pc.local_sdp : pc.remote_sdp) = sdp;
  if (offer) {
    // Only a receiving connection takes its media lines from the remote offer; a publication keeps
    // the lines that configure chose. receives_video is written under the shared mutex.
    if (!local && !pc.publication) {
      pc.lines = std::move(lines);
      bool video = false;
      for (const auto& l : pc.lines) video = video || l.kind == "video";
      std::lock_guard lock(pc.shared->mutex);
      pc.shared->receives_video = video;
    }
    pc.set_signaling(own_offer);
    return 0;
  }
  // An accepted answer returns the connection to stable and completes the exchange.
  pc.set_signaling(Signaling::Stable);
  complete_exchange(pc);
  return 0;
}

// This is the shared body of calls that can fail only on a dead handle. The script comes first,
// then 1 for a dead handle, otherwise the change is applied and 0 is returned.
template <class Change>
uint32_t simple(mova_pc handle, const char* function, Change change) {
  Call c = enter_pc(handle, function);
  if (auto v = scripted(c.id, function)) return static_cast<uint32_t>(*v);
  if (!c.pc) return 1;
  change(*c.pc);
  return 0;
}

// Puts a source on the connection in place of the one before. The line is
// already negotiated, so no negotiation is needed.
uint32_t add_source(mova_pc handle, const char* function, void* object, Held Pc::*slot) {
  Call c = enter_pc(handle, function, object ? "object" : "null");
  if (auto v = scripted(c.id, function)) return static_cast<uint32_t>(*v);
  if (!c.pc) return 1;
  // A null object returns 5 and leaves the slot's current source in place.
  if (!object) return 5;
  // The new reference is taken before the old one is let go, so passing the source that is already
  // in the slot never drops it in between.
  Held held = hold_object(object);
  Pc& pc = *c.pc;
  // The desktop source is detached before its reference goes and the new one is attached after it
  // is stored.
  if (slot == &Pc::desktop_source) detach_desktop(pc);
  let_go(pc.*slot);
  pc.*slot = held;
  if (slot == &Pc::desktop_source) attach_desktop(pc);
  return 0;
}

uint32_t remove_source(mova_pc handle, const char* function, Held Pc::*slot) {
  return simple(handle, function, [slot](Pc& pc) {
    if (slot == &Pc::desktop_source) detach_desktop(pc);
    let_go(pc.*slot);
  });
}

// The order is: a scripted text, then a scripted 0 for null. Any other scripted value is used up
// but ignored, and the modelled text is made.
mova_str text_result(uint32_t pc_id, const char* function, const std::function<std::string()>& make) {
  if (auto t = scripted_text(pc_id, function)) return new_string(std::move(*t));
  if (auto v = scripted(pc_id, function); v && *v == 0) return nullptr;
  return new_string(make());
}

// The modelled kinds are: kind_flag 0 with substreams gives video only, kind_flag with no
// substreams gives audio only, both give video plus audio, and neither gives a receiver. For
// simulcast, 2 substreams give q 640x360 and h 1280x720; 3 or more give q 320x180, h 640x360 and f
// 1280x720.
void configure(Pc& pc, uint8_t non_camera, uint32_t substreams, uint8_t video_mode) {
  pc.publication = non_camera != 0 || substreams != 0;
  if (!pc.publication) return;  // a receiver takes its lines from the remote offer
  if (non_camera == 0) pc.lines = {{"video", "0", "sendonly"}};
  else if (substreams == 0) pc.lines = {{"audio", "0", "sendonly"}};
  else pc.lines = {{"video", "0", "sendonly"}, {"audio", "1", "sendonly"}};
  // An audio-only publication gets no encodings and no SVC.
  if (pc.lines[0].kind != "video") return;
  if (video_mode != 0) {
    pc.svc = true;
    // SVC always uses a single 1280x720 encoding. With 0 substreams the mode is "L1T3".
    pc.svc_mode = fmt::format("L{}T3", std::max<uint32_t>(substreams, 1));
    pc.encodings = {{"", 1280, 720}};
  } else if (substreams >= 2) {
    static const char* kRids[] = {"q", "h", "f"};
    const size_t n = std::min<size_t>(substreams, 3);
    for (size_t i = 0; i < n; ++i) {
      int shift = static_cast<int>(n - 1 - i);
      pc.encodings.push_back({kRids[i], 1280 >> shift, 720 >> shift});
    }
  } else {
    pc.encodings = {{"", 1280, 720}};
  }
}

}  // namespace

extern "C" {

mova_listener new_peer_connection_listener(mova_on_negotiation_needed on_negotiation_needed,
                                           mova_on_ice_connection_change on_ice_connection_change,
                                           mova_on_local_candidate on_local_candidate,
                                           mova_on_media_source_ended on_media_source_ended,
                                           mova_on_release on_release, void* user_data) {
  log_call("new_peer_connection_listener");
  // A scripted 0 refuses the registration; other scripted values are ignored.
  if (auto v = scripted("new_peer_connection_listener"); v && *v == 0) return nullptr;
  // All five callbacks are required. user_data may be null.
  if (!on_negotiation_needed || !on_ice_connection_change || !on_local_candidate ||
      !on_media_source_ended || !on_release)
    return nullptr;
  auto* l = new Listener({on_negotiation_needed, on_ice_connection_change, on_local_candidate,
                          on_media_source_ended, on_release, user_data});
  l->AddRef();  // the caller's reference
  // The handle is the RefCountInterface base pointer, so create_peer_connection casts it back
  // through that same base rather than straight to Listener.
  return static_cast<velto::RefCountInterface*>(l);
}

mova_pc create_peer_connection(mova_ctx ctx, mova_listener listener, uint8_t kind_flag,
                               uint32_t kind_code, uint8_t session_flag, uint8_t screen_flag,
                               const char* first_text, uint32_t first_len,
                               const char* second_text, uint32_t second_len, uint32_t pc_id) {
  // The texts are copied with their explicit lengths, so embedded NULs are kept; a null pointer
  // gives an empty text.
  std::string first(first_text ? first_text : "", first_text ? first_len : 0);
  std::string second(second_text ? second_text : "", second_text ? second_len : 0);
  log_call(fmt::format("create_peer_connection pc={} {} {} {} {} '{}' '{}'", pc_id, kind_flag,
                       kind_code, session_flag, screen_flag, first, second));
  // The context is checked before the script is consulted, so a dead context is recorded as a
  // fault even when a null result is scripted.
  if (!is_live(ctx, MOVA_TEST_CONTEXT)) {
    record_fault("create_peer_connection: context handle not live");
    return nullptr;
  }
  check_thread(ctx, "create_peer_connection");
  scripted_delay("create_peer_connection");
  if (auto v = scripted(pc_id, "create_peer_connection"); v && *v == 0) return nullptr;
  // A dead listener gives null without recording a fault.
  if (!is_live(listener, MOVA_TEST_LISTENER)) return nullptr;
  auto* pc = new Pc;
  pc->context = static_cast<Context*>(ctx);
  pc->listener = static_cast<Listener*>(static_cast<velto::RefCountInterface*>(listener));
  // This is the connection's own reference, released in destroy_pc.
  pc->listener->AddRef();
  pc->pc_id = pc_id;
  pc->screen = screen_flag != 0;
  pc->shared = std::make_shared<PcShared>(pc_id, pc->listener->callbacks());
  configure(*pc, kind_flag, kind_code, session_flag);
  new_credentials(*pc);
  pc->created_ms = clock_ms();
  pc->context->connections.fetch_add(1);
  register_handle(pc, MOVA_TEST_PC);
  register_pc_id(pc_id, pc->listener->callbacks());
  {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    // An existing entry for the same pc_id is overwritten, so test control then reaches the newest
    // connection.
    r.pcs[pc_id] = pc->shared;
  }
  // A sending connection's media lines need negotiating from the start; the
  // flows negotiate anyway, so this first event is stale once they have.
  if (pc->publication) need_negotiation(*pc);
  return pc;
}

void destroy_pc(mova_pc handle) {
  bool live = is_live(handle, MOVA_TEST_PC);
  log_call(live ? fmt::format("destroy_pc pc={}", static_cast<Pc*>(handle)->pc_id)
                : std::string("destroy_pc pc=?"));
  if (!live) {
    record_fault("destroy_pc: peer connection handle not live");
    return;
  }
  check_thread(handle, "destroy_pc");
  // The handle is unregistered first, so any later call with it is treated as dead.
  release_handle(handle, MOVA_TEST_PC, "destroy_pc");
  auto* pc = static_cast<Pc*>(handle);
  unregister_pc_id(pc->pc_id);
  {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    auto it = r.pcs.find(pc->pc_id);
    // The entry is erased only if it still belongs to this connection, so a newer connection with
    // the same pc_id keeps its own entry.
    if (it != r.pcs.end() && it->second.lock() == pc->shared) r.pcs.erase(it);
  }
  if (!is_live(pc->context, MOVA_TEST_CONTEXT))
    record_fault("destroy_pc: the context was destroyed first");
  else
    pc->context->connections.fetch_sub(1);
  forget_thread(pc);
  detach_desktop(*pc);
  for (Held* h : {&pc->video_source, &pc->desktop_source, &pc->audio_source}) let_go(*h);
  // Renderers are removed from PcShared, which queued events may keep alive for a while longer.
  remove_renders(*pc->shared);
  pc->listener->Release();
  delete pc;
}

uint32_t restart_ice(mova_pc pc) {
  return simple(pc, "restart_ice", [](Pc& p) {
    // New credentials take effect in the next offer. Candidates for them come only when that
    // exchange completes.
    ++p.ice_generation;
    new_credentials(p);
    need_negotiation(p);
  });
}
uint32_t open_microphone(mova_pc pc) {
  return simple(pc, "open_microphone", [](Pc& p) { p.microphone_open = true; });
}
uint32_t close_microphone(mova_pc pc) {
  return simple(pc, "close_microphone", [](Pc& p) { p.microphone_open = false; });
}
uint32_t remove_video_source(mova_pc pc) {
  return remove_source(pc, "remove_video_source", &Pc::video_source);
}
uint32_t remove_desktop_source(mova_pc pc) {
  return remove_source(pc, "remove_desktop_source", &Pc::desktop_source);
}
uint32_t remove_audio_source(mova_pc pc) {
  return remove_source(pc, "remove_audio_source", &Pc::audio_source);
}
uint32_t add_video_source(mova_pc pc, void* source) {
  return add_source(pc, "add_video_source", source, &Pc::video_source);
}
uint32_t add_desktop_source(mova_pc pc, void* source) {
  return add_source(pc, "add_desktop_source", source, &Pc::desktop_source);
}
uint32_t add_audio_source(mova_pc pc, void* source) {
  return add_source(pc, "add_audio_source", source, &Pc::audio_source);
}

// A renderer only receives: attaching one changes nothing to negotiate.
uint32_t add_video_render(mova_pc handle, void* render) {
  Call c = enter_pc(handle, "add_video_render", render ? "object" : "null");
  if (auto v = scripted(c.id, "add_video_render")) return static_cast<uint32_t>(*v);
  if (!c.pc) return 1;
  if (!render) return 5;
  auto& shared = c.pc->shared;
  {
    std::lock_guard lock(shared->mutex);
    // The duplicate check and the insertion happen under one lock. A renderer that is already
    // attached returns 0 before start_frames runs.
    for (const auto& h : shared->renders)
      if (h.object == static_cast<velto::RefCountInterface*>(render)) return 0;
    shared->renders.push_back(hold_object(render));
  }
  start_frames(shared);
  return 0;
}

uint32_t set_local_description(mova_pc pc, uint8_t sdp_type, const char* sdp) {
  return set_description(pc, "set_local_description", sdp_type, sdp, true);
}
uint32_t set_remote_description(mova_pc pc, uint8_t sdp_type, const char* sdp) {
  return set_description(pc, "set_remote_description", sdp_type, sdp, false);
}

uint32_t set_volume(mova_pc handle, double volume) {
  Call c = enter_pc(handle, "set_volume", fmt::format("{}", volume));
  if (auto v = scripted(c.id, "set_volume")) return static_cast<uint32_t>(*v);
  if (!c.pc) return 1;
  // The check is written so that NaN also fails it. Valid values are 0 to 10 inclusive.
  if (!(volume >= 0.0 && volume <= 10.0)) return 5;
  c.pc->volume = volume;
  return 0;
}

uint32_t set_video_codec_layers(mova_pc handle, int32_t low, int32_t mid, int32_t high) {
  Call c = enter_pc(handle, "set_video_codec_layers", fmt::format("{} {} {}", low, mid, high));
  if (auto v = scripted(c.id, "set_video_codec_layers")) return static_cast<uint32_t>(*v);
  if (!c.pc) return 1;
  // All three values are checked before any is stored, so one bad value changes nothing. For
  // example, (1, -1, 0) sets low to 1 and high to 0 and keeps mid.
  const int32_t given[3] = {low, mid, high};
  for (int32_t l : given)
    if (l < -1 || l > 1) return 5;
  // An absent layer keeps its flag.
  for (int i = 0; i < 3; ++i)
    if (given[i] != -1) c.pc->layers[i] = given[i];
  return 0;
}

uint32_t VideoMindex(mova_pc handle, int32_t* out) {
  Call c = enter_pc(handle, "VideoMindex");
  if (auto v = scripted(c.id, "VideoMindex")) return static_cast<uint32_t>(*v);
  if (!c.pc) return 1;
  if (!out) return 5;
  // A scripted out value is written as given, even a negative one, and skips the search.
  if (auto o = scripted_out(c.id, "VideoMindex")) {
    *out = static_cast<int32_t>(*o);
    return 0;
  }
  for (size_t i = 0; i < c.pc->lines.size(); ++i) {
    if (c.pc->lines[i].kind == "video") {
      *out = static_cast<int32_t>(i);
      return 0;
    }
  }
  // There is no video line, for example in a receiver before its remote offer, or in an audio-only
  // publication.
  return 2;
}

int32_t IsSVC(mova_pc handle) {
  Call c = enter_pc(handle, "IsSVC");
  if (auto v = scripted(c.id, "IsSVC")) return static_cast<int32_t>(*v);
  return c.pc && c.pc->svc ? 1 : 0;
}

int32_t microphone_is_opened(mova_pc handle) {
  Call c = enter_pc(handle, "microphone_is_opened");
  if (auto v = scripted(c.id, "microphone_is_opened")) return static_cast<int32_t>(*v);
  return c.pc && c.pc->microphone_open ? 1 : 0;
}

// True only for the newest event of a stable connection that no exchange has
// completed since.
int32_t negotiation_needed(mova_pc handle, uint32_t event_id) {
  Call c = enter_pc(handle, "negotiation_needed", std::to_string(event_id));
  if (auto v = scripted(c.id, "negotiation_needed")) return static_cast<int32_t>(*v);
  if (!c.pc) return 0;
  const Pc& pc = *c.pc;
  return event_id == pc.last_event_id && event_id > pc.settled_event_id &&
                 pc.signaling() == Signaling::Stable
             ? 1
             : 0;
}

uint32_t ice_connection_state(mova_pc handle) {
  Call c = enter_pc(handle, "ice_connection_state");
  if (auto v = scripted(c.id, "ice_connection_state")) return static_cast<uint32_t>(*v);
  // This is the state last delivered by the event thread, not the last one posted. A dead handle
  // reads as 6.
  return c.pc ? c.pc->shared->ice_state.load() : 6;
}

const char* VideoSVCMode(mova_pc handle) {
  Call c = enter_pc(handle, "VideoSVCMode");
  // The connection keeps the text it hands out until it is destroyed.
  thread_local std::string dead_handle_text;
  // Each call overwrites the kept text, so a pointer from an earlier call may no longer be valid.
  std::string& kept = c.pc ? c.pc->svc_mode_text : dead_handle_text;
  if (auto t = scripted_text(c.id, "VideoSVCMode")) {
    kept = std::move(*t);
    return kept.c_str();
  }
  if (auto v = scripted(c.id, "VideoSVCMode"); v && *v == 0) return nullptr;
  if (!c.pc || !c.pc->svc) return nullptr;
  kept = c.pc->svc_mode;
  return kept.c_str();
}

mova_str get_stats(mova_pc handle) {
  Call c = enter_pc(handle, "get_stats");
  // The lambda runs only when no scripted text or null is given. A dead handle then gets "[]".
  return text_result(c.id, "get_stats", [&] { return c.pc ? make_stats(*c.pc) : "[]"; });
}

mova_str create_offer(mova_pc handle, uint8_t flag) {
  Call c = enter_pc(handle, "create_offer", std::to_string(flag));
  if (auto t = scripted_text(c.id, "create_offer")) return new_string(std::move(*t));
  if (auto v = scripted(c.id, "create_offer"); v && *v == 0) return nullptr;
  // An offer is made in stable or have-local-offer. The flag is only logged.
  if (!c.pc || c.pc->signaling() == Signaling::HaveRemoteOffer) return nullptr;
  return new_string(make_sdp(*c.pc, true));
}

mova_str create_answer(mova_pc handle) {
  Call c = enter_pc(handle, "create_answer");
  if (auto t = scripted_text(c.id, "create_answer")) return new_string(std::move(*t));
  if (auto v = scripted(c.id, "create_answer"); v && *v == 0) return nullptr;
  if (!c.pc || c.pc->signaling() != Signaling::HaveRemoteOffer) return nullptr;
  return new_string(make_sdp(*c.pc, false));
}

// This reads the atomic state without a thread check, so a test thread may call it at any time.
int32_t mova_test_signaling_state(uint32_t pc_id) {
  auto shared = shared_of(pc_id);
  return shared ? shared->signaling.load() : -1;
}

uint32_t mova_test_drive_ice(uint32_t pc_id, uint32_t state) {
  auto shared = shared_of(pc_id);
  if (!shared) return 1;
  std::vector<Candidate> held;
  {
    std::lock_guard lock(shared->mutex);
    // Only moving to checking releases the held candidates; any other state leaves them held.
    if (state == 1) held.swap(shared->held);
  }
  post_candidates(shared, std::move(held));
  post_ice_state(shared, state);
  return 0;
}

}  // extern "C"
