/* The flat C interface of the core conferencing library.
 *
 * Every record below has a fixed layout (64-bit, little-endian, natural
 * alignment) shared with callers built separately; the static assertions at
 * the end hold it in place. Enumerations are fixed-width integer types with
 * named constants, since a C enum is an int.
 *
 * Threads: every callback of both delegate records runs on a worker thread of
 * the library's runtime. The synchronous calls (the device, speaker and
 * audio-dump calls, orvo_sdk_release) and orvo_sdk_cleanup are meant for
 * threads outside it. */
#ifndef ORVO_CLIENT_BINDING_H
#define ORVO_CLIENT_BINDING_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#define ORVO_SDK_NOEXCEPT noexcept
#else
#define ORVO_SDK_NOEXCEPT
#endif

#if defined(ORVO_CLIENT_BINDING_BUILD) && defined(__GNUC__)
#define ORVO_SDK_API __attribute__((visibility("default")))
#else
#define ORVO_SDK_API
#endif

/* Result of every export that has one; also the code of on_joined, on_result
 * and on_terminate. */
typedef uint32_t ErrorCodeRs;
enum {
  ErrorCodeRs_Ok = 0,
  ErrorCodeRs_AlreadyInitialized = 1,
  ErrorCodeRs_ChangedEnv = 2,
  ErrorCodeRs_Uninitialized = 3,
  ErrorCodeRs_FailedToInitializeLog = 4,
  ErrorCodeRs_StringIsNull = 5,
  ErrorCodeRs_InvalidUTF8Str = 6,
  ErrorCodeRs_InvalidParameter = 7,
  ErrorCodeRs_InvalidConference = 8,
  ErrorCodeRs_NotJoined = 9,
  ErrorCodeRs_NotFindUser = 10,
  ErrorCodeRs_MeetingIsClosed = 11,
  ErrorCodeRs_UnpermittedOperation = 12,
  ErrorCodeRs_PeerConnectionNotFound = 13,
  ErrorCodeRs_CancelledOperation = 14,
  ErrorCodeRs_ConnectFailed = 15,
  ErrorCodeRs_NetworkError = 16,
  ErrorCodeRs_RequestTimeout = 17,
  ErrorCodeRs_UnknownProtocol = 18,
  ErrorCodeRs_CreatePcFailed = 19,
  ErrorCodeRs_InvalidSdp = 20,
  ErrorCodeRs_WebrtcInnerError = 21,
  ErrorCodeRs_ServerInvalidSignalMessage = 22,
  ErrorCodeRs_ServerNoSuchRoom = 23,
  ErrorCodeRs_ServerAlreadyJoinedRoom = 24,
  ErrorCodeRs_ServerCannotSubscribeNotExistPublisher = 25,
  ErrorCodeRs_ServerExpiredUserToken = 26,
  ErrorCodeRs_ServerNoSuchSession = 27,
  ErrorCodeRs_ServerNotAllowed = 28,
  ErrorCodeRs_ServerRoomIsFullOfPublishers = 29,
  ErrorCodeRs_ServerRoomIsFullOfUsers = 30,
  ErrorCodeRs_ServerInvalidUserToken = 31,
  ErrorCodeRs_ServerInvalidUserId = 32,
  ErrorCodeRs_ServerNoSuchPublisherSession = 33,
  ErrorCodeRs_ServerNoSuchUser = 34,
  ErrorCodeRs_ServerRoomNotOpened = 35,
  ErrorCodeRs_ServerUnhandledException = 36,
  ErrorCodeRs_ServerFailedToAllocateRtcResourceForPublishing = 37,
  ErrorCodeRs_ServerFailedToConnectRtcResource = 38,
  ErrorCodeRs_ServerCheckWebRtcPeerConnectionState = 39,
  ErrorCodeRs_Unknown = 40
};

/* The operation that on_result reports. */
typedef uint32_t OrvoOperation;
enum {
  OrvoOperation_OpenMic = 0,
  OrvoOperation_CloseMic = 1,
  OrvoOperation_OpenMyScreen = 2,
  OrvoOperation_CloseMyScreen = 3,
  OrvoOperation_ShowScreen = 4,
  OrvoOperation_HideScreen = 5,
  OrvoOperation_PauseScreen = 6,
  OrvoOperation_ResumeScreen = 7,
  OrvoOperation_Leave = 8
};

