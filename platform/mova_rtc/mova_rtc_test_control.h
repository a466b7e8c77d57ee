// Test control of the in-process mova_rtc model: scripts results and events,
// and reports how the library was used. Only tests include this header; the
// deliverables use mova_rtc.h alone.
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Kinds of handle the model counts.
enum mova_test_kind {
  MOVA_TEST_CONTEXT = 0,
  MOVA_TEST_PC = 1,
  MOVA_TEST_LISTENER = 2,
  MOVA_TEST_STRING = 3,
  MOVA_TEST_MEDIA = 4,
};

// Forgets scripts, records and counters (call between tests, after every
// handle of the previous test has been released).
void mova_test_reset(void);

// Scripts. A script is kept per import name and per connection: `pc_id` is the
// pc_id the connection was created with, 0 means every connection (and is the
// only form for the context's imports). A call takes its connection's own
// script first, then the one for every connection; each scripted value is
// used once, in the order given.
//
// The next `times` calls of the named import return `value` instead of their
// modelled result: a status, a BOOL, an ICE state, or 0 for a null result
// (a null handle, string or text; a refused listener registration through
// new_peer_connection_listener).
void mova_test_script_pc(uint32_t pc_id, const char* function, int64_t value, uint32_t times);
void mova_test_script(const char* function, int64_t value, uint32_t times);  // pc_id 0
// Queues one text that a call of create_offer, create_answer, get_stats or
// VideoSVCMode hands out in place of its own (not checked: may be invalid
// UTF-8, not SDP, not JSON). A queue of report texts per connection is a
// series of calls with that connection's pc_id.
void mova_test_script_pc_text(uint32_t pc_id, const char* function, const char* bytes,
                              uint32_t len);
void mova_test_script_text(const char* function, const char* bytes, uint32_t len);  // pc_id 0
// The next `times` successful calls of an import with an out parameter
// (VideoMindex, and the context's speaker_volume, speaker_is_enabled and the
// like with pc_id 0)
// write `value` there, e.g. a negative video m-line index.
void mova_test_script_out(uint32_t pc_id, const char* function, int64_t value, uint32_t times);
// Makes the next calls of the named import sleep first, to widen races.
void mova_test_script_delay_ms(const char* function, uint32_t ms);

// The test clock that statistics and frame timestamps read, in milliseconds.
// It runs with the steady clock until frozen; a frozen clock moves only by
// steps (a step on a running clock moves it ahead at once).
void mova_test_clock_freeze(void);
void mova_test_clock_step(uint64_t ms);
void mova_test_clock_resume(void);
uint64_t mova_test_clock_ms(void);

// Settings of one connection's model (pc_id 0: of every connection without
// settings of its own; a connection's first setting starts from those). They
// may be given before the connection exists.
// Every RTP stream's bytes and packets grow by these rates per second of the
// connection's age (0 keeps the kind's own: audio 4000 B/s and 50 packets/s,
// video 125000 B/s and 125 packets/s per encoding).
void mova_test_set_stats_rates(uint32_t pc_id, uint64_t bytes_per_second,
                               uint64_t packets_per_second);
// The share of packets lost: packetsLost of inbound and remote-inbound
// entries, fractionLost of remote-inbound ones.
void mova_test_set_loss(uint32_t pc_id, double fraction);
// The qualityLimitationReason of outbound video: "none", "cpu", "bandwidth",
// "other".
void mova_test_set_quality_limitation(uint32_t pc_id, const char* reason);
// Whether reports carry their optional members (default: yes).
void mova_test_set_optional_stats(uint32_t pc_id, int present);
// The rate at which a receiving video connection renders (default 30).
void mova_test_set_frame_rate(uint32_t pc_id, uint32_t fps);
// Holds ICE of the connection when an exchange completes: its candidates wait
// and its state stays until mova_test_drive_ice. Unheld, candidates come and
// ICE goes checking then connected at once.
void mova_test_hold_ice(uint32_t pc_id, int hold);
// Delivers an ICE state (any 32-bit value, in range or not) to the connection
// and its listener; moving to checking (1) first delivers the held
// candidates. Returns 1 for an unknown pc_id, else 0.
uint32_t mova_test_drive_ice(uint32_t pc_id, uint32_t state);
// 0 stable, 1 have-local-offer, 2 have-remote-offer; -1 for an unknown pc_id.
int32_t mova_test_signaling_state(uint32_t pc_id);

