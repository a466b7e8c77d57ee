/* One participant of the conference demo (scripts/demo_conference), a C11
 * program linked against liborvo_client_binding.so like any C caller:
 *
 *   orvo_demo_client share NAME ID [N]  joins, shares a test screen until the
 *                                    viewer (or N participants) has left, then
 *                                    leaves
 *   orvo_demo_client view NAME ID    joins, shows the sharer's screen once it
 *                                    is on, waits for frames and the room's
 *                                    mixed audio, then leaves
 *
 * Every callback prints one line "NAME: event ...". The signalling host and
 * the trusted CA come from the platform root's internet settings. */
#define _POSIX_C_SOURCE 200809L

#include <pthread.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "mova_rtc.h"
#include "mova_rtc_test_control.h"
#include "orvo_client_binding.h"

/* The NAME argument, set in main before orvo_sdk_init, so every line printed by say, including
   those from callbacks, starts with it. */
static const char* me;
/* The sharer leaves once this many participants have left. */
static int viewers = 1;
/* Guards `state` and `viewers`; callbacks and main both take it before touching them. */
static pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
/* Broadcast after every change and every printed line, so a thread blocked in wait_for re-checks
   its flag. */
static pthread_cond_t changed = PTHREAD_COND_INITIALIZER;

/* What the callbacks learnt, under `lock`. */
static struct {
  /* Stored by on_joined; main passes it to every later orvo_sdk call and releases it at the very
     end. */
  OrvoConference* conference;
  int joined, left; /* on_joined came; on_result Leave came */
  ErrorCodeRs join_code;
  /* Counts every on_result, whatever the operation or code. */
  int results;
  /* Filled only when the id fits with its terminating NUL, so main can pass it as a C string to
     orvo_sdk_show_screen. */
  char peer[64]; /* the participant whose screen is on */
  int peer_on;
  int peer_left;
  int audio_stats; /* on_global_audio_stats with bytes flowing */
} state;

/* The format attribute lets the compiler check each call's arguments against the printf-style
   string. */
