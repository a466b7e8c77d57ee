/* A C11 caller of the flat interface: it sees only the public header (and the
 * media-library model's test control, to script the library's answers),
 * loads the library with dlopen and looks every export up by name.
 * One subcommand per test, since the context and the counters are
 * per process. */
#define _POSIX_C_SOURCE 200809L

#include <dlfcn.h>
#include <math.h>
#include <pthread.h>
#include <stdarg.h>
#include <sys/wait.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include "mova_rtc.h"
#include "mova_rtc_test_control.h"
#include "orvo_client_binding.h"

/* The exports this client uses, with their C types. */
#define EXPORTS(X)                                                      \
  X(OrvoCallbackDelegate, default_callback, (void))                     \
  X(OrvoListenerDelegate, default_listener, (void))                     \
  X(void, free_string_wrap, (StringWrap*))                              \
  X(ErrorCodeRs, init, (uint32_t, uint32_t, bool, uint8_t, const char*)) \
  X(void, cleanup, (void))                                              \
  X(ErrorCodeRs, join,                                                  \
    (const OrvoSdkJoinParam*, const OrvoListenerDelegate*, const OrvoCallbackDelegate*)) \
  X(ErrorCodeRs, quit, (OrvoConference*, const OrvoCallbackDelegate*))   \
  X(ErrorCodeRs, release, (OrvoConference*))                            \
  X(ErrorCodeRs, open_my_microphone, (OrvoConference*, const OrvoCallbackDelegate*)) \
  X(ErrorCodeRs, close_my_microphone, (OrvoConference*, const OrvoCallbackDelegate*)) \
  X(ErrorCodeRs, open_my_screen,                                        \
    (OrvoConference*, void*, void*, const OrvoCallbackDelegate*))        \
  X(ErrorCodeRs, close_my_screen, (OrvoConference*, const OrvoCallbackDelegate*)) \
  X(ErrorCodeRs, show_screen,                                           \
    (OrvoConference*, const char*, void*, const OrvoCallbackDelegate*))  \
  X(ErrorCodeRs, hide_screen, (OrvoConference*, const OrvoCallbackDelegate*)) \
  X(ErrorCodeRs, control_screen, (OrvoConference*, bool, const OrvoCallbackDelegate*)) \
  X(ErrorCodeRs, microphone_volume_percent, (float*))                   \
  X(ErrorCodeRs, set_microphone_volume_percent, (float))                \
  X(ErrorCodeRs, microphone_volume, (uint32_t*))                        \
  X(ErrorCodeRs, microphone_min_volume, (uint32_t*))                    \
  X(ErrorCodeRs, microphone_max_volume, (uint32_t*))                    \
  X(ErrorCodeRs, set_microphone_volume, (uint32_t))                     \
  X(ErrorCodeRs, select_default_microphone, (void))                     \
  X(ErrorCodeRs, select_default_communication_microphone, (void))       \
  X(ErrorCodeRs, select_microphone, (const char*))                      \
  X(ErrorCodeRs, select_microphone_file, (const char*, bool))           \
  X(ErrorCodeRs, speaker_volume_percent, (float*))                      \
  X(ErrorCodeRs, set_speaker_volume_percent, (float))                   \
  X(ErrorCodeRs, speaker_volume, (uint32_t*))                           \
  X(ErrorCodeRs, speaker_min_volume, (uint32_t*))                       \
  X(ErrorCodeRs, speaker_max_volume, (uint32_t*))                       \
  X(ErrorCodeRs, set_speaker_volume, (uint32_t))                        \
  X(ErrorCodeRs, select_default_speaker, (void))                        \
  X(ErrorCodeRs, select_default_communication_speaker, (void))          \
  X(ErrorCodeRs, select_speaker, (const char*))                         \
  X(ErrorCodeRs, speaker_is_enabled, (bool*))                           \
  X(ErrorCodeRs, enable_speaker, (bool))                                \
  X(ErrorCodeRs, set_audio_dump_dir, (const char*))                     \
  X(ErrorCodeRs, start_audio_dump, (void))                              \
  X(ErrorCodeRs, pause_audio_dump, (void))                              \
  X(ErrorCodeRs, resume_audio_dump, (void))                             \
  X(ErrorCodeRs, stop_audio_dump, (void))

#define FIELD(ret, name, params) ret(*name) params;
static struct {
  EXPORTS(FIELD)
} sdk;

/* The types above are those of the header's prototypes (not evaluated, so
 * nothing is linked). */