/* A participant's camera or shared screen. Callbacks get it as one byte;
 * OrvoUserSummarizer widens it to 32 bits. */
typedef uint8_t OrvoSdkRemoteDeviceState;
enum {
  OrvoSdkRemoteDeviceState_Off = 0,
  OrvoSdkRemoteDeviceState_RemotePaused = 1,
  OrvoSdkRemoteDeviceState_On = 2,
  OrvoSdkRemoteDeviceState_Connecting = 3,
  OrvoSdkRemoteDeviceState_Disconnected = 4,
  OrvoSdkRemoteDeviceState_Receiving = 5,
  OrvoSdkRemoteDeviceState_Paused = 6
};

/* The own camera, microphone or screen. */
typedef uint8_t OrvoSdkMediaConnectState;
enum {
  OrvoSdkMediaConnectState_Closed = 0,
  OrvoSdkMediaConnectState_Connecting = 1,
  OrvoSdkMediaConnectState_Disconnected = 2,
  OrvoSdkMediaConnectState_Connected = 3,
  OrvoSdkMediaConnectState_Paused = 4
};

/* UTF-8 text lent for one callback; no terminating NUL. */
typedef struct OrvoSdkStringView {
  const char* data;
  uint32_t len;
} OrvoSdkStringView;

typedef struct OrvoSdkRectangle {
  uint32_t left;
  uint32_t top;
  uint32_t width;
  uint32_t height;
} OrvoSdkRectangle;

/* One participant of on_joined and on_recovered; valid during the call. */
typedef struct OrvoUserSummarizer {
  OrvoSdkStringView id;
  OrvoSdkStringView name;
  uint32_t normal_layers;
  uint32_t screen_layers;
  uint32_t video_state;  /* OrvoSdkRemoteDeviceState */
  bool has_audio;
  uint32_t screen_state; /* OrvoSdkRemoteDeviceState */
  bool screen_has_audio;
  bool has_rect;         /* rect is all zeros without one */
  OrvoSdkRectangle rect;
} OrvoUserSummarizer;

/* One joined conference; the caller gives it back with orvo_sdk_release. */
typedef struct OrvoConference OrvoConference;

/* Completion record of the conference calls; start from
 * orvo_sdk_default_callback. Each add_ref is matched by one release. */
typedef struct OrvoCallbackDelegate {
  void (*on_joined)(OrvoConference* conference, const OrvoUserSummarizer* users, uint32_t count,
                    ErrorCodeRs code, void* user_data);
  void (*on_result)(OrvoOperation operation, ErrorCodeRs code, void* user_data);
  void (*add_ref)(void* user_data);
  void (*release)(void* user_data);
  void* user_data;
} OrvoCallbackDelegate;

/* Conference events; start from orvo_sdk_default_listener. Statistics come
 * as rtt_in_ms, jitter (ms), byte rate (bytes/s), packets_lost,
 * fraction_lost (0 to 1). */
