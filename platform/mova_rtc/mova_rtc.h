// C interface of the real-time-media library mova_rtc, as the core library
// imports it. Every handle is an opaque pointer owned by the library; a null
// handle from a creating function means failure. A status is 0 on success;
// a BOOL is nonzero on success.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Each handle type is a plain void pointer, so these typedefs give no compile-time check against
// passing, say, a connection where a context is expected.
typedef void* mova_ctx;
typedef void* mova_pc;
typedef void* mova_listener;
typedef void* mova_str;

// Passing event_id back to negotiation_needed tells whether this event is still current: in the
// model a newer event, a pending offer or a completed exchange makes it stale.
typedef void (*mova_on_negotiation_needed)(uint32_t event_id, void* user_data);
// In the model, 1 is checking and 2 is connected. A test may deliver any value.
typedef void (*mova_on_ice_connection_change)(uint32_t state, void* user_data);
// m_line_index is the media line's position and sdp_mid its mid. The model's texts live only for
// the duration of the callback.
typedef void (*mova_on_local_candidate)(const char* sdp_candidate, const char* sdp_mid,
                                        int32_t m_line_index, const char* user_name_fragment,
                                        void* user_data);
typedef void (*mova_on_media_source_ended)(void* user_data);
typedef void (*mova_on_release)(void* user_data);

mova_ctx new_pc_context(uint8_t first_flag, uint8_t second_value, const char* text,
                        uint32_t text_len, void* reserved, uint32_t reserved_len);
void destroy_context(mova_ctx ctx);

// In the model, kind_flag and kind_code both 0 make a receiving connection, otherwise a
// publication. session_flag nonzero asks for SVC video. pc_id keys test scripts and is not checked
// for uniqueness.
mova_pc create_peer_connection(mova_ctx ctx, mova_listener listener, uint8_t kind_flag,
                               uint32_t kind_code, uint8_t session_flag, uint8_t screen_flag,
                               const char* first_text, uint32_t first_len,
                               const char* second_text, uint32_t second_len, uint32_t pc_id);
// In the model, the context must still be live; destroying it first is recorded as a fault.
// Sources, renderers and the listener reference are let go.
void destroy_pc(mova_pc pc);

// All five callbacks are required. The handle holds the caller's reference, and each connection
// created with it takes one more.
mova_listener new_peer_connection_listener(mova_on_negotiation_needed on_negotiation_needed,
                                           mova_on_ice_connection_change on_ice_connection_change,
                                           mova_on_local_candidate on_local_candidate,
                                           mova_on_media_source_ended on_media_source_ended,
                                           mova_on_release on_release, void* user_data);

// Reference counting of media objects and listener handles, safe from any thread.
void add_ref_count(void* object);
void release_ref_count(void* object);

const char* c_str(mova_str str);
void destroy_str(mova_str str);

// Log shipping. Levels: 0 off, 1 error, 2 warn, 3 info, 4 debug.
int32_t qlog_set_user_id(const char* user_id);
int32_t qlog_set_max_console_log_level(uint32_t level);
int32_t qlog_write_to_kesto(uint32_t level, uint32_t line, const char* text, uint32_t text_len);

// In the model, this creates new ICE credentials and raises a negotiation-needed event; a new
// exchange then carries them.
uint32_t restart_ice(mova_pc pc);
uint32_t open_microphone(mova_pc pc);
uint32_t close_microphone(mova_pc pc);
uint32_t remove_video_source(mova_pc pc);
uint32_t remove_desktop_source(mova_pc pc);
uint32_t remove_audio_source(mova_pc pc);
// The model replaces the slot's current source and raises no negotiation event. A null source
// returns 5.
uint32_t add_video_source(mova_pc pc, void* source);
uint32_t add_desktop_source(mova_pc pc, void* source);
uint32_t add_audio_source(mova_pc pc, void* source);
// Adding a renderer that is already attached succeeds and changes nothing.
uint32_t add_video_render(mova_pc pc, void* render);
// sdp_type 0 is an offer and 2 an answer, anything else returns 5. In the model, 1 means a dead
// handle, 2 an offer or answer that does not fit the signalling state, and 3 (remote) or 4 (local)
// a text that is not SDP or an answer whose mids differ from the offer.
uint32_t set_local_description(mova_pc pc, uint8_t sdp_type, const char* sdp);
uint32_t set_remote_description(mova_pc pc, uint8_t sdp_type, const char* sdp);
// The model accepts 0 to 10 inclusive and returns 5 otherwise, including for NaN.
uint32_t set_volume(mova_pc pc, double volume);
// Each value is -1 to keep that layer's flag, or 0 or 1 to set it. Any other value returns 5 and
// changes nothing.
uint32_t set_video_codec_layers(mova_pc pc, int32_t low, int32_t mid, int32_t high);
// This writes the index of the first video media line and returns 2 when there is none; a null out
// returns 5.
uint32_t VideoMindex(mova_pc pc, int32_t* out);
int32_t IsSVC(mova_pc pc);
int32_t microphone_is_opened(mova_pc pc);
int32_t negotiation_needed(mova_pc pc, uint32_t event_id);
// The model returns 6 for a dead handle.
uint32_t ice_connection_state(mova_pc pc);
// The connection owns the text, and its next call may overwrite it. Null when SVC is off.
const char* VideoSVCMode(mova_pc pc);
mova_str get_stats(mova_pc pc);
// In the model, create_offer gives null while a remote offer is pending, and create_answer gives
// null unless one is.
mova_str create_offer(mova_pc pc, uint8_t flag);
mova_str create_answer(mova_pc pc);

uint32_t set_audio_dump_dir(mova_ctx ctx, const char* dir, uint32_t dir_len);
uint32_t start_audio_dump(mova_ctx ctx);
uint32_t pause_audio_dump(mova_ctx ctx);
uint32_t resume_audio_dump(mova_ctx ctx);
uint32_t stop_audio_dump(mova_ctx ctx);

int32_t speaker_volume_percent(mova_ctx ctx, float* out);
int32_t microphone_volume_percent(mova_ctx ctx, float* out);
int32_t set_speaker_volume_percent(mova_ctx ctx, float percent);
int32_t set_microphone_volume_percent(mova_ctx ctx, float percent);
int32_t speaker_volume(mova_ctx ctx, uint32_t* out);
int32_t speaker_min_volume(mova_ctx ctx, uint32_t* out);
int32_t speaker_max_volume(mova_ctx ctx, uint32_t* out);
int32_t microphone_volume(mova_ctx ctx, uint32_t* out);
int32_t microphone_min_volume(mova_ctx ctx, uint32_t* out);
int32_t microphone_max_volume(mova_ctx ctx, uint32_t* out);
int32_t set_speaker_volume(mova_ctx ctx, uint32_t volume);
int32_t set_microphone_volume(mova_ctx ctx, uint32_t volume);
int32_t select_default_speaker(mova_ctx ctx);
int32_t select_default_communication_speaker(mova_ctx ctx);
int32_t select_default_microphone(mova_ctx ctx);
int32_t select_default_communication_microphone(mova_ctx ctx);
int32_t select_speaker(mova_ctx ctx, const char* device_id);
int32_t select_microphone(mova_ctx ctx, const char* device_id);
int32_t speaker_is_enabled(mova_ctx ctx, int32_t* out);
int32_t enable_speaker(mova_ctx ctx, uint8_t enable);
int32_t select_microphone_file(mova_ctx ctx, const char* path, uint8_t flag);

#ifdef __cplusplus
}
#endif
