#include "platform/mova_rtc/peer_connection.h"

#include <fmt/format.h>

#include <cstring>

using namespace mova;

namespace {

constexpr uint8_t kSdpOffer = 0;
constexpr uint8_t kSdpAnswer = 2;

Pc* enter(mova_pc pc, const char* function, const std::string& args = {}) {
  log_call(args.empty() ? std::string(function) : fmt::format("{} {}", function, args));
  if (!is_live(pc, MOVA_TEST_PC)) {
    record_fault(std::string(function) + ": peer connection handle not live");
    return nullptr;
  }
  check_thread(pc, function);
  scripted_delay(function);
  return static_cast<Pc*>(pc);
}

// Raises a negotiation-needed event with a fresh id, the way an engine does
// after a change of the connection's media.
void need_negotiation(Pc& pc) {
  uint32_t id = ++pc.last_event_id;
  auto cb = pc.listener->callbacks();
  post_event([cb, id] { cb->on_negotiation_needed(id, cb->user_data); });
}

void set_ice_state(Pc& pc, uint32_t state) {
  auto cb = pc.listener->callbacks();
  post_event([cb, shared = pc.ice_state, state] {
    shared->store(state);
    cb->on_ice_connection_change(state, cb->user_data);
  });
}

// Once both descriptions are in place the exchange is complete: earlier
// negotiation-needed events go stale, candidates are gathered and ICE connects.
void complete_exchange(Pc& pc) {
  pc.settled_event_id = pc.last_event_id;
  auto cb = pc.listener->callbacks();
  for (size_t i = 0; i < pc.media.size(); ++i) {
    std::string candidate = fmt::format(
        "candidate:{} 1 udp 2122260223 127.0.0.1 {} typ host generation 0 ufrag {}", i + 1,
        40000 + pc.pc_id * 16 + i, pc.ufrag);
    std::string mid = std::to_string(i);
    post_event([cb, candidate, mid, i, ufrag = pc.ufrag] {
      cb->on_local_candidate(candidate.c_str(), mid.c_str(), static_cast<int32_t>(i),
                             ufrag.c_str(), cb->user_data);
    });
  }
  set_ice_state(pc, 1);
  set_ice_state(pc, 2);
  set_ice_state(pc, 3);
}

std::vector<std::string> media_of(const std::string& sdp) {
  std::vector<std::string> media;
  size_t pos = 0;
  while ((pos = sdp.find("m=", pos)) != std::string::npos) {
    if (pos == 0 || sdp[pos - 1] == '\n') {
      size_t end = sdp.find(' ', pos);
      media.push_back(sdp.substr(pos + 2, end - pos - 2));
    }
    pos += 2;
  }
  return media;
}

uint32_t set_description(mova_pc handle, const char* function, uint8_t type, const char* sdp,
                         bool local) {
  Pc* pc = enter(handle, function, fmt::format("{} {}", type, sdp ? std::strlen(sdp) : 0));
  if (auto v = scripted(function)) return static_cast<uint32_t>(*v);
  if (!pc) return 1;
  uint32_t invalid = local ? 4 : 3;
  if (!sdp || std::strncmp(sdp, "v=0", 3) != 0 || (type != kSdpOffer && type != kSdpAnswer))
    return invalid;
  if (local) {
    pc->local_sdp = sdp;
    pc->local_type = type;
  } else {
    pc->remote_sdp = sdp;
    pc->remote_type = type;
    if (!pc->publication && type == kSdpOffer) pc->media = media_of(pc->remote_sdp);
  }
  if (type == kSdpAnswer && pc->local_type >= 0 && pc->remote_type >= 0) complete_exchange(*pc);
  return 0;
}

uint32_t simple(mova_pc handle, const char* function, void (*change)(Pc&)) {
  Pc* pc = enter(handle, function);
  if (auto v = scripted(function)) return static_cast<uint32_t>(*v);
  if (!pc) return 1;
  change(*pc);
  return 0;
}

uint32_t attach(mova_pc handle, const char* function, void* object, bool Pc::*flag) {
  Pc* pc = enter(handle, function);
  if (auto v = scripted(function)) return static_cast<uint32_t>(*v);
  if (!pc) return 1;
  if (!valid_object(object)) return 5;
  // The engine keeps a reference only for as long as it needs one here.
  auto* counted = static_cast<velto::RefCountInterface*>(object);
  counted->AddRef();
  if (flag) pc->*flag = true;
  else ++pc->renders;
  counted->Release();
  need_negotiation(*pc);
  return 0;
}

mova_str text_result(const char* function, std::string modelled) {
  if (auto t = scripted_text(function)) return new_string(std::move(*t));
  if (auto v = scripted(function); v && *v == 0) return nullptr;
  return new_string(std::move(modelled));
}

}  // namespace