typedef struct OrvoListenerDelegate {
  void (*on_terminate)(ErrorCodeRs code, void* user_data);
  void (*on_recovered)(const OrvoUserSummarizer* users, uint32_t count, void* user_data);
  void (*on_user_joined)(const OrvoSdkStringView* id, const OrvoSdkStringView* name,
                         void* user_data);
  void (*on_user_left)(const OrvoSdkStringView* id, void* user_data);
  void (*on_peer_normal_state_updated)(const OrvoSdkStringView* id, OrvoSdkRemoteDeviceState video,
                                       uint32_t layers, void* user_data);
  void (*on_peer_audio_state_updated)(const OrvoSdkStringView* id, bool has_audio,
                                      void* user_data);
  void (*on_peer_screen_state_updated)(const OrvoSdkStringView* id, OrvoSdkRemoteDeviceState video,
                                       bool has_audio, uint32_t layers,
                                       const OrvoSdkRectangle* rect, void* user_data);
  void (*on_my_camera_update)(OrvoSdkMediaConnectState state, void* user_data);
  void (*on_my_microphone_update)(OrvoSdkMediaConnectState state, void* user_data);
  void (*on_my_screen_update)(OrvoSdkMediaConnectState state, void* user_data);
  void (*on_talking_state)(const OrvoSdkStringView* id, bool talking, void* user_data);
  void (*on_my_talking_state)(bool talking, void* user_data);
  void (*on_my_mic_stats)(uint64_t rtt_in_ms, double jitter, double byte_rate,
                          uint64_t packets_lost, double fraction_lost, void* user_data);
  void (*on_my_camera_stats)(uint64_t rtt_in_ms, double jitter, double byte_rate,
                             uint64_t packets_lost, double fraction_lost, uint32_t width,
                             uint32_t height, uint32_t fps, const OrvoSdkStringView* reason,
                             void* user_data);
  void (*on_my_screen_stats)(uint64_t rtt_in_ms, double jitter, double byte_rate,
                             uint64_t packets_lost, double fraction_lost, uint32_t width,
                             uint32_t height, uint32_t fps, const OrvoSdkStringView* reason,
                             void* user_data);
  void (*on_peer_screen_stats)(const OrvoSdkStringView* id, uint64_t rtt_in_ms, double jitter,
                               double byte_rate, uint64_t packets_lost, double fraction_lost,
                               uint32_t width, uint32_t height, uint32_t fps, void* user_data);
  void (*on_peer_camera_stats)(const OrvoSdkStringView* id, uint64_t rtt_in_ms, double jitter,
                               double byte_rate, uint64_t packets_lost, double fraction_lost,
                               uint32_t width, uint32_t height, uint32_t fps, void* user_data);
  void (*on_global_audio_stats)(uint64_t rtt_in_ms, double jitter, double byte_rate,
                                uint64_t packets_lost, double fraction_lost, void* user_data);
  void (*add_ref)(void* user_data);
  void (*release)(void* user_data);
  void* user_data;
} OrvoListenerDelegate;

/* Text allocated by the library; given back to orvo_sdk_free_string_wrap. */
typedef struct StringWrap {
  uint8_t* data;
  uint64_t len;
  uint64_t cap;
} StringWrap;

/* The four required texts of a join, NUL-terminated UTF-8, read during the
 * call only. */
typedef struct OrvoSdkJoinParam {
  const char* display_name;
  const char* client_id;
  const char* user_token;
  const char* room_token;
} OrvoSdkJoinParam;

/* Records. */
ORVO_SDK_API OrvoCallbackDelegate orvo_sdk_default_callback(void) ORVO_SDK_NOEXCEPT;
ORVO_SDK_API OrvoListenerDelegate orvo_sdk_default_listener(void) ORVO_SDK_NOEXCEPT;
ORVO_SDK_API void orvo_sdk_free_string_wrap(StringWrap* wrap) ORVO_SDK_NOEXCEPT;

/* Library context. init counts: 0 the first time, 1 again with the same
 * environment, 2 with another one (nothing changes); 5 or 6 for a null or
 * non-UTF-8 text. Only the first init of the process sets the log level
 * (0 Off to 5 Trace; larger counts as 5). Every cleanup matches one
 * successful init; the last one tears the library's context down, waiting up
 * to 2 s for its tasks. Call neither from inside a callback. */
ORVO_SDK_API ErrorCodeRs orvo_sdk_init(uint32_t environment, uint32_t log_level, bool flag,
                                       uint8_t value, const char* text) ORVO_SDK_NOEXCEPT;
ORVO_SDK_API void orvo_sdk_cleanup(void) ORVO_SDK_NOEXCEPT;

/* Conference. */
ORVO_SDK_API ErrorCodeRs orvo_sdk_join(const OrvoSdkJoinParam* param,
                                       const OrvoListenerDelegate* listener,
                                       const OrvoCallbackDelegate* callback) ORVO_SDK_NOEXCEPT;
ORVO_SDK_API ErrorCodeRs orvo_sdk_quit(OrvoConference* conference,
                                       const OrvoCallbackDelegate* callback) ORVO_SDK_NOEXCEPT;
ORVO_SDK_API ErrorCodeRs orvo_sdk_release(OrvoConference* conference) ORVO_SDK_NOEXCEPT;
ORVO_SDK_API ErrorCodeRs orvo_sdk_open_my_microphone(
    OrvoConference* conference, const OrvoCallbackDelegate* callback) ORVO_SDK_NOEXCEPT;
ORVO_SDK_API ErrorCodeRs orvo_sdk_close_my_microphone(
    OrvoConference* conference, const OrvoCallbackDelegate* callback) ORVO_SDK_NOEXCEPT;
ORVO_SDK_API ErrorCodeRs orvo_sdk_open_my_screen(
    OrvoConference* conference, void* video_source, void* audio_source,
    const OrvoCallbackDelegate* callback) ORVO_SDK_NOEXCEPT;
