/* A C11 caller of the flat interface: it sees only the public header (and the
 * media-library model's test control, to script the library's answers),
 * loads the library with dlopen and looks every export up by name.
 * One subcommand per test, since the context and the counters are
 * per process. */
#define _POSIX_C_SOURCE 200809L

#include <dlfcn.h>
#include <math.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include "mova_rtc_test_control.h"
#include "orvo_client_binding.h"

/* The exports this client uses, with their C types. */
#define EXPORTS(X)                                                      \
  X(OrvoCallbackDelegate, default_callback, (void))                     \
  X(OrvoListenerDelegate, default_listener, (void))                     \
  X(void, free_string_wrap, (StringWrap*))                              \
  X(ErrorCodeRs, init, (uint32_t, uint32_t, bool, uint8_t, const char*)) \
  X(void, cleanup, (void))                                              \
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
static void capture_log(void) {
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
      if (failures) fprintf(stdout, "%d checks failed\n", failures);
      return failures ? 1 : 0;
    }
  }
  fprintf(stdout, "unknown case %s\n", argv[1]);
  return 2;
}