uint64_t mova_test_created(enum mova_test_kind kind);
uint64_t mova_test_released(enum mova_test_kind kind);
uint64_t mova_test_live(enum mova_test_kind kind);

// Misuse seen so far: a handle released twice or unknown, a call of one
// context or peer connection from a second thread. Written into `buf` as
// lines; returns the number of faults.
size_t mova_test_faults(char* buf, size_t cap);

// One line per import call, "name arg arg ...", in call order; the calls of
// a connection carry "pc=N" (its pc_id, "?" for a dead handle) first.
size_t mova_test_call_log(char* buf, size_t cap);
// The lines of one connection only.
size_t mova_test_pc_call_log(uint32_t pc_id, char* buf, size_t cap);
void mova_test_clear_call_log(void);
// When the connection's calls of import `function` were made, in call order:
// the steady clock (CLOCK_MONOTONIC) at each call's start, in nanoseconds.
// Writes up to `cap` of them into `out` and returns how many there are.
size_t mova_test_pc_call_times(uint32_t pc_id, const char* function, int64_t* out, size_t cap);

// Events delivered on the library's event thread to the listener of the
// connection created with this pc_id. Texts may be null.
void mova_test_emit_negotiation_needed(uint32_t pc_id, uint32_t event_id);
void mova_test_emit_ice_state(uint32_t pc_id, uint32_t state);
void mova_test_emit_candidate(uint32_t pc_id, const char* sdp_candidate, const char* sdp_mid,
                              int32_t m_line_index, const char* user_name_fragment);
void mova_test_emit_media_source_ended(uint32_t pc_id);
// Waits until the event thread has delivered everything queued so far.
void mova_test_flush_events(void);

// Media objects of the model's own, each handed out with one reference held
// by the caller (released with release_ref_count). The connections take any
// velto::RefCountInterface object as a source or renderer; these are for
// tests and C clients that have none of their own.
// A plain object, usable as any source.
void* mova_test_new_media_object(void);
// A velto::VideoRenderInterface that counts the frames it is shown.
void* mova_test_new_renderer(void);
// A velto::DesktopCapturerInterface whose frames the test pushes.
void* mova_test_new_desktop_source(void);
// The reference count of one of the objects above (0 for another pointer).
int32_t mova_test_ref_count(void* object);
// Frames shown to a model renderer: returns how many; writes the last one's
// size (-1 when it was not a readable I420 frame) and how many null frames
// (clears) it got. Any out pointer may be null.
uint64_t mova_test_renderer_frames(void* render, int32_t* width, int32_t* height,
                                   uint64_t* cleared);
// Pushes one I420 frame of that size from a model desktop source to its
// listener; returns 1 when a listener took it.
int32_t mova_test_push_desktop_frame(void* source, int32_t width, int32_t height);

// Log shipping as received: one line per record, "level line text".
size_t mova_test_kesto_log(char* buf, size_t cap);
uint32_t mova_test_console_level(void);
size_t mova_test_user_id(char* buf, size_t cap);

// A remote offer as a conference server makes it for a receiving client: an
// audio m-line and/or a video m-line (sendonly, mids "0", "1", ... in that
// order), ICE credentials, a fingerprint. Returns malloc'd text; free it with
// mova_test_free_text.
char* mova_test_make_remote_offer(int with_audio, int with_video);
// A remote answer to a local offer: every m-line answered with the same mid
// (recvonly for a sendonly or sendrecv line, sendonly for a recvonly one),
// ICE credentials, a fingerprint. Null when `offer` is not a description.
char* mova_test_make_remote_answer(const char* offer);
void mova_test_free_text(char* text);

#ifdef __cplusplus
}
#endif