ORVO_SDK_API ErrorCodeRs orvo_sdk_close_my_screen(
    OrvoConference* conference, const OrvoCallbackDelegate* callback) ORVO_SDK_NOEXCEPT;
ORVO_SDK_API ErrorCodeRs orvo_sdk_show_screen(OrvoConference* conference, const char* user_id,
                                              void* renderer,
                                              const OrvoCallbackDelegate* callback)
    ORVO_SDK_NOEXCEPT;
ORVO_SDK_API ErrorCodeRs orvo_sdk_hide_screen(
    OrvoConference* conference, const OrvoCallbackDelegate* callback) ORVO_SDK_NOEXCEPT;
ORVO_SDK_API ErrorCodeRs orvo_sdk_control_screen(
    OrvoConference* conference, bool resume, const OrvoCallbackDelegate* callback)
    ORVO_SDK_NOEXCEPT;

/* Microphone, speaker and audio dump: synchronous, each one round trip to
 * the media library. 3 before init, then 7 for a null out pointer, 5 for a
 * null text, 21 when the library refuses; an out value is written only on
 * success. From inside a callback they answer 40 and do nothing. Device ids
 * and paths pass byte for byte; the dump folder must be UTF-8. */

/* Microphone. */
ORVO_SDK_API ErrorCodeRs orvo_sdk_microphone_volume_percent(float* out) ORVO_SDK_NOEXCEPT;
ORVO_SDK_API ErrorCodeRs orvo_sdk_set_microphone_volume_percent(float percent) ORVO_SDK_NOEXCEPT;
ORVO_SDK_API ErrorCodeRs orvo_sdk_microphone_volume(uint32_t* out) ORVO_SDK_NOEXCEPT;
ORVO_SDK_API ErrorCodeRs orvo_sdk_microphone_min_volume(uint32_t* out) ORVO_SDK_NOEXCEPT;
ORVO_SDK_API ErrorCodeRs orvo_sdk_microphone_max_volume(uint32_t* out) ORVO_SDK_NOEXCEPT;
ORVO_SDK_API ErrorCodeRs orvo_sdk_set_microphone_volume(uint32_t volume) ORVO_SDK_NOEXCEPT;
ORVO_SDK_API ErrorCodeRs orvo_sdk_select_default_microphone(void) ORVO_SDK_NOEXCEPT;
ORVO_SDK_API ErrorCodeRs orvo_sdk_select_default_communication_microphone(void)
    ORVO_SDK_NOEXCEPT;
ORVO_SDK_API ErrorCodeRs orvo_sdk_select_microphone(const char* device) ORVO_SDK_NOEXCEPT;
ORVO_SDK_API ErrorCodeRs orvo_sdk_select_microphone_file(const char* path,
                                                         bool flag) ORVO_SDK_NOEXCEPT;

/* Speaker. */
ORVO_SDK_API ErrorCodeRs orvo_sdk_speaker_volume_percent(float* out) ORVO_SDK_NOEXCEPT;
ORVO_SDK_API ErrorCodeRs orvo_sdk_set_speaker_volume_percent(float percent) ORVO_SDK_NOEXCEPT;
ORVO_SDK_API ErrorCodeRs orvo_sdk_speaker_volume(uint32_t* out) ORVO_SDK_NOEXCEPT;
ORVO_SDK_API ErrorCodeRs orvo_sdk_speaker_min_volume(uint32_t* out) ORVO_SDK_NOEXCEPT;
ORVO_SDK_API ErrorCodeRs orvo_sdk_speaker_max_volume(uint32_t* out) ORVO_SDK_NOEXCEPT;
ORVO_SDK_API ErrorCodeRs orvo_sdk_set_speaker_volume(uint32_t volume) ORVO_SDK_NOEXCEPT;
ORVO_SDK_API ErrorCodeRs orvo_sdk_select_default_speaker(void) ORVO_SDK_NOEXCEPT;
ORVO_SDK_API ErrorCodeRs orvo_sdk_select_default_communication_speaker(void) ORVO_SDK_NOEXCEPT;
ORVO_SDK_API ErrorCodeRs orvo_sdk_select_speaker(const char* device) ORVO_SDK_NOEXCEPT;
ORVO_SDK_API ErrorCodeRs orvo_sdk_speaker_is_enabled(bool* out) ORVO_SDK_NOEXCEPT;
ORVO_SDK_API ErrorCodeRs orvo_sdk_enable_speaker(bool enable) ORVO_SDK_NOEXCEPT;