static void say(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
/* Prints the whole line under the lock so lines from different callback threads never interleave,
   and flushes so the demo script sees each line at once. */
static void say(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  pthread_mutex_lock(&lock);
  printf("%s: ", me);
  vprintf(fmt, ap);
  printf("\n");
  fflush(stdout);
  pthread_cond_broadcast(&changed);
  pthread_mutex_unlock(&lock);
  va_end(ap);
}

/* Expands a string view into the pair that "%.*s" expects, length as int and then the data
   pointer, since a view need not end in a NUL. */
#define V(view) (int)(view)->len, (view)->data

static void on_joined(OrvoConference* c, const OrvoUserSummarizer* users, uint32_t count,
                      ErrorCodeRs code, void* u) {
  (void)u;
  say("on_joined code %u, %u already here", code, count);
  for (uint32_t i = 0; i < count; ++i)
    say("  %.*s '%.*s' screen state %u", V(&users[i].id), V(&users[i].name), users[i].screen_state);
  pthread_mutex_lock(&lock);
  /* Takes the first participant whose screen is neither off nor paused; the loop stops once
     peer_on is set, so a peer already picked by on_screen is kept. */
  for (uint32_t i = 0; i < count && !state.peer_on; ++i) {
    if (users[i].screen_state != OrvoSdkRemoteDeviceState_Off &&
        users[i].screen_state != OrvoSdkRemoteDeviceState_RemotePaused &&
        users[i].id.len < sizeof state.peer) {
      snprintf(state.peer, sizeof state.peer, "%.*s", V(&users[i].id));
      state.peer_on = 1;
    }
  }
  /* The conference is stored before joined is set, under the same lock, so a wait_for that sees
     joined also sees the handle. */
  state.conference = c;
  state.join_code = code;
  state.joined = 1;
  pthread_cond_broadcast(&changed);
  pthread_mutex_unlock(&lock);
}
static void on_result(OrvoOperation op, ErrorCodeRs code, void* u) {
  (void)u;
  static const char* const names[] = {"OpenMic",       "CloseMic",     "OpenMyScreen",
                                      "CloseMyScreen", "ShowScreen",   "HideScreen",
                                      "PauseScreen",   "ResumeScreen", "Leave"};
  /* names is indexed by the operation's value, so it must stay in the enum's order; values 9 and
     above print "?". */
  say("on_result %s code %u", op < 9 ? names[op] : "?", code);
  pthread_mutex_lock(&lock);
  ++state.results;
  /* Only Leave sets left, which main waits on after orvo_sdk_quit. */
  if (op == OrvoOperation_Leave) state.left = 1;
  pthread_cond_broadcast(&changed);
  pthread_mutex_unlock(&lock);
}
static void on_terminate(ErrorCodeRs code, void* u) {
  (void)u;
  say("on_terminate code %u", code);
}
static void on_recovered(const OrvoUserSummarizer* users, uint32_t count, void* u) {
  (void)u;
  (void)users;
  say("on_recovered, %u here", count);
}
static void on_user_joined(const OrvoSdkStringView* id, const OrvoSdkStringView* name, void* u) {
  (void)u;
  say("on_user_joined %.*s '%.*s'", V(id), V(name));
}
static void on_user_left(const OrvoSdkStringView* id, void* u) {
  (void)u;
  say("on_user_left %.*s", V(id));
  pthread_mutex_lock(&lock);
  /* Counts down on every departure, whoever leaves: with N = 3 peer_left is set at the third
     departure. With the default 1 it is set at the first, and also at the first when N is 0 or
     negative. */
  if (--viewers <= 0) state.peer_left = 1;
  pthread_cond_broadcast(&changed);
  pthread_mutex_unlock(&lock);
}
static void on_normal(const OrvoSdkStringView* id, OrvoSdkRemoteDeviceState v, uint32_t layers,
                      void* u) {
  (void)u;
  say("on_peer_normal_state_updated %.*s state %u, %u layers", V(id), v, layers);
}
static void on_audio(const OrvoSdkStringView* id, bool has_audio, void* u) {
  (void)u;
  say("on_peer_audio_state_updated %.*s has audio %d", V(id), has_audio);
}
static void on_screen(const OrvoSdkStringView* id, OrvoSdkRemoteDeviceState v, bool has_audio,
                      uint32_t layers, const OrvoSdkRectangle* rect, void* u) {
  (void)u;
  say("on_peer_screen_state_updated %.*s state %u, audio %d, %u layers, %s", V(id), v, has_audio,
      layers, rect ? "with area" : "whole screen");
  pthread_mutex_lock(&lock);
  /* Same rule as in on_joined, but a later screen turned on by another participant overwrites
     peer. */
  if (v != OrvoSdkRemoteDeviceState_Off && v != OrvoSdkRemoteDeviceState_RemotePaused &&
      id->len < sizeof state.peer) {
    snprintf(state.peer, sizeof state.peer, "%.*s", V(id));
    state.peer_on = 1;
  }
  pthread_cond_broadcast(&changed);
  pthread_mutex_unlock(&lock);
}
static void on_media(const char* what, OrvoSdkMediaConnectState s) {
  static const char* const names[] = {"Closed", "Connecting", "Disconnected", "Connected",
                                      "Paused"};
  /* The bound keeps s inside the five names; any other state prints "?". */
  say("%s %s", what, s < 5 ? names[s] : "?");
}
static void on_camera(OrvoSdkMediaConnectState s, void* u) {
  (void)u;
  on_media("on_my_camera_update", s);
}
static void on_mic(OrvoSdkMediaConnectState s, void* u) {
  (void)u;
  on_media("on_my_microphone_update", s);
}
static void on_my_screen(OrvoSdkMediaConnectState s, void* u) {
  (void)u;
  on_media("on_my_screen_update", s);
}
static void on_talking(const OrvoSdkStringView* id, bool talking, void* u) {
  (void)u;
  say("on_talking_state %.*s %s", V(id), talking ? "talking" : "silent");
}
static void on_my_talking(bool talking, void* u) {
  (void)u;
  say("on_my_talking_state %s", talking ? "talking" : "silent");
}
static void on_mic_stats(uint64_t rtt, double jitter, double rate, uint64_t lost, double fraction,
                         void* u) {
  (void)u;
  say("on_my_mic_stats rtt %llu ms, jitter %.1f ms, %.0f B/s, lost %llu (%.2f)",
      (unsigned long long)rtt, jitter, rate, (unsigned long long)lost, fraction);
}
static void on_my_video_stats(const char* what, uint64_t rtt, double rate, uint32_t w, uint32_t h,
                              uint32_t fps, const OrvoSdkStringView* reason) {
  say("%s rtt %llu ms, %.0f B/s, %ux%u@%u, limited by %.*s", what, (unsigned long long)rtt, rate, w,
      h, fps, V(reason));
}
static void on_cam_stats(uint64_t rtt, double j, double rate, uint64_t l, double f, uint32_t w,
                         uint32_t h, uint32_t fps, const OrvoSdkStringView* r, void* u) {
  (void)j, (void)l, (void)f, (void)u;
  on_my_video_stats("on_my_camera_stats", rtt, rate, w, h, fps, r);
}
static void on_scr_stats(uint64_t rtt, double j, double rate, uint64_t l, double f, uint32_t w,
                         uint32_t h, uint32_t fps, const OrvoSdkStringView* r, void* u) {
  (void)j, (void)l, (void)f, (void)u;
  on_my_video_stats("on_my_screen_stats", rtt, rate, w, h, fps, r);
}
static void on_peer_stats(const char* what, const OrvoSdkStringView* id, double rate, uint32_t w,
                          uint32_t h, uint32_t fps) {
  say("%s %.*s %.0f B/s, %ux%u@%u", what, V(id), rate, w, h, fps);
}
static void on_peer_scr_stats(const OrvoSdkStringView* id, uint64_t rtt, double j, double rate,
                              uint64_t l, double f, uint32_t w, uint32_t h, uint32_t fps, void* u) {
  (void)rtt, (void)j, (void)l, (void)f, (void)u;
  on_peer_stats("on_peer_screen_stats", id, rate, w, h, fps);
}
static void on_peer_cam_stats(const OrvoSdkStringView* id, uint64_t rtt, double j, double rate,
                              uint64_t l, double f, uint32_t w, uint32_t h, uint32_t fps, void* u) {
  (void)rtt, (void)j, (void)l, (void)f, (void)u;
  on_peer_stats("on_peer_camera_stats", id, rate, w, h, fps);
}
static void on_room_audio(uint64_t rtt, double jitter, double rate, uint64_t lost, double fraction,
                          void* u) {
  (void)u;
  say("on_global_audio_stats rtt %llu ms, jitter %.1f ms, %.0f B/s, lost %llu (%.2f)",
      (unsigned long long)rtt, jitter, rate, (unsigned long long)lost, fraction);
  pthread_mutex_lock(&lock);
  /* Only reports with bytes flowing count, so statistics for a silent room do not end the viewer's
     wait. */
  if (rate > 0) ++state.audio_stats;
  pthread_mutex_unlock(&lock);
}

/* Waits until `*flag` (read under the lock) is nonzero, at most `seconds`. */
static int wait_for(const volatile int* flag, int seconds) {
  /* pthread_cond_timedwait takes an absolute deadline on CLOCK_REALTIME by default, so the
     deadline is now plus `seconds` on that clock. */
  struct timespec until;
  clock_gettime(CLOCK_REALTIME, &until);
  until.tv_sec += seconds;
  pthread_mutex_lock(&lock);
  int rc = 0;
  while (!*flag && rc == 0) rc = pthread_cond_timedwait(&changed, &lock, &until);
  /* The flag is read again under the lock, so one set exactly at the deadline still counts as
     success. */
  int got = *flag;
  pthread_mutex_unlock(&lock);
  return got;
}

/* Read by the pusher thread and cleared by main, both through atomic builtins. */
static int pushing = 1;

static void* push_frames(void* source) {
  /* The test screen: 30 frames a second until the sharer leaves. */
  while (__atomic_load_n(&pushing, __ATOMIC_SEQ_CST)) {
    /* One 1280x720 frame, then a 33 ms sleep, which gives about 30 frames a second. */
    mova_test_push_desktop_frame(source, 1280, 720);
    struct timespec t = {0, 33 * 1000000L};
    nanosleep(&t, NULL);
  }
  return NULL;
}

/* Returns 1 so callers can write either "return fail(...)" or "status = fail(...)". */
static int fail(const char* what) {
  say("failed: %s", what);
  return 1;
}

int main(int argc, char** argv) {
  /* Accepts four or five arguments in either mode; N is parsed for "view" too, but only the sharer
     waits on it. */
  if ((argc != 4 && argc != 5) ||
      (strcmp(argv[1], "share") != 0 && strcmp(argv[1], "view") != 0)) {
    fprintf(stderr, "usage: %s share NAME ID [N] | view NAME ID\n", argv[0]);
    return 2;
  }
  const int sharer = strcmp(argv[1], "share") == 0;
  /* atoi gives 0 for text that is not a number, which makes the sharer stop at the first
     departure. */
  if (argc == 5) viewers = atoi(argv[4]);
  me = argv[2];
  /* A failed init exits with status 1 before any join is attempted. */
  if (orvo_sdk_init(0, 2, true, 0, "") != ErrorCodeRs_Ok) return fail("init");

  /* Starting from the default delegates means only the handlers assigned here replace the
     library's defaults. */
  OrvoCallbackDelegate callback = orvo_sdk_default_callback();
  callback.on_joined = on_joined;
  callback.on_result = on_result;
  OrvoListenerDelegate listener = orvo_sdk_default_listener();
  listener.on_terminate = on_terminate;
  listener.on_recovered = on_recovered;
  listener.on_user_joined = on_user_joined;
  listener.on_user_left = on_user_left;
  listener.on_peer_normal_state_updated = on_normal;
  listener.on_peer_audio_state_updated = on_audio;
  listener.on_peer_screen_state_updated = on_screen;
  listener.on_my_camera_update = on_camera;
  listener.on_my_microphone_update = on_mic;
  listener.on_my_screen_update = on_my_screen;
  listener.on_talking_state = on_talking;
  listener.on_my_talking_state = on_my_talking;
  listener.on_my_mic_stats = on_mic_stats;
  listener.on_my_camera_stats = on_cam_stats;
  listener.on_my_screen_stats = on_scr_stats;
  listener.on_peer_screen_stats = on_peer_scr_stats;
  listener.on_peer_camera_stats = on_peer_cam_stats;
  listener.on_global_audio_stats = on_room_audio;

  /* NAME and ID come from the command line; the token and room strings are fixed for the demo. */
  const OrvoSdkJoinParam param = {argv[2], argv[3], "demo-user-token", "demo-room"};
  /* The same callback delegate is passed to every later operation, so each outcome arrives at
     on_result. */
  if (orvo_sdk_join(&param, &listener, &callback) != ErrorCodeRs_Ok) return fail("join");
  /* Both a missing on_joined within 30 s and a null conference end the run. */
  if (!wait_for(&state.joined, 30) || !state.conference) return fail("no conference");

  int status = 0;
  if (sharer) {
    /* The pusher thread starts before the screen is opened, so frames are already being pushed
       when sharing begins. */
    void* source = mova_test_new_desktop_source();
    pthread_t pusher;
    pthread_create(&pusher, NULL, push_frames, source);
    if (orvo_sdk_open_my_screen(state.conference, source, NULL, &callback) != ErrorCodeRs_Ok)
      status = fail("open my screen");
    /* Shares until the viewer has come and gone. */
    else if (!wait_for(&state.peer_left, 60))
      status = fail("the viewer never left");
    /* Runs on both the success and failure paths; the pusher is stopped and joined before the
       source is released, so the thread no longer uses it. */
    orvo_sdk_close_my_screen(state.conference, &callback);
    __atomic_store_n(&pushing, 0, __ATOMIC_SEQ_CST);
    pthread_join(pusher, NULL);
    release_ref_count(source);
  } else {
    void* renderer = mova_test_new_renderer();
    /* peer_on may come from on_joined, if the screen was on before this client joined, or later
       from on_screen. */
    if (!wait_for(&state.peer_on, 30)) return fail("no screen to show");
    if (orvo_sdk_show_screen(state.conference, state.peer, renderer, &callback) != ErrorCodeRs_Ok)
      return fail("show screen");
    /* The room's mixed audio is reported with the statistics, every 5 s. */
    if (!wait_for(&state.audio_stats, 15)) status = fail("no mixed audio");
    /* w and h stay 0 unless the renderer reports a size. */
    int32_t w = 0, h = 0;
    /* The count is read after the audio wait, so it covers frames rendered for up to that long
       since show_screen. */
    uint64_t frames = mova_test_renderer_frames(renderer, &w, &h, NULL);
    say("the renderer showed %llu frames of %dx%d", (unsigned long long)frames, w, h);
    if (frames == 0) status = fail("no frames");
    /* The screen is hidden before the renderer is released. */
    orvo_sdk_hide_screen(state.conference, &callback);
    release_ref_count(renderer);
  }
  /* When quit itself fails, the run exits at once without waiting for Leave. */
  if (orvo_sdk_quit(state.conference, &callback) != ErrorCodeRs_Ok) return fail("quit");
  /* The result is ignored: after at most 30 s the conference is released whether or not Leave
     came. */
  wait_for(&state.left, 30);
  /* The conference handle is released before orvo_sdk_cleanup, the reverse of init then join. */
  orvo_sdk_release(state.conference);
  orvo_sdk_cleanup();
  say("done");
  return status;
}
