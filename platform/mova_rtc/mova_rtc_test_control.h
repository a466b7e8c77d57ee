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

// The next `times` calls of the named import return `value` instead of their
// modelled result: a status, a BOOL, an ICE state, or 0 for a null handle.
void mova_test_script(const char* function, int64_t value, uint32_t times);
// The next call of create_offer, create_answer, get_stats or VideoSVCMode
// hands out these bytes (not checked, may be invalid UTF-8).
void mova_test_script_text(const char* function, const char* bytes, uint32_t len);
// Makes the next calls of the named import sleep first, to widen races.
void mova_test_script_delay_ms(const char* function, uint32_t ms);

uint64_t mova_test_created(enum mova_test_kind kind);
uint64_t mova_test_released(enum mova_test_kind kind);
uint64_t mova_test_live(enum mova_test_kind kind);

// Misuse seen so far: a handle released twice or unknown, a call of one
// context or peer connection from a second thread. Written into `buf` as
// lines; returns the number of faults.
size_t mova_test_faults(char* buf, size_t cap);

// One line per import call, "name arg arg ...", in call order.
size_t mova_test_call_log(char* buf, size_t cap);
void mova_test_clear_call_log(void);

// Events delivered on the library's event thread to the listener of the
// connection created with this pc_id. Texts may be null.
void mova_test_emit_negotiation_needed(uint32_t pc_id, uint32_t event_id);
void mova_test_emit_ice_state(uint32_t pc_id, uint32_t state);
void mova_test_emit_candidate(uint32_t pc_id, const char* sdp_candidate, const char* sdp_mid,
                              int32_t m_line_index, const char* user_name_fragment);
void mova_test_emit_media_source_ended(uint32_t pc_id);
// Waits until the event thread has delivered everything queued so far.
void mova_test_flush_events(void);

// A reference-counted media object; the caller holds one reference.
void* mova_test_new_media_object(void);
int32_t mova_test_ref_count(void* object);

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