/* Audio dump. */
ORVO_SDK_API ErrorCodeRs orvo_sdk_set_audio_dump_dir(const char* dir) ORVO_SDK_NOEXCEPT;
ORVO_SDK_API ErrorCodeRs orvo_sdk_start_audio_dump(void) ORVO_SDK_NOEXCEPT;
ORVO_SDK_API ErrorCodeRs orvo_sdk_pause_audio_dump(void) ORVO_SDK_NOEXCEPT;
ORVO_SDK_API ErrorCodeRs orvo_sdk_resume_audio_dump(void) ORVO_SDK_NOEXCEPT;
ORVO_SDK_API ErrorCodeRs orvo_sdk_stop_audio_dump(void) ORVO_SDK_NOEXCEPT;

/* The layout that separately built callers rely on. */
#ifdef __cplusplus
#define ORVO_SDK_LAYOUT(cond, what) static_assert(cond, what)
#else
#define ORVO_SDK_LAYOUT(cond, what) _Static_assert(cond, what)
#endif
ORVO_SDK_LAYOUT(sizeof(bool) == 1 && sizeof(void*) == 8, "64-bit target with 1-byte bool");
ORVO_SDK_LAYOUT(sizeof(ErrorCodeRs) == 4 && sizeof(OrvoOperation) == 4, "u32 codes");
ORVO_SDK_LAYOUT(sizeof(OrvoSdkRemoteDeviceState) == 1 && sizeof(OrvoSdkMediaConnectState) == 1,
                "8-bit states");

ORVO_SDK_LAYOUT(sizeof(OrvoSdkStringView) == 16, "OrvoSdkStringView size");
ORVO_SDK_LAYOUT(offsetof(OrvoSdkStringView, data) == 0, "OrvoSdkStringView.data");
ORVO_SDK_LAYOUT(offsetof(OrvoSdkStringView, len) == 8, "OrvoSdkStringView.len");

ORVO_SDK_LAYOUT(sizeof(OrvoSdkRectangle) == 16, "OrvoSdkRectangle size");
ORVO_SDK_LAYOUT(offsetof(OrvoSdkRectangle, left) == 0, "OrvoSdkRectangle.left");
ORVO_SDK_LAYOUT(offsetof(OrvoSdkRectangle, top) == 4, "OrvoSdkRectangle.top");
ORVO_SDK_LAYOUT(offsetof(OrvoSdkRectangle, width) == 8, "OrvoSdkRectangle.width");
ORVO_SDK_LAYOUT(offsetof(OrvoSdkRectangle, height) == 12, "OrvoSdkRectangle.height");

ORVO_SDK_LAYOUT(sizeof(OrvoUserSummarizer) == 72, "OrvoUserSummarizer size");
ORVO_SDK_LAYOUT(offsetof(OrvoUserSummarizer, id) == 0, "OrvoUserSummarizer.id");
ORVO_SDK_LAYOUT(offsetof(OrvoUserSummarizer, name) == 16, "OrvoUserSummarizer.name");
ORVO_SDK_LAYOUT(offsetof(OrvoUserSummarizer, normal_layers) == 32,
                "OrvoUserSummarizer.normal_layers");
ORVO_SDK_LAYOUT(offsetof(OrvoUserSummarizer, screen_layers) == 36,
                "OrvoUserSummarizer.screen_layers");
ORVO_SDK_LAYOUT(offsetof(OrvoUserSummarizer, video_state) == 40, "OrvoUserSummarizer.video_state");
ORVO_SDK_LAYOUT(offsetof(OrvoUserSummarizer, has_audio) == 44, "OrvoUserSummarizer.has_audio");
ORVO_SDK_LAYOUT(offsetof(OrvoUserSummarizer, screen_state) == 48,
                "OrvoUserSummarizer.screen_state");
ORVO_SDK_LAYOUT(offsetof(OrvoUserSummarizer, screen_has_audio) == 52,
                "OrvoUserSummarizer.screen_has_audio");
ORVO_SDK_LAYOUT(offsetof(OrvoUserSummarizer, has_rect) == 53, "OrvoUserSummarizer.has_rect");
ORVO_SDK_LAYOUT(offsetof(OrvoUserSummarizer, rect) == 56, "OrvoUserSummarizer.rect");