extern "C" {

mova_listener new_peer_connection_listener(mova_on_negotiation_needed on_negotiation_needed,
                                           mova_on_ice_connection_change on_ice_connection_change,
                                           mova_on_local_candidate on_local_candidate,
                                           mova_on_media_source_ended on_media_source_ended,
                                           mova_on_release on_release, void* user_data) {
  log_call("new_peer_connection_listener");
  if (auto v = scripted("new_peer_connection_listener"); v && *v == 0) return nullptr;
  if (!on_negotiation_needed || !on_ice_connection_change || !on_local_candidate ||
      !on_media_source_ended || !on_release)
    return nullptr;
  auto* l = new Listener({on_negotiation_needed, on_ice_connection_change, on_local_candidate,
                          on_media_source_ended, on_release, user_data});
  l->AddRef();  // the caller's reference
  return static_cast<velto::RefCountInterface*>(l);
}

mova_pc create_peer_connection(mova_ctx ctx, mova_listener listener, uint8_t kind_flag,
                               uint32_t kind_code, uint8_t session_flag, uint8_t screen_flag,
                               const char* first_text, uint32_t first_len,
                               const char* second_text, uint32_t second_len, uint32_t pc_id) {
  std::string first(first_text ? first_text : "", first_text ? first_len : 0);
  std::string second(second_text ? second_text : "", second_text ? second_len : 0);
  log_call(fmt::format("create_peer_connection {} {} {} {} '{}' '{}' {}", kind_flag, kind_code,
                       session_flag, screen_flag, first, second, pc_id));
  if (!is_live(ctx, MOVA_TEST_CONTEXT)) {
    record_fault("create_peer_connection: context handle not live");
    return nullptr;
  }
  check_thread(ctx, "create_peer_connection");
  scripted_delay("create_peer_connection");
  if (auto v = scripted("create_peer_connection"); v && *v == 0) return nullptr;
  if (!is_live(listener, MOVA_TEST_LISTENER)) return nullptr;
  auto* pc = new Pc;
  pc->context = static_cast<Context*>(ctx);
  pc->listener = static_cast<Listener*>(static_cast<velto::RefCountInterface*>(listener));
  pc->listener->AddRef();
  pc->pc_id = pc_id;
  pc->screen = screen_flag != 0;
  if (kind_flag == 0 && kind_code == 3) pc->media = {"video"};
  else if (kind_flag == 1 && kind_code == 0) pc->media = {"audio"};
  else if (kind_flag == 1 && kind_code == 1) pc->media = {"video", "audio"};
  else pc->media = {"audio", "video"};
  pc->publication = kind_flag != 0 || kind_code != 0;
  pc->ufrag = fmt::format("mv{:04x}", pc_id & 0xffff);
  pc->context->connections.fetch_add(1);
  register_handle(pc, MOVA_TEST_PC);
  register_pc_id(pc_id, pc->listener->callbacks());
  return pc;
}

void destroy_pc(mova_pc handle) {
  log_call("destroy_pc");
  if (!is_live(handle, MOVA_TEST_PC)) {
    record_fault("destroy_pc: peer connection handle not live");
    return;
  }
  check_thread(handle, "destroy_pc");
  release_handle(handle, MOVA_TEST_PC, "destroy_pc");
  auto* pc = static_cast<Pc*>(handle);
  unregister_pc_id(pc->pc_id);
  if (!is_live(pc->context, MOVA_TEST_CONTEXT))
    record_fault("destroy_pc: the context was destroyed first");
  else
    pc->context->connections.fetch_sub(1);
  forget_thread(pc);
  pc->listener->Release();
  delete pc;
}

uint32_t restart_ice(mova_pc pc) {
  return simple(pc, "restart_ice", [](Pc& p) {
    p.ufrag += "r";
    need_negotiation(p);
  });
}
uint32_t open_microphone(mova_pc pc) {
  return simple(pc, "open_microphone", [](Pc& p) {
    if (!p.microphone_open) need_negotiation(p);
    p.microphone_open = true;
  });
}
uint32_t close_microphone(mova_pc pc) {
  return simple(pc, "close_microphone", [](Pc& p) { p.microphone_open = false; });
}
uint32_t remove_video_source(mova_pc pc) {
  return simple(pc, "remove_video_source", [](Pc& p) { p.video_source = false; });
}
uint32_t remove_desktop_source(mova_pc pc) {
  return simple(pc, "remove_desktop_source", [](Pc& p) { p.desktop_source = false; });
}
uint32_t remove_audio_source(mova_pc pc) {
  return simple(pc, "remove_audio_source", [](Pc& p) { p.audio_source = false; });
}
uint32_t add_video_source(mova_pc pc, void* source) {
  return attach(pc, "add_video_source", source, &Pc::video_source);
}
uint32_t add_desktop_source(mova_pc pc, void* source) {
  return attach(pc, "add_desktop_source", source, &Pc::desktop_source);
}
uint32_t add_audio_source(mova_pc pc, void* source) {
  return attach(pc, "add_audio_source", source, &Pc::audio_source);
}
uint32_t add_video_render(mova_pc pc, void* render) {
  return attach(pc, "add_video_render", render, nullptr);
}

uint32_t set_local_description(mova_pc pc, uint8_t sdp_type, const char* sdp) {
  return set_description(pc, "set_local_description", sdp_type, sdp, true);
}
uint32_t set_remote_description(mova_pc pc, uint8_t sdp_type, const char* sdp) {
  return set_description(pc, "set_remote_description", sdp_type, sdp, false);
}

uint32_t set_volume(mova_pc handle, double volume) {
  Pc* pc = enter(handle, "set_volume", fmt::format("{}", volume));
  if (auto v = scripted("set_volume")) return static_cast<uint32_t>(*v);
  if (!pc) return 1;
  if (!(volume >= 0.0 && volume <= 10.0)) return 5;
  pc->volume = volume;
  return 0;
}

uint32_t set_video_codec_layers(mova_pc handle, int32_t low, int32_t mid, int32_t high) {
  Pc* pc = enter(handle, "set_video_codec_layers", fmt::format("{} {} {}", low, mid, high));
  if (auto v = scripted("set_video_codec_layers")) return static_cast<uint32_t>(*v);
  if (!pc) return 1;
  for (int32_t l : {low, mid, high})
    if (l < -1 || l > 1) return 5;
  pc->layers[0] = low;
  pc->layers[1] = mid;
  pc->layers[2] = high;
  return 0;
}

uint32_t VideoMindex(mova_pc handle, int32_t* out) {
  Pc* pc = enter(handle, "VideoMindex");
  if (auto v = scripted("VideoMindex")) return static_cast<uint32_t>(*v);
  if (!pc) return 1;
  if (!out) return 5;
  for (size_t i = 0; i < pc->media.size(); ++i) {
    if (pc->media[i] == "video") {
      *out = static_cast<int32_t>(i);
      return 0;
    }
  }
  return 2;
}

int32_t IsSVC(mova_pc handle) {
  enter(handle, "IsSVC");
  if (auto v = scripted("IsSVC")) return static_cast<int32_t>(*v);
  return 0;
}

int32_t microphone_is_opened(mova_pc handle) {
  Pc* pc = enter(handle, "microphone_is_opened");
  if (auto v = scripted("microphone_is_opened")) return static_cast<int32_t>(*v);
  return pc && pc->microphone_open ? 1 : 0;
}

int32_t negotiation_needed(mova_pc handle, uint32_t event_id) {
  Pc* pc = enter(handle, "negotiation_needed", std::to_string(event_id));
  if (auto v = scripted("negotiation_needed")) return static_cast<int32_t>(*v);
  if (!pc) return 0;
  return event_id == pc->last_event_id && event_id > pc->settled_event_id ? 1 : 0;
}

uint32_t ice_connection_state(mova_pc handle) {
  Pc* pc = enter(handle, "ice_connection_state");
  if (auto v = scripted("ice_connection_state")) return static_cast<uint32_t>(*v);
  return pc ? pc->ice_state->load() : 6;
}

const char* VideoSVCMode(mova_pc handle) {
  enter(handle, "VideoSVCMode");
  // The library keeps the text; one per process is enough for the model.
  static thread_local std::string kept;
  if (auto t = scripted_text("VideoSVCMode")) {
    kept = std::move(*t);
    return kept.c_str();
  }
  return nullptr;
}

mova_str get_stats(mova_pc handle) {
  Pc* pc = enter(handle, "get_stats");
  return text_result("get_stats", pc ? make_stats(*pc) : "[]");
}

mova_str create_offer(mova_pc handle, uint8_t flag) {
  Pc* pc = enter(handle, "create_offer", std::to_string(flag));
  return text_result("create_offer", pc ? make_sdp(*pc, true) : "");
}

mova_str create_answer(mova_pc handle) {
  Pc* pc = enter(handle, "create_answer");
  if (auto t = scripted_text("create_answer")) return new_string(std::move(*t));
  if (auto v = scripted("create_answer"); v && *v == 0) return nullptr;
  if (!pc || pc->remote_type != kSdpOffer) return nullptr;  // nothing to answer
  return new_string(make_sdp(*pc, false));
}

}  // extern "C"