#define SAME_TYPE(ret, name, params) \
  _Static_assert(_Generic(&orvo_sdk_##name, ret(*) params: 1, default: 0), #name);
EXPORTS(SAME_TYPE)

static int failures = 0;

#define CHECK(cond)                                                   \
  do {                                                                \
    if (!(cond)) {                                                    \
      fprintf(stdout, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond); \
      ++failures;                                                     \
    }                                                                 \
  } while (0)
#define CHECK_CODE(got, want)                                                       \
  do {                                                                              \
    ErrorCodeRs got_ = (got);                                                       \
    if (got_ != (ErrorCodeRs)(want)) {                                              \
      fprintf(stdout, "%s:%d: %s gave %u, not %u\n", __FILE__, __LINE__, #got, got_, \
              (unsigned)(want));                                                    \
      ++failures;                                                                   \
    }                                                                               \
  } while (0)

static void load(void) {
  void* lib = dlopen(ORVO_BINDING_PATH, RTLD_NOW | RTLD_LOCAL);
  if (!lib) {
    fprintf(stdout, "dlopen: %s\n", dlerror());
    exit(2);
  }
#define LOOKUP(ret, name, params)                                     \
  *(void**)(&sdk.name) = dlsym(lib, "orvo_sdk_" #name);               \
  if (!sdk.name) {                                                    \
    fprintf(stdout, "missing export orvo_sdk_%s\n", #name);           \
    exit(2);                                                          \
  }
  EXPORTS(LOOKUP)
}

/* Standard error goes to a file so that the library's records can be read
 * back; offsets mark where a case starts. */
static int captured = 0;
static void capture_log(void) {
  captured = 1;
  char path[] = "/tmp/orvo_c_client_XXXXXX";
  int fd = mkstemp(path);
  if (fd < 0 || dup2(fd, 2) < 0) exit(2);
  unlink(path);
  close(fd);
}

static long log_mark(void) { return lseek(2, 0, SEEK_END); }

/* The records written since `mark`, NUL-terminated; free it. */
static char* log_since(long mark) {
  long end = log_mark();
  size_t n = end > mark ? (size_t)(end - mark) : 0;
  char* text = calloc(n + 1, 1);
  if (n && pread(2, text, n, mark) != (ssize_t)n) exit(2);
  return text;
}

/* Records "[LEVEL] [target:line] message" in `text`. */
static int count_records(const char* text, const char* level, const char* target,
                         const char* message) {
  char head[160];
  snprintf(head, sizeof head, "[%s] [%s:", level, target);
  int n = 0;
  for (const char* line = text; *line;) {
    const char* end = strchr(line, '\n');
    size_t len = end ? (size_t)(end - line) : strlen(line);
    const char* at = strstr(line, head);
    if (at && at < line + len) {
      const char* close = strstr(at + strlen(head), "] ");
      size_t mlen = strlen(message);
      if (close && close + 2 + mlen == line + len && memcmp(close + 2, message, mlen) == 0) ++n;
    }
    line += len + (end ? 1 : 0);
  }
  return n;
}

static int log_has(long mark, const char* level, const char* target, const char* message) {
  char* text = log_since(mark);
  int n = count_records(text, level, target, message);
  free(text);
  return n;
}

/* The model's call log, NUL-terminated; free it. */
static char* calls(void) {
  size_t n = mova_test_call_log(NULL, 0);
  char* text = calloc(n + 1, 1);
  mova_test_call_log(text, n + 1);
  return text;
}

static int called(const char* line) {
  char* text = calls();
  char want[256];
  snprintf(want, sizeof want, "%s\n", line);
  int found = strncmp(text, want, strlen(want)) == 0;
  for (const char* p = text; !found && (p = strchr(p, '\n')) != NULL;) {
    ++p;
    found = strncmp(p, want, strlen(want)) == 0;
  }
  free(text);
  return found;
}

static int no_calls(void) {
  char* text = calls();
  int none = text[0] == '\0';
  free(text);
  return none;
}

static void init_ok(void) { CHECK_CODE(sdk.init(0, 5, true, 0, ""), 0); }

static const char* const kMic = "orvo_client_binding::context::mic";
static const char* const kSpeaker = "orvo_client_binding::context::speaker";
static const char* const kDump = "orvo_client_binding::context::audio_dump";

/* ---- subcommands ---- */

static void symbols(void) { /* load() found every name */ }

static void before_init(void) {
  /* Every call that needs the context answers 3 before its argument checks. */
  float f = 0;
  uint32_t u = 0;
  bool b = false;
  const ErrorCodeRs codes[] = {
      sdk.microphone_volume_percent(NULL),
      sdk.set_microphone_volume_percent(1.0f),
      sdk.microphone_volume(NULL),
      sdk.microphone_min_volume(&u),
      sdk.microphone_max_volume(NULL),
      sdk.set_microphone_volume(1),
      sdk.select_default_microphone(),
      sdk.select_default_communication_microphone(),
      sdk.select_microphone(NULL),
      sdk.select_microphone_file(NULL, true),
      sdk.speaker_volume_percent(&f),
      sdk.set_speaker_volume_percent(1.0f),
      sdk.speaker_volume(NULL),
      sdk.speaker_min_volume(NULL),
      sdk.speaker_max_volume(&u),
      sdk.set_speaker_volume(1),
      sdk.select_default_speaker(),
      sdk.select_default_communication_speaker(),
      sdk.select_speaker(NULL),
      sdk.speaker_is_enabled(&b),
      sdk.enable_speaker(true),
      sdk.set_audio_dump_dir(NULL),
      sdk.start_audio_dump(),
      sdk.pause_audio_dump(),
      sdk.resume_audio_dump(),
      sdk.stop_audio_dump(),
  };
  for (size_t i = 0; i < sizeof codes / sizeof codes[0]; ++i) CHECK_CODE(codes[i], 3);
  CHECK(no_calls());
  CHECK(f == 0 && u == 0 && !b);
  /* A cleanup without init does nothing; init then works. */
  sdk.cleanup();
  init_ok();
  sdk.cleanup();

  /* The default records: every function callable, user_data null. */
  OrvoCallbackDelegate cb = sdk.default_callback();
  CHECK(cb.on_joined && cb.on_result && cb.add_ref && cb.release && !cb.user_data);
  cb.add_ref(NULL);
  cb.on_result(OrvoOperation_Leave, 0, NULL);
  cb.on_joined(NULL, NULL, 0, 23, NULL);
  cb.release(NULL);
  OrvoListenerDelegate l = sdk.default_listener();
  void (*const* fns)(void) = (void (*const*)(void))&l;
  for (size_t i = 0; i < offsetof(OrvoListenerDelegate, user_data) / sizeof(void*); ++i)
    CHECK(fns[i] != NULL);
  CHECK(l.user_data == NULL);
  OrvoSdkStringView id = {"u", 1};
  l.on_user_joined(&id, &id, NULL);
  l.on_my_camera_stats(1, 2.0, 3.0, 4, 0.5, 5, 6, 7, &id, NULL);
  l.release(NULL);

  /* free_string_wrap: null record, null data, cap 0, an allocation, twice. */
  sdk.free_string_wrap(NULL);
  StringWrap w = {NULL, 5, 7};
  sdk.free_string_wrap(&w);
  CHECK(w.data == NULL && w.len == 5 && w.cap == 7);
  static uint8_t fixed[4];
  w = (StringWrap){fixed, 4, 0};
  sdk.free_string_wrap(&w);
  CHECK(w.data == NULL && w.len == 0 && w.cap == 0);
  w = (StringWrap){malloc(8), 3, 8}; /* freed by the library, or the leak check fails */
  sdk.free_string_wrap(&w);
  CHECK(w.data == NULL && w.len == 0 && w.cap == 0);
  sdk.free_string_wrap(&w);
}

static void init_counting(void) {
  uint32_t u;
  CHECK_CODE(sdk.init(0, 5, true, 0, ""), 0);
  CHECK_CODE(sdk.init(0, 5, true, 0, ""), 1);
  CHECK_CODE(sdk.init(2, 5, true, 0, ""), 2); /* count stays 2, environment 0 stays */
  CHECK_CODE(sdk.init(0, 5, true, 0, NULL), 5);
  CHECK_CODE(sdk.init(0, 5, true, 0, "\xff"), 6);
  CHECK_CODE(sdk.init(7, 5, true, 0, "\xc3"), 6); /* cut sequence */
  sdk.cleanup();
  CHECK_CODE(sdk.microphone_volume(&u), 0); /* one left */
  sdk.cleanup();
  CHECK_CODE(sdk.microphone_volume(&u), 3);
  sdk.cleanup(); /* unmatched: nothing */
  sdk.cleanup();
  /* Any environment is accepted; the library's context gets the values. */
  mova_test_clear_call_log();
  CHECK_CODE(sdk.init(4000000000u, 5, false, 7, "héllo"), 0);
  CHECK(called("new_pc_context 0 7 'héllo' null 0"));
  CHECK_CODE(sdk.init(4000000000u, 5, false, 7, ""), 1);
  sdk.cleanup();
  sdk.cleanup();
  CHECK_CODE(sdk.microphone_volume(&u), 3);
}

static void init_failure(void) {
  capture_log();
  uint32_t u;
  /* The first init sets the logger up even though it fails; a level above
   * Trace counts as Trace (the library's console level 4). */
  mova_test_script("new_pc_context", 0, 1);
  CHECK_CODE(sdk.init(0, 99, true, 0, ""), 21);
  CHECK(mova_test_console_level() == 4);
  CHECK_CODE(sdk.microphone_volume(&u), 3);
  /* A later init succeeds and keeps the first level. */
  CHECK_CODE(sdk.init(0, 1, true, 0, ""), 0);
  CHECK(mova_test_console_level() == 4);
  sdk.cleanup();
  CHECK(log_has(0, "INFO", "orvo_client_binding::context",
                "OrvoSDK has been exited and all tasks have been completed") == 1);
}

/* Two threads calling at once each get their own answers. */
static void* read_many(void* arg) {
  int* bad = arg;
  for (int i = 0; i < 50; ++i) {
    uint32_t u = 0;
    bool b = false;
    if (sdk.microphone_max_volume(&u) != 0 || u != 255) ++*bad;
    if (sdk.speaker_is_enabled(&b) != 0 || !b) ++*bad;
  }
  return NULL;
}

static void device_calls(void) {
  capture_log();
  init_ok();

  /* Reading calls that the library refuses (FALSE). */
  struct {
    const char* function;
    const char* target;
  } reads[] = {
      {"microphone_volume_percent", kMic}, {"microphone_volume", kMic},
      {"microphone_min_volume", kMic},     {"microphone_max_volume", kMic},
      {"speaker_volume_percent", kSpeaker}, {"speaker_volume", kSpeaker},
      {"speaker_min_volume", kSpeaker},     {"speaker_max_volume", kSpeaker},
      {"speaker_is_enabled", kSpeaker},
  };
  for (size_t i = 0; i < sizeof reads / sizeof reads[0]; ++i) {
    mova_test_script(reads[i].function, 0, 1);
    union {
      float f;
      uint32_t u;
      bool b;
      unsigned char bytes[4];
    } out, before;
    memset(&out, 0xAB, sizeof out);
    before = out;
    long mark = log_mark();
    ErrorCodeRs code;
    switch (i) {
      case 0: code = sdk.microphone_volume_percent(&out.f); break;
      case 1: code = sdk.microphone_volume(&out.u); break;
      case 2: code = sdk.microphone_min_volume(&out.u); break;
      case 3: code = sdk.microphone_max_volume(&out.u); break;
      case 4: code = sdk.speaker_volume_percent(&out.f); break;
      case 5: code = sdk.speaker_volume(&out.u); break;
      case 6: code = sdk.speaker_min_volume(&out.u); break;
      case 7: code = sdk.speaker_max_volume(&out.u); break;
      default: code = sdk.speaker_is_enabled(&out.b); break;
    }
    /* 21, the out value untouched, one Error record before the conversion's. */
    CHECK_CODE(code, 21);
    CHECK(memcmp(&out, &before, sizeof out) == 0);
    char* text = log_since(mark);
    if (count_records(text, "ERROR", reads[i].target, "Invalid internal state") != 1 ||
        count_records(text, "INFO", "orvo_client_binding::error",
                      "Convert WebrtcAsyncError Invalid internal state to ErrorCodeRs") != 1 ||
        strstr(text, "Invalid internal state") > strstr(text, "Convert")) {
      fprintf(stdout, "%s: records were:\n%s\n", reads[i].function, text);
      ++failures;
    }
    free(text);
  }

  pthread_t threads[2];
  int bad[2] = {0, 0};
  for (int i = 0; i < 2; ++i) pthread_create(&threads[i], NULL, read_many, &bad[i]);
  for (int i = 0; i < 2; ++i) pthread_join(threads[i], NULL);
  CHECK(bad[0] == 0 && bad[1] == 0);

  /* Values as the library writes them; an int 2 for "enabled" reads as 1. */
  uint32_t u = 0;
  mova_test_script_out(0, "microphone_volume", 77, 1);
  CHECK_CODE(sdk.microphone_volume(&u), 0);
  CHECK(u == 77);
  union {
    bool b;
    unsigned char byte;
  } enabled = {.byte = 0xAB};
  mova_test_script_out(0, "speaker_is_enabled", 2, 1);
  CHECK_CODE(sdk.speaker_is_enabled(&enabled.b), 0);
  CHECK(enabled.byte == 1);
  CHECK_CODE(sdk.enable_speaker(false), 0);
  CHECK(called("enable_speaker 0"));
  CHECK_CODE(sdk.speaker_is_enabled(&enabled.b), 0);
  CHECK(enabled.byte == 0);
  CHECK_CODE(sdk.set_speaker_volume(100), 0);
  CHECK_CODE(sdk.speaker_volume(&u), 0);
  CHECK(u == 100);
  float f = 0;
  CHECK_CODE(sdk.set_microphone_volume_percent(50.0f), 0);
  CHECK_CODE(sdk.microphone_volume_percent(&f), 0);
  CHECK(f > 49.0f && f < 51.0f);

  /* Null arguments: 7 for an out pointer, 5 for a text; the library is not
   * reached and nothing is logged. */
  mova_test_clear_call_log();
  long mark = log_mark();
  CHECK_CODE(sdk.microphone_volume(NULL), 7);
  CHECK_CODE(sdk.speaker_volume_percent(NULL), 7);
  CHECK_CODE(sdk.speaker_is_enabled(NULL), 7);
  CHECK_CODE(sdk.select_microphone(NULL), 5);
  CHECK_CODE(sdk.select_microphone_file(NULL, true), 5);
  CHECK_CODE(sdk.select_speaker(NULL), 5);
  CHECK(no_calls());
  CHECK(log_mark() == mark);

  /* Values pass unchanged: no range checks, texts byte for byte (never 6). */
  CHECK_CODE(sdk.set_microphone_volume_percent(NAN), 21); /* the model refuses NaN */
  CHECK(called("set_microphone_volume_percent nan"));
  CHECK_CODE(sdk.set_speaker_volume(4000000000u), 21);
  CHECK(called("set_speaker_volume 4000000000"));
  CHECK_CODE(sdk.select_microphone("\xff\xfe"), 21);
  CHECK(called("select_microphone \xff\xfe"));
  CHECK_CODE(sdk.select_speaker("speaker-2"), 0);
  CHECK_CODE(sdk.select_speaker(""), 21);
  CHECK(called("select_speaker")); /* the empty id reached the library */
  CHECK_CODE(sdk.select_microphone_file("/nonexistent", true), 21);
  CHECK(called("select_microphone_file /nonexistent 1"));
  CHECK_CODE(sdk.select_default_communication_microphone(), 0);
  CHECK(called("select_default_communication_microphone"));
  sdk.cleanup();
  CHECK_CODE(sdk.select_default_speaker(), 3);
}

static void audio_dump(void) {
  capture_log();
  CHECK_CODE(sdk.set_audio_dump_dir(NULL), 3);
  init_ok();
  /* Status table. */
  struct {
    int64_t status;
    ErrorCodeRs code;
    const char* record;
  } table[] = {
      {0, 0, NULL},
      {1, 21, "Invalid handle"},
      {2, 21, "Invalid internal state"},
      {3, 20, "Invalid remote description"},
      {4, 20, "Invalid local description"},
      {5, 7, "Invalid param"},
      {6, 21, "Unknwon exception"},
      {9, 21, "Unknown error"},
  };
  for (size_t i = 0; i < sizeof table / sizeof table[0]; ++i) {
    mova_test_script("pause_audio_dump", table[i].status, 1);
    long mark = log_mark();
    CHECK_CODE(sdk.pause_audio_dump(), table[i].code);
    char* text = log_since(mark);
    if (table[i].record) {
      CHECK(count_records(text, "ERROR", kDump, table[i].record) == 1);
    } else {
      CHECK(text[0] == '\0');
    }
    free(text);
  }
  /* The folder: its bytes and count, no NUL; empty passes; bad UTF-8 does not. */
  mova_test_clear_call_log();
  mova_test_script("set_audio_dump_dir", 0, 1);
  CHECK_CODE(sdk.set_audio_dump_dir("abc"), 0);
  char* text = calls();
  CHECK(strcmp(text, "set_audio_dump_dir abc\n") == 0);
  free(text);
  CHECK_CODE(sdk.set_audio_dump_dir(""), 7); /* the model answers 5 for no folder */
  CHECK(called("set_audio_dump_dir"));
  mova_test_clear_call_log();
  CHECK_CODE(sdk.set_audio_dump_dir("\xff"), 6);
  CHECK_CODE(sdk.set_audio_dump_dir(NULL), 5);
  CHECK(no_calls());
  /* A real dump in a real folder; every call reaches the library. */
  char dir[] = "/tmp/orvo_dump_XXXXXX";
  CHECK(mkdtemp(dir) != NULL);
  CHECK_CODE(sdk.set_audio_dump_dir(dir), 0);
  CHECK_CODE(sdk.start_audio_dump(), 0);
  CHECK_CODE(sdk.pause_audio_dump(), 0);
  CHECK_CODE(sdk.resume_audio_dump(), 0);
  CHECK_CODE(sdk.stop_audio_dump(), 0);
  CHECK_CODE(sdk.stop_audio_dump(), 21); /* the model: nothing to stop */
  sdk.cleanup();
  CHECK_CODE(sdk.start_audio_dump(), 3);
  char cmd[64];
  snprintf(cmd, sizeof cmd, "rm -rf %s", dir);
  CHECK(system(cmd) == 0);
}

/* cleanup_during_call: the cleanup that removes the context returns at once;
 * the call in progress completes and then runs the teardown itself. */
struct held_call {
  ErrorCodeRs code;
  uint32_t value;
  volatile int done;
  int exited_before_return;
};

static void* hold(void* arg) {
  struct held_call* h = arg;
  h->code = sdk.microphone_volume(&h->value);
  h->exited_before_return =
      log_has(0, "INFO", "orvo_client_binding::context",
              "OrvoSDK has been exited and all tasks have been completed");
  __atomic_store_n(&h->done, 1, __ATOMIC_SEQ_CST);
  return NULL;
}

static void sleep_ms(long ms) {
  struct timespec t = {ms / 1000, (ms % 1000) * 1000000L};
  nanosleep(&t, NULL);
}

static void cleanup_during_call(void) {
  capture_log();
  init_ok();
  mova_test_clear_call_log();
  mova_test_script_delay_ms("microphone_volume", 400);
  struct held_call h = {0};
  pthread_t t;
  pthread_create(&t, NULL, hold, &h);
  /* Wait (with a deadline) until the library is inside the call. */
  for (int i = 0; i < 500 && !called("microphone_volume"); ++i) sleep_ms(10);
  CHECK(called("microphone_volume"));
  sdk.cleanup();
  CHECK(!__atomic_load_n(&h.done, __ATOMIC_SEQ_CST));
  uint32_t u;
  CHECK_CODE(sdk.microphone_volume(&u), 3); /* removed, though still alive */
  pthread_join(t, NULL);
  CHECK_CODE(h.code, 0);
  CHECK(h.value == 128);
  CHECK(h.exited_before_return == 1); /* the teardown ran on the caller's thread */
  mova_test_script_delay_ms("microphone_volume", 0);
  CHECK_CODE(sdk.init(0, 5, true, 0, ""), 0); /* a fresh context */
  CHECK_CODE(sdk.microphone_volume(&u), 0);
  sdk.cleanup();
}

/* ---- conferences ---- */

/* Every delegate call becomes one line "event <tag> <call> ..." on standard
 * error, written whole, so that its order against the library's own records
 * can be read back. Each record's user_data is its tag, which counts its
 * add_ref and release calls and where they ran. */
struct tag {
  const char* name;
  int adds, releases;
  int wrong_thread; /* add_ref off the calling thread, a callback on it */
  /* on_joined: the handle; worker guard: what calls from inside gave */
  OrvoConference* conference;
  int guard;
  ErrorCodeRs guard_device, guard_release;
  int guard_done;
};

static pthread_t main_thread;

static void event(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
static void event(const char* fmt, ...) {
  char line[1024] = "event ";
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(line + 6, sizeof line - 8, fmt, ap);
  va_end(ap);
  strcat(line, "\n");
  if (write(2, line, strlen(line)) < 0) exit(2);
}

static void on_worker(struct tag* t) {
  if (pthread_equal(pthread_self(), main_thread)) __atomic_add_fetch(&t->wrong_thread, 1, __ATOMIC_SEQ_CST);
}

static void rec_add(void* u) {
  struct tag* t = u;
  if (!pthread_equal(pthread_self(), main_thread)) __atomic_add_fetch(&t->wrong_thread, 1, __ATOMIC_SEQ_CST);
  __atomic_add_fetch(&t->adds, 1, __ATOMIC_SEQ_CST);
  event("%s add_ref", t->name);
}
static void rec_release(void* u) {
  struct tag* t = u;
  __atomic_add_fetch(&t->releases, 1, __ATOMIC_SEQ_CST);
  event("%s release", t->name);
}
static void rec_joined(OrvoConference* c, const OrvoUserSummarizer* users, uint32_t count,
                       ErrorCodeRs code, void* u) {
  struct tag* t = u;
  on_worker(t);
  event("%s on_joined %u %u %s %s", t->name, code, count, c ? "handle" : "null",
        users ? "array" : "null");
  for (uint32_t i = 0; i < count; ++i) {
    const OrvoUserSummarizer* s = &users[i];
    event("%s user %.*s '%.*s' layers %u/%u video %u audio %d screen %u/%d rect %d %u,%u,%u,%u",
          t->name, (int)s->id.len, s->id.data, (int)s->name.len, s->name.data, s->normal_layers,
          s->screen_layers, s->video_state, s->has_audio, s->screen_state, s->screen_has_audio,
          s->has_rect, s->rect.left, s->rect.top, s->rect.width, s->rect.height);
  }
  if (t->guard && c) {
    /* Inside a callback: a device call refuses, release and cleanup return. */
    uint32_t v = 0;
    t->guard_device = sdk.microphone_volume(&v);
    t->guard_release = sdk.release(c);
    sdk.cleanup();
    __atomic_store_n(&t->guard_done, 1, __ATOMIC_SEQ_CST);
    return;
  }
  __atomic_store_n(&t->conference, c, __ATOMIC_SEQ_CST);
}
static void rec_result(OrvoOperation op, ErrorCodeRs code, void* u) {
  on_worker(u);
  event("%s on_result %u %u", ((struct tag*)u)->name, op, code);
}
static void rec_terminate(ErrorCodeRs code, void* u) {
  on_worker(u);
  event("%s on_terminate %u", ((struct tag*)u)->name, code);
}
static void rec_user_joined(const OrvoSdkStringView* id, const OrvoSdkStringView* name, void* u) {
  on_worker(u);
  event("%s on_user_joined %.*s '%.*s'", ((struct tag*)u)->name, (int)id->len, id->data,
        (int)name->len, name->data);
}
static void rec_user_left(const OrvoSdkStringView* id, void* u) {
  on_worker(u);
  event("%s on_user_left %.*s", ((struct tag*)u)->name, (int)id->len, id->data);
}
static void rec_mic(OrvoSdkMediaConnectState s, void* u) {
  on_worker(u);
  event("%s on_my_microphone_update %u", ((struct tag*)u)->name, s);
}
static void rec_screen(OrvoSdkMediaConnectState s, void* u) {
  on_worker(u);
  event("%s on_my_screen_update %u", ((struct tag*)u)->name, s);
}
static void rec_camera(OrvoSdkMediaConnectState s, void* u) {
  on_worker(u);
  event("%s on_my_camera_update %u", ((struct tag*)u)->name, s);
}
static void rec_peer_screen(const OrvoSdkStringView* id, OrvoSdkRemoteDeviceState v, bool a,
                            uint32_t layers, const OrvoSdkRectangle* r, void* u) {
  on_worker(u);
  event("%s on_peer_screen_state_updated %.*s %u %d %u %s", ((struct tag*)u)->name, (int)id->len,
        id->data, v, a, layers, r ? "rect" : "null");
}

static OrvoCallbackDelegate callback_for(struct tag* t) {
  OrvoCallbackDelegate d = sdk.default_callback();
  d.on_joined = rec_joined;
  d.on_result = rec_result;
  d.add_ref = rec_add;
  d.release = rec_release;
  d.user_data = t;
  return d;
}

static OrvoListenerDelegate listener_for(struct tag* t) {
  OrvoListenerDelegate d = sdk.default_listener();
  d.on_terminate = rec_terminate;
  d.on_user_joined = rec_user_joined;
  d.on_user_left = rec_user_left;
  d.on_my_microphone_update = rec_mic;
  d.on_my_screen_update = rec_screen;
  d.on_my_camera_update = rec_camera;
  d.on_peer_screen_state_updated = rec_peer_screen;
  d.add_ref = rec_add;
  d.release = rec_release;
  d.user_data = t;
  return d;
}

/* Each record given back as often as it was taken, every call on its thread. */
static void balanced(const struct tag* t) {
  int adds = __atomic_load_n(&t->adds, __ATOMIC_SEQ_CST);
  int releases = __atomic_load_n(&t->releases, __ATOMIC_SEQ_CST);
  int wrong = __atomic_load_n(&t->wrong_thread, __ATOMIC_SEQ_CST);
  if (adds != releases || wrong) {
    fprintf(stdout, "%s: %d add_ref, %d release, %d calls on the wrong thread\n", t->name, adds,
            releases, wrong);
    ++failures;
  }
}

/* The offset of `text` in what was written since `mark`, or -1. */
static long log_find(long mark, const char* text) {
  char* all = log_since(mark);
  const char* at = strstr(all, text);
  long off = at ? (long)(at - all) : -1;
  free(all);
  return off;
}

/* Waits (with a deadline) until `text` has been written since `mark`. */
static int wait_log(long mark, const char* text) {
  for (int i = 0; i < 1000; ++i) {
    if (log_find(mark, text) >= 0) return 1;
    sleep_ms(10);
  }
  fprintf(stdout, "no \"%s\" within 10 s\n", text);
  ++failures;
  return 0;
}

/* The order in which `texts` (NULL-ended) were written since `mark`. */
static void in_order(long mark, const char* const* texts) {
  long last = -1;
  for (; *texts; ++texts) {
    long at = log_find(mark, *texts);
    if (at <= last) {
      fprintf(stdout, "\"%s\" %s\n", *texts, at < 0 ? "missing" : "out of order");
      ++failures;
      return;
    }
    last = at;
  }
}

static void conference_checks(void) {
  capture_log();
  main_thread = pthread_self();
  struct tag l = {.name = "L"}, c = {.name = "C"};
  OrvoListenerDelegate ld = listener_for(&l);
  OrvoCallbackDelegate cd = callback_for(&c);
  OrvoSdkJoinParam p = {"Ann", "ann", "ut", "rt"};
  void* video = mova_test_new_desktop_source();
  void* audio = mova_test_new_media_object();
  void* renderer = mova_test_new_renderer();
  static int not_a_handle;
  OrvoConference* fake = (OrvoConference*)&not_a_handle; /* must stay untouched */

  /* Before init: both records taken and given back, the callback first. */
  long mark = log_mark();
  CHECK_CODE(sdk.join(&p, &ld, &cd), 3);
  const char* const join_order[] = {"event L add_ref", "event C add_ref", "event C release",
                                    "event L release", NULL};
  in_order(mark, join_order);
  /* The other exports: 3 after their own argument checks, sources given back. */
  const struct {
    ErrorCodeRs got, want;
  } before[] = {
      {sdk.quit(NULL, &cd), 3},
      {sdk.open_my_microphone(NULL, &cd), 3},
      {sdk.close_my_microphone(NULL, &cd), 3},
      {sdk.open_my_screen(NULL, NULL, audio, &cd), 7},
      {sdk.open_my_screen(fake, video, audio, &cd), 3},
      {sdk.close_my_screen(NULL, &cd), 3},
      {sdk.show_screen(NULL, NULL, NULL, &cd), 5},
      {sdk.show_screen(NULL, "\xc3(", renderer, &cd), 6},
      {sdk.show_screen(NULL, "ann", NULL, &cd), 7},
      {sdk.show_screen(fake, "ann", renderer, &cd), 3},
      {sdk.hide_screen(NULL, &cd), 3},
      {sdk.control_screen(NULL, true, &cd), 3},
      {sdk.release(fake), 3},
      {sdk.release(NULL), 3},
  };
  for (size_t i = 0; i < sizeof before / sizeof before[0]; ++i) CHECK_CODE(before[i].got, before[i].want);
  CHECK(mova_test_ref_count(video) == 1 && mova_test_ref_count(audio) == 1 &&
        mova_test_ref_count(renderer) == 1);
  CHECK(l.adds == 1 && c.adds == 13);
  balanced(&l);
  balanced(&c);

  /* Null records: 7, and nothing is called. */
  CHECK_CODE(sdk.join(NULL, &ld, &cd), 7);
  CHECK_CODE(sdk.join(&p, NULL, &cd), 7);
  CHECK_CODE(sdk.join(&p, &ld, NULL), 7);
  CHECK_CODE(sdk.quit(fake, NULL), 7);
  CHECK_CODE(sdk.show_screen(fake, "ann", renderer, NULL), 7);
  CHECK_CODE(sdk.open_my_screen(fake, video, NULL, NULL), 7);
  CHECK(l.adds == 1 && c.adds == 13);

  /* Initialised: the strings decide, the first failing field first. */
  init_ok();
  const struct {
    OrvoSdkJoinParam param;
    ErrorCodeRs code;
  } strings[] = {
      {{"Ann", "ann", NULL, "rt"}, 5},
      {{"\xff", NULL, "ut", "rt"}, 6},
      {{NULL, "\xff", "ut", "rt"}, 5},
      {{"Ann", "ann", "ut", "\xe2\x82"}, 6},
  };
  for (size_t i = 0; i < sizeof strings / sizeof strings[0]; ++i)
    CHECK_CODE(sdk.join(&strings[i].param, &ld, &cd), strings[i].code);
  /* A null handle: 8 after the context, every record given back. */
  CHECK_CODE(sdk.quit(NULL, &cd), 8);
  CHECK_CODE(sdk.open_my_microphone(NULL, &cd), 8);
  CHECK_CODE(sdk.close_my_microphone(NULL, &cd), 8);
  CHECK_CODE(sdk.open_my_screen(NULL, video, NULL, &cd), 8);
  CHECK_CODE(sdk.close_my_screen(NULL, &cd), 8);
  CHECK_CODE(sdk.show_screen(NULL, "", renderer, &cd), 8);
  CHECK_CODE(sdk.hide_screen(NULL, &cd), 8);
  CHECK_CODE(sdk.control_screen(NULL, false, &cd), 8);
  CHECK_CODE(sdk.release(NULL), 0);
  CHECK(mova_test_ref_count(video) == 1 && mova_test_ref_count(renderer) == 1);
  sdk.cleanup();

  /* An environment outside the table: 7 after the context, before the strings. */
  CHECK_CODE(sdk.init(3, 5, true, 0, ""), 0);
  const OrvoSdkJoinParam no_strings = {NULL, NULL, NULL, NULL};
  mark = log_mark();
  CHECK_CODE(sdk.join(&no_strings, &ld, &cd), 7);
  in_order(mark, join_order);
  sdk.cleanup();
  CHECK(log_find(0, "on_joined") < 0 && log_find(0, "on_result") < 0);
  balanced(&l);
  balanced(&c);
  release_ref_count(video);
  release_ref_count(audio);
  release_ref_count(renderer);
}

/* The local signalling server program, talked to over its standard input
 * and output, a platform root whose internet settings send a preset host to
 * it, and its test CA as the process's trust store. */
struct server {
  pid_t pid;
  FILE* in;
  FILE* out;
  unsigned port;
  char root[64];
  char ca[128];
};

static void server_start(struct server* s) {
  strcpy(s->root, "/tmp/orvo_c_root_XXXXXX");
  if (!mkdtemp(s->root)) exit(2);
  snprintf(s->ca, sizeof s->ca, "%s/ca.pem", s->root);
  int to[2], from[2];
  if (pipe(to) || pipe(from)) exit(2);
  s->pid = fork();
  if (s->pid == 0) {
    dup2(to[0], 0);
    dup2(from[1], 1);
    close(to[1]);
    close(from[0]);
    execl(PELORA_SIGNAL_SERVER, PELORA_SIGNAL_SERVER, "--ca", s->ca, "--name",
          "signal-alpha.pelora.net", "--name", "signal-stage.pelora.net", "--name",
          "signal.pelora.net", (char*)NULL);
    _exit(127);
  }
  close(to[0]);
  close(from[1]);
  s->in = fdopen(to[1], "w");
  s->out = fdopen(from[0], "r");
  char line[64] = "";
  if (!fgets(line, sizeof line, s->out) || sscanf(line, "port %u", &s->port) != 1) {
    fprintf(stdout, "the server did not start\n");
    exit(2);
  }
  setenv("PELORA_PLATFORM_ROOT", s->root, 1);
  /* The secure websocket trusts the process's CA file alone. */
  setenv("SSL_CERT_FILE", s->ca, 1);
  unsetenv("SSL_CERT_DIR");
}

/* One script line; its answer must start with `want`. */
static void server_say(struct server* s, const char* line, const char* want) {
  char answer[4096] = "";
  fprintf(s->in, "%s\n", line);
  fflush(s->in);
  if (!fgets(answer, sizeof answer, s->out) || strncmp(answer, want, strlen(want)) != 0) {
    fprintf(stdout, "server: %s -> %s\n", line, answer);
    ++failures;
  }
}

/* Only `host` reaches the server. */
static void map_host(struct server* s, const char* host) {
  char path[128];
  snprintf(path, sizeof path, "%s/internet.conf", s->root);
  FILE* f = fopen(path, "w");
  if (!f) exit(2);
  fprintf(f, "ca-file %s\nconnect %s 127.0.0.1:%u\nreceive-timeout-ms 5000\nconnect-timeout-ms 5000\n",
          s->ca, host, s->port);
  fclose(f);
}

/* What every joining case starts with: the log captured, this thread as
 * the caller's own, the server program behind the alpha host, the library
 * initialised. */
static void open_room(struct server* s) {
  capture_log();
  main_thread = pthread_self();
  server_start(s);
  map_host(s, "signal-alpha.pelora.net");
  init_ok();
}

static void server_stop(struct server* s) {
  fclose(s->in);
  fclose(s->out);
  waitpid(s->pid, NULL, 0);
  char cmd[96];
  snprintf(cmd, sizeof cmd, "rm -rf %s", s->root);
  if (system(cmd) != 0) ++failures;
}

/* One joined conference of this process. */
struct member {
  struct tag l, c;
  OrvoListenerDelegate ld;
  OrvoCallbackDelegate cd;
};

static void member_init(struct member* m, const char* l, const char* c) {
  m->l = (struct tag){.name = l};
  m->c = (struct tag){.name = c};
  m->ld = listener_for(&m->l);
  m->cd = callback_for(&m->c);
}

/* Joins and waits for on_joined; the handle, or NULL on a failed join. */
static OrvoConference* join_as(struct member* m, const char* name, const char* id) {
  OrvoSdkJoinParam p = {name, id, "SECRET-USER-TOKEN-4711", "SECRET-ROOM-TOKEN-0815"};
  char joined[64];
  snprintf(joined, sizeof joined, "event %s on_joined ", m->c.name);
  long mark = log_mark();
  CHECK_CODE(sdk.join(&p, &m->ld, &m->cd), 0);
  wait_log(mark, joined);
  return __atomic_load_n(&m->c.conference, __ATOMIC_SEQ_CST);
}

/* Opens the room and joins `m` as Ann; on a failed join the server is
 * stopped again and NULL comes back. */
static OrvoConference* open_and_join(struct server* s, struct member* m, const char* l,
                                     const char* c) {
  open_room(s);
  member_init(m, l, c);
  OrvoConference* conference = join_as(m, "Ann", "ann");
  CHECK(conference != NULL);
  if (!conference) server_stop(s);
  return conference;
}

/* Runs one operation export (code 0 expected) and waits for its on_result;
 * returns the reported code. */
static long result_mark;
#define RESULT(m, call, op) \
  (result_mark = log_mark(), result_of(&(m)->c, (op), result_mark, (call)))
static int result_of(struct tag* t, OrvoOperation op, long mark, ErrorCodeRs started) {
  CHECK_CODE(started, 0);
  char want[64];
  snprintf(want, sizeof want, "event %s on_result %u ", t->name, op);
  if (!wait_log(mark, want)) return -1;
  char* text = log_since(mark);
  unsigned code = 99;
  sscanf(strstr(text, want) + strlen(want), "%u", &code);
  free(text);
  return (int)code;
}

static void tokens_never_logged(void) {
  char* text = log_since(0);
  size_t n = mova_test_kesto_log(NULL, 0);
  char* shipped = calloc(n + 1, 1);
  mova_test_kesto_log(shipped, n + 1);
  const char* tokens[] = {"SECRET-USER-TOKEN-4711", "SECRET-ROOM-TOKEN-0815"};
  for (int i = 0; i < 2; ++i) {
    if (strstr(text, tokens[i]) || strstr(shipped, tokens[i])) {
      fprintf(stdout, "%s was logged\n", tokens[i]);
      ++failures;
    }
  }
  CHECK(n > 0); /* the shipped log was written at all */
  free(text);
  free(shipped);
}

/* join_room: an empty room, then a second member who sees the first and the
 * scripted clients but neither itself nor a PARTICIPANT. */
static void join_room(void) {
  struct server s;
  open_room(&s);
  struct member a, b;
  member_init(&a, "A.l", "A.c");
  member_init(&b, "B.l", "B.c");
  OrvoConference* ca = join_as(&a, "Zoë 名前", "ann");
  CHECK(ca != NULL);
  if (!ca) {
    server_stop(&s);
    return;
  }
  CHECK(log_find(0, "event A.c on_joined 0 0 handle array") >= 0); /* an empty room */
  CHECK(log_has(0, "INFO", "orvo_client_binding::callback", "OrvoListenerDelegate on_joined") == 1);
  char id[64] = "";
  mova_test_user_id(id, sizeof id);
  CHECK(strcmp(id, "ann") == 0); /* the media library's log carries the client id */

  server_say(&s, "client bob", "ok");          /* B's own id: left out */
  server_say(&s, "client carl PARTICIPANT", "ok");
  server_say(&s, "client dave participant", "ok"); /* only the exact word counts */
  server_say(&s, "publisher s-1 dave screen", "ok");
  long mark = log_mark();
  OrvoConference* cb = join_as(&b, "Bob", "bob");
  CHECK(cb != NULL);
  CHECK(log_find(mark, "event B.c on_joined 0 2 handle array") >= 0);
  CHECK(log_find(mark, "event B.c user ann 'Zoë 名前' layers 1/") >= 0);
  CHECK(log_find(mark, "event B.c user dave '' layers 1/") >= 0);
  CHECK(log_find(mark, " rect 0 0,0,0,0") >= 0);
  CHECK(log_find(mark, "event B.c user bob") < 0 && log_find(mark, "event B.c user carl") < 0);

  /* B's handle goes while its quit runs: the quit still reports. */
  mark = log_mark();
  CHECK_CODE(sdk.quit(cb, &b.cd), 0);
  CHECK_CODE(sdk.release(cb), 0);
  wait_log(mark, "event B.c on_result 8 0");
  CHECK(RESULT(&a, sdk.quit(ca, &a.cd), OrvoOperation_Leave) == 0);
  CHECK_CODE(sdk.release(ca), 0);
  wait_log(0, "event A.l release");
  wait_log(0, "event B.l release");
  sdk.cleanup();
  CHECK(log_has(0, "INFO", "orvo_client_binding::context",
                "OrvoSDK has been exited and all tasks have been completed") == 1);
  balanced(&a.l);
  balanced(&a.c);
  balanced(&b.l);
  balanced(&b.c);
  tokens_never_logged();
  server_stop(&s);
}

/* join_failures: a room that does not exist, and the environments 1 and 2
 * reaching the stage and production hosts. */
static void join_failures(void) {
  struct server s;
  open_room(&s);
  struct member m;
  member_init(&m, "J.l", "J.c");
  server_say(&s, "reply JOIN error 4001 1", "ok");
  long mark = log_mark();
  CHECK(join_as(&m, "Ann", "ann") == NULL);
  wait_log(mark, "event J.c release");
  const char* const order[] = {"event J.l release", "OrvoListenerDelegate on_join_failed",
                               "event J.c on_joined 23 0 null null", "event J.c release", NULL};
  in_order(mark, order);
  sdk.cleanup();

  const struct {
    uint32_t environment;
    const char* host;
  } envs[] = {{1, "signal-stage.pelora.net"}, {2, "signal.pelora.net"}};
  for (size_t i = 0; i < 2; ++i) {
    map_host(&s, envs[i].host);
    CHECK_CODE(sdk.init(envs[i].environment, 5, true, 0, ""), 0);
    struct member e;
    member_init(&e, "E.l", "E.c");
    OrvoConference* c = join_as(&e, "Ann", "ann");
    if (!c) fprintf(stdout, "environment %u did not reach %s\n", envs[i].environment, envs[i].host);
    CHECK(c != NULL);
    if (c) {
      CHECK(RESULT(&e, sdk.quit(c, &e.cd), OrvoOperation_Leave) == 0);
      CHECK_CODE(sdk.release(c), 0);
    }
    sdk.cleanup();
    balanced(&e.l);
    balanced(&e.c);
  }
  balanced(&m.l);
  balanced(&m.c);
  tokens_never_logged();
  server_stop(&s);
}

static void expect(int code, int want, const char* what) {
  if (code != want) {
    fprintf(stdout, "%s: %d, not %d\n", what, code, want);
    ++failures;
  }
}

/* ops_codes: what each operation reports while joined and after the quit. */
static void ops_codes(void) {
  struct server s;
  struct member m;
  OrvoConference* c = open_and_join(&s, &m, "O.l", "O.c");
  if (!c) return;
  void* renderer = mova_test_new_renderer();
  expect(RESULT(&m, sdk.close_my_screen(c, &m.cd), OrvoOperation_CloseMyScreen), 0, "joined, close screen");
  expect(RESULT(&m, sdk.open_my_microphone(c, &m.cd), OrvoOperation_OpenMic), 0, "joined, open mic");
  expect(RESULT(&m, sdk.close_my_microphone(c, &m.cd), OrvoOperation_CloseMic), 0, "joined, close mic");
  CHECK(RESULT(&m, sdk.quit(c, &m.cd), OrvoOperation_Leave) == 0);
  expect(RESULT(&m, sdk.show_screen(c, "bob", renderer, &m.cd), OrvoOperation_ShowScreen), 14, "left, show");
  expect(RESULT(&m, sdk.hide_screen(c, &m.cd), OrvoOperation_HideScreen), 14, "left, hide");
  expect(RESULT(&m, sdk.control_screen(c, false, &m.cd), OrvoOperation_PauseScreen), 14, "left, pause");
  expect(RESULT(&m, sdk.control_screen(c, true, &m.cd), OrvoOperation_ResumeScreen), 14, "left, resume");
  expect(RESULT(&m, sdk.close_my_screen(c, &m.cd), OrvoOperation_CloseMyScreen), 0, "left, close screen");
  expect(RESULT(&m, sdk.quit(c, &m.cd), OrvoOperation_Leave), 0, "left, a second quit");
  CHECK_CODE(sdk.release(c), 0);
  wait_log(0, "event O.l release");
  sdk.cleanup();
  /* The renderer went back with each failed request. */
  CHECK(mova_test_ref_count(renderer) == 1);
  release_ref_count(renderer);
  balanced(&m.l);
  balanced(&m.c);
  CHECK(__atomic_load_n(&m.c.adds, __ATOMIC_SEQ_CST) == 11);
  server_stop(&s);
}

/* peer_screen_codes: show, hide, pause and resume with no screen shown. */
static void peer_screen_codes(void) {
  struct server s;
  struct member m;
  OrvoConference* c = open_and_join(&s, &m, "P.l", "P.c");
  if (!c) return;
  void* renderer = mova_test_new_renderer();
  expect(RESULT(&m, sdk.hide_screen(c, &m.cd), OrvoOperation_HideScreen), 0, "joined, hide, none shown");
  expect(RESULT(&m, sdk.control_screen(c, false, &m.cd), OrvoOperation_PauseScreen), 12, "joined, pause");
  expect(RESULT(&m, sdk.control_screen(c, true, &m.cd), OrvoOperation_ResumeScreen), 12, "joined, resume");
  expect(RESULT(&m, sdk.show_screen(c, "nobody", renderer, &m.cd), OrvoOperation_ShowScreen), 12, "joined, show an unknown user");
  expect(RESULT(&m, sdk.show_screen(c, "", renderer, &m.cd), OrvoOperation_ShowScreen), 12, "joined, show the empty id");
  CHECK(log_has(0, "INFO", "orvo_client_binding::callback",
                "OrvoListenerDelegate on_result PauseScreen UnpermittedOperation") == 1);
  CHECK(RESULT(&m, sdk.quit(c, &m.cd), OrvoOperation_Leave) == 0);
  CHECK_CODE(sdk.release(c), 0);
  wait_log(0, "event P.l release");
  sdk.cleanup();
  CHECK(mova_test_ref_count(renderer) == 1); /* given back with each refused show */
  release_ref_count(renderer);
  balanced(&m.l);
  balanced(&m.c);
  server_stop(&s);
}

/* user_events: a member hears of another joining, with its multi-byte name
 * whole, and leaving. */
static void user_events(void) {
  struct server s;
  open_room(&s);
  struct member a, b;
  member_init(&a, "A.l", "A.c");
  member_init(&b, "B.l", "B.c");
  OrvoConference* ca = join_as(&a, "Ann", "ann");
  long mark = log_mark();
  OrvoConference* cb = join_as(&b, "Zoë 名前", "bob");
  CHECK(ca && cb);
  if (ca && cb) {
    wait_log(mark, "event A.l on_user_joined bob 'Zoë 名前'");
    CHECK(RESULT(&b, sdk.quit(cb, &b.cd), OrvoOperation_Leave) == 0);
    wait_log(mark, "event A.l on_user_left bob");
    CHECK(RESULT(&a, sdk.quit(ca, &a.cd), OrvoOperation_Leave) == 0);
  }
  if (ca) CHECK_CODE(sdk.release(ca), 0);
  if (cb) CHECK_CODE(sdk.release(cb), 0);
  sdk.cleanup();
  balanced(&a.l);
  balanced(&a.c);
  balanced(&b.l);
  balanced(&b.c);
  server_stop(&s);
}

/* cleanup_joined: the last cleanup with a conference still running waits
 * about 2 s for its tasks, then drops them with their records. */
static void cleanup_joined(void) {
  struct server s;
  struct member m;
  OrvoConference* c = open_and_join(&s, &m, "K.l", "K.c");
  if (!c) return;
  struct timespec t0, t1;
  clock_gettime(CLOCK_MONOTONIC, &t0);
  sdk.cleanup();
  clock_gettime(CLOCK_MONOTONIC, &t1);
  double seconds = (double)(t1.tv_sec - t0.tv_sec) + (double)(t1.tv_nsec - t0.tv_nsec) / 1e9;
  CHECK(seconds > 1.9 && seconds < 4.0);
  char* text = log_since(0);
  const char* alive = strstr(text, "OrvoSDK is dropped, but there are still ");
  unsigned n = 0;
  CHECK(alive && sscanf(alive, "OrvoSDK is dropped, but there are still %u tasks alive!", &n) == 1 &&
        n > 0);
  free(text);
  /* The engine's tasks went with the runtime, and the listener with them. */
  CHECK(log_find(0, "event K.l release") > log_find(0, "tasks alive!"));
  balanced(&m.l);
  balanced(&m.c);
  /* The handle outlives the context; without one, release answers 3. */
  CHECK_CODE(sdk.release(c), 3);
  init_ok();
  CHECK_CODE(sdk.release(c), 0);
  sdk.cleanup();
  server_stop(&s);
}

/* cleanup_joining: the last cleanup while a join waits for the server's
 * reply drops the join's task with the runtime: no on_joined, and both
 * records given back. */
static void cleanup_joining(void) {
  struct server s;
  open_room(&s);
  struct member m;
  member_init(&m, "Q.l", "Q.c");
  server_say(&s, "reply JOIN silence 4000 1", "ok");
  OrvoSdkJoinParam p = {"Ann", "ann", "SECRET-USER-TOKEN-4711", "SECRET-ROOM-TOKEN-0815"};
  CHECK_CODE(sdk.join(&p, &m.ld, &m.cd), 0);
  server_say(&s, "wait JOIN", "frame {");
  sdk.cleanup();
  CHECK(log_find(0, " tasks alive!") >= 0);
  CHECK(log_find(0, "event Q.c on_joined") < 0);
  CHECK(log_find(0, "event Q.l release") >= 0 && log_find(0, "event Q.c release") >= 0);
  balanced(&m.l);
  balanced(&m.c);
  tokens_never_logged();
  server_stop(&s);
}

/* worker_guard: from inside on_joined a device call answers 40, release and
 * the last cleanup return, and the teardown runs elsewhere. */
static void worker_guard(void) {
  struct server s;
  open_room(&s);
  struct member m;
  member_init(&m, "W.l", "W.c");
  m.c.guard = 1;
  join_as(&m, "Ann", "ann");
  for (int i = 0; i < 1000 && !__atomic_load_n(&m.c.guard_done, __ATOMIC_SEQ_CST); ++i) sleep_ms(10);
  CHECK(m.c.guard_done);
  if (!m.c.guard_done) {
    server_stop(&s);
    return;
  }
  CHECK_CODE(m.c.guard_device, 40);
  CHECK_CODE(m.c.guard_release, 0);
  CHECK(log_has(0, "ERROR", "orvo_client_binding::context",
                "orvo_sdk_microphone_volume called on a runtime worker thread") == 1);
  /* The teardown, moved off the worker, ends with every record given back. */
  wait_log(0, "OrvoSDK is dropped, waiting for all tasks to complete...");
  for (int i = 0; i < 500 && log_find(0, "OrvoSDK has been exited") < 0 &&
                  log_find(0, " tasks alive!") < 0;
       ++i)
    sleep_ms(10);
  CHECK(log_find(0, "OrvoSDK has been exited") >= 0 || log_find(0, " tasks alive!") >= 0);
  wait_log(0, "event W.l release");
  uint32_t v;
  CHECK_CODE(sdk.microphone_volume(&v), 3);
  for (int i = 0; i < 500 && __atomic_load_n(&m.c.releases, __ATOMIC_SEQ_CST) == 0; ++i)
    sleep_ms(10);
  balanced(&m.l);
  balanced(&m.c);
  server_stop(&s);
}

int main(int argc, char** argv) {
  static const struct {
    const char* name;
    void (*run)(void);
  } cases[] = {
      {"symbols", symbols},
      {"before_init", before_init},
      {"init_counting", init_counting},
      {"init_failure", init_failure},
      {"device_calls", device_calls},
      {"audio_dump", audio_dump},
      {"cleanup_during_call", cleanup_during_call},
      {"conference_checks", conference_checks},
      {"join_room", join_room},
      {"join_failures", join_failures},
      {"ops_codes", ops_codes},
      {"peer_screen_codes", peer_screen_codes},
      {"user_events", user_events},
      {"cleanup_joined", cleanup_joined},
      {"cleanup_joining", cleanup_joining},
      {"worker_guard", worker_guard},
  };
  if (argc != 2) {
    fprintf(stdout, "usage: %s case\n", argv[0]);
    return 2;
  }
  load();
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    if (strcmp(argv[1], cases[i].name) == 0) {
      cases[i].run();
      char faults[4096];
      if (mova_test_faults(faults, sizeof faults) != 0) {
        fprintf(stdout, "media library faults:\n%s\n", faults);
        ++failures;
      }
      /* ORVO_C_CLIENT_LOG=1 shows the records of a failed case, =all of any. */
      const char* show = getenv("ORVO_C_CLIENT_LOG");
      if (captured && show && (failures || strcmp(show, "all") == 0)) {
        char* text = log_since(0);
        fprintf(stdout, "standard error was:\n%s", text);
        free(text);
      }
      if (failures) fprintf(stdout, "%d checks failed\n", failures);
      return failures ? 1 : 0;
    }
  }
  fprintf(stdout, "unknown case %s\n", argv[1]);
  return 2;
}