ORVO_SDK_LAYOUT(sizeof(OrvoCallbackDelegate) == 40, "OrvoCallbackDelegate size");
ORVO_SDK_LAYOUT(offsetof(OrvoCallbackDelegate, on_joined) == 0, "OrvoCallbackDelegate.on_joined");
ORVO_SDK_LAYOUT(offsetof(OrvoCallbackDelegate, on_result) == 8, "OrvoCallbackDelegate.on_result");
ORVO_SDK_LAYOUT(offsetof(OrvoCallbackDelegate, add_ref) == 16, "OrvoCallbackDelegate.add_ref");
ORVO_SDK_LAYOUT(offsetof(OrvoCallbackDelegate, release) == 24, "OrvoCallbackDelegate.release");
ORVO_SDK_LAYOUT(offsetof(OrvoCallbackDelegate, user_data) == 32,
                "OrvoCallbackDelegate.user_data");

#define ORVO_SDK_LISTENER_AT(field, offset) \
  ORVO_SDK_LAYOUT(offsetof(OrvoListenerDelegate, field) == offset, "OrvoListenerDelegate." #field)
ORVO_SDK_LAYOUT(sizeof(OrvoListenerDelegate) == 168, "OrvoListenerDelegate size");
ORVO_SDK_LISTENER_AT(on_terminate, 0);
ORVO_SDK_LISTENER_AT(on_recovered, 8);
ORVO_SDK_LISTENER_AT(on_user_joined, 16);
ORVO_SDK_LISTENER_AT(on_user_left, 24);
ORVO_SDK_LISTENER_AT(on_peer_normal_state_updated, 32);
ORVO_SDK_LISTENER_AT(on_peer_audio_state_updated, 40);
ORVO_SDK_LISTENER_AT(on_peer_screen_state_updated, 48);
ORVO_SDK_LISTENER_AT(on_my_camera_update, 56);
ORVO_SDK_LISTENER_AT(on_my_microphone_update, 64);
ORVO_SDK_LISTENER_AT(on_my_screen_update, 72);
ORVO_SDK_LISTENER_AT(on_talking_state, 80);
ORVO_SDK_LISTENER_AT(on_my_talking_state, 88);
ORVO_SDK_LISTENER_AT(on_my_mic_stats, 96);
ORVO_SDK_LISTENER_AT(on_my_camera_stats, 104);
ORVO_SDK_LISTENER_AT(on_my_screen_stats, 112);
ORVO_SDK_LISTENER_AT(on_peer_screen_stats, 120);
ORVO_SDK_LISTENER_AT(on_peer_camera_stats, 128);
ORVO_SDK_LISTENER_AT(on_global_audio_stats, 136);
ORVO_SDK_LISTENER_AT(add_ref, 144);
ORVO_SDK_LISTENER_AT(release, 152);
ORVO_SDK_LISTENER_AT(user_data, 160);
#undef ORVO_SDK_LISTENER_AT

ORVO_SDK_LAYOUT(sizeof(StringWrap) == 24, "StringWrap size");
ORVO_SDK_LAYOUT(offsetof(StringWrap, data) == 0, "StringWrap.data");
ORVO_SDK_LAYOUT(offsetof(StringWrap, len) == 8, "StringWrap.len");
ORVO_SDK_LAYOUT(offsetof(StringWrap, cap) == 16, "StringWrap.cap");

ORVO_SDK_LAYOUT(sizeof(OrvoSdkJoinParam) == 32, "OrvoSdkJoinParam size");
ORVO_SDK_LAYOUT(offsetof(OrvoSdkJoinParam, display_name) == 0, "OrvoSdkJoinParam.display_name");
ORVO_SDK_LAYOUT(offsetof(OrvoSdkJoinParam, client_id) == 8, "OrvoSdkJoinParam.client_id");
ORVO_SDK_LAYOUT(offsetof(OrvoSdkJoinParam, user_token) == 16, "OrvoSdkJoinParam.user_token");
ORVO_SDK_LAYOUT(offsetof(OrvoSdkJoinParam, room_token) == 24, "OrvoSdkJoinParam.room_token");
#undef ORVO_SDK_LAYOUT

#ifdef __cplusplus
}
#endif

#endif /* ORVO_CLIENT_BINDING_H */
