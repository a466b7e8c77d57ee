// Per-thread message queues: posting, cross-thread sends and the get loop.
#include "platform/windows/window_state.h"
#include "platform/windows/windows.h"

#include <sys/syscall.h>
#include <unistd.h>

namespace pelora::win {
namespace detail {

// The kernel thread id, fetched once per thread and cached.
DWORD current_tid() {
  thread_local const DWORD tid = static_cast<DWORD>(::syscall(SYS_gettid));
  return tid;
}

namespace {

// Ends the thread's queue with the thread: nobody will handle what was sent
// to it any more, so its senders are released.
struct QueueOwner {
  // Built on a thread's first call to current_queue and destroyed when that thread exits.
  std::shared_ptr<ThreadQueue> queue = std::make_shared<ThreadQueue>();
  QueueOwner() { queue->tid = current_tid(); }
  ~QueueOwner() {
    std::deque<std::shared_ptr<SentItem>> pending;
    {
      std::lock_guard lock(queue->m);
      queue->dead = true;
      // Pending items are swapped out under the queue lock and released after it is dropped, so no
      // queue lock is held while a sender's lock is taken. Released senders get the result their
      // item already held.
      pending.swap(queue->sent);
    }
    for (auto& item : pending) {
      std::lock_guard lock(item->sender->m);
      item->done = true;
      item->sender->cv.notify_all();
    }
  }
};

}  // namespace

std::shared_ptr<ThreadQueue> current_queue() {
  thread_local QueueOwner owner;
  return owner.queue;
}

namespace {

// Runs the window procedure on the receiving thread, then publishes the result under the sender's
// lock; the sender's wait checks `done`.
void handle_sent(const std::shared_ptr<SentItem>& item) {
  const LRESULT r =
      call_window(item->msg.hwnd, item->msg.message, item->msg.wParam, item->msg.lParam);
  std::lock_guard lock(item->sender->m);
  item->result = r;
  item->done = true;
  item->sender->cv.notify_all();
}

// Handles one message sent to this thread; false when there was none.
bool handle_one_sent(ThreadQueue& q) {
  // The item is popped under the lock but handled without it, so the window procedure may post or
  // send to this same thread.
  std::shared_ptr<SentItem> item;
  {
    std::lock_guard lock(q.m);
    if (q.sent.empty()) return false;
    item = std::move(q.sent.front());
    q.sent.pop_front();
  }
  handle_sent(item);
  return true;
}

// A visible, invalid window of this thread, to be painted once nothing else
// is queued.
HWND window_to_paint(ThreadQueue& q) {
  // The hint is cleared only when no window of this queue needs painting; after a find it stays
  // set, so the next empty step looks again. The state lock is taken before the queue lock.
  auto& s = state();
  std::lock_guard lock(s.m);
  for (auto& [h, w] : s.windows) {
    if (w.queue.get() == &q && w.invalid && !w.destroying && visible_locked(s, h)) return h;
  }
  std::lock_guard qlock(q.m);
  q.paint_hint = false;
  return 0;
}

void note_keys(ThreadQueue& q, const MSG& msg) {
  // Only the low byte of wParam counts, so the index is always 0 to 255.
  const auto vk = static_cast<std::size_t>(msg.wParam & 0xFF);
  if (msg.message == WM_KEYDOWN || msg.message == WM_SYSKEYDOWN) q.keys_down[vk] = true;
  if (msg.message == WM_KEYUP || msg.message == WM_SYSKEYUP) q.keys_down[vk] = false;
}

// One step of the get loop: handles a sent message, or fills msg, or finds
// nothing queued.
enum class Step { kHandledSent, kMessage, kEmpty };

// Order of priority: sent messages, posted messages, then quit, then paint. WM_PAINT is made up on
// each call and never removed.
Step next(ThreadQueue& q, MSG& msg, bool remove) {
  if (handle_one_sent(q)) return Step::kHandledSent;
  bool check_paint = false;
  {
    std::lock_guard lock(q.m);
    if (!q.posted.empty()) {
      msg = q.posted.front();
      if (remove) q.posted.pop_front();
      return Step::kMessage;
    }
    if (q.quit) {
      msg = MSG{0, WM_QUIT, static_cast<WPARAM>(q.quit_code), 0};
      // Peeking without removal leaves the quit flag set, so WM_QUIT keeps being reported.
      if (remove) q.quit = false;
      return Step::kMessage;
    }
    check_paint = q.paint_hint;
  }
  if (check_paint) {
    if (HWND h = window_to_paint(q)) {
      msg = MSG{h, WM_PAINT, 0, 0};
      return Step::kMessage;
    }
  }
  return Step::kEmpty;
}

}  // namespace
}  // namespace detail

using namespace detail;

// A call on the owning thread runs the window procedure directly; an unknown window returns 0.
LRESULT SendMessageW(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  auto& s = state();
  std::shared_ptr<ThreadQueue> target;
  {
    std::lock_guard lock(s.m);
    auto it = s.windows.find(hwnd);
    if (it == s.windows.end()) return 0;
    if (it->second.tid != current_tid()) target = it->second.queue;
  }
  if (!target) return call_window(hwnd, msg, wp, lp);

  auto self = current_queue();
  auto item = std::make_shared<SentItem>();
  item->msg = MSG{hwnd, msg, wp, lp};
  item->sender = self;
  {
    std::lock_guard lock(target->m);
    // A thread that has already exited gets nothing queued, and the sender returns 0 at once.
    if (target->dead) return 0;
    target->sent.push_back(item);
    target->cv.notify_all();
  }
  // Messages sent to this thread meanwhile are handled, as the system does.
  for (;;) {
    // Draining its own sent messages while it waits lets two threads send to each other without
    // blocking forever.
    while (handle_one_sent(*self)) {
    }
    std::unique_lock lock(self->m);
    if (item->done) return item->result;
    // Woken either by handle_sent on the target thread or by a new message sent to this thread.
    self->cv.wait(lock, [&] { return item->done || !self->sent.empty(); });
    if (item->done) return item->result;
  }
}

BOOL PostMessageW(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  auto& s = state();
  std::shared_ptr<ThreadQueue> target;
  {
    std::lock_guard lock(s.m);
    // A null window posts to the current thread's queue; DispatchMessageW returns 0 for such
    // messages.
    if (hwnd == 0) {
      target = current_queue();
    } else {
      auto it = s.windows.find(hwnd);
      if (it == s.windows.end()) return FALSE;
      target = it->second.queue;
    }
  }
  std::lock_guard lock(target->m);
  target->posted.push_back(MSG{hwnd, msg, wp, lp});
  target->cv.notify_all();
  return TRUE;
}

void PostQuitMessage(int exit_code) {
  auto q = current_queue();
  std::lock_guard lock(q->m);
  q->quit = true;
  q->quit_code = exit_code;
  q->cv.notify_all();
}

// The filter arguments are ignored; FALSE is returned only for WM_QUIT. The wait includes
// paint_hint, which window_to_paint clears when nothing needs painting, so the loop does not spin.
BOOL GetMessageW(MSG& msg, HWND, UINT, UINT) {
  auto q = current_queue();
  for (;;) {
    switch (next(*q, msg, true)) {
      case Step::kHandledSent:
        continue;
      case Step::kMessage:
        note_keys(*q, msg);
        return msg.message == WM_QUIT ? FALSE : TRUE;
      case Step::kEmpty: {
        std::unique_lock lock(q->m);
        q->cv.wait(lock, [&] {
          return !q->sent.empty() || !q->posted.empty() || q->quit || q->paint_hint;
        });
      }
    }
  }
}

BOOL PeekMessageW(MSG& msg, HWND, UINT, UINT, UINT remove) {
  auto q = current_queue();
  for (;;) {
    switch (next(*q, msg, remove == PM_REMOVE)) {
      case Step::kHandledSent:
        continue;
      case Step::kMessage:
        // Keys are noted only on removal, so a message peeked and left in the queue is not counted
        // twice.
        if (remove == PM_REMOVE) note_keys(*q, msg);
        return TRUE;
      case Step::kEmpty:
        return FALSE;
    }
  }
}

// Letters become lower case whatever the shift state ('A', 0x41, gives u'a'); digits and space
// pass unchanged. TRUE comes back for every key-down, even one that yields no character.
BOOL TranslateMessage(const MSG& msg) {
  if (msg.message != WM_KEYDOWN && msg.message != WM_SYSKEYDOWN) return FALSE;
  const auto vk = static_cast<int>(msg.wParam);
  char16_t ch = 0;
  if (vk >= 'A' && vk <= 'Z') ch = static_cast<char16_t>(vk - 'A' + 'a');
  if ((vk >= '0' && vk <= '9') || vk == ' ') ch = static_cast<char16_t>(vk);
  if (ch != 0)
    PostMessageW(msg.hwnd, msg.message == WM_KEYDOWN ? WM_CHAR : WM_SYSCHAR, ch, msg.lParam);
  return TRUE;
}

LRESULT DispatchMessageW(const MSG& msg) {
  if (msg.hwnd == 0) return 0;
  return call_window(msg.hwnd, msg.message, msg.wParam, msg.lParam);
}

DWORD GetCurrentThreadId() { return current_tid(); }

// Reports only the pressed bit (0x8000) from the key messages this thread has removed; the toggle
// bit is never set.
SHORT GetKeyState(int virtual_key) {
  auto q = current_queue();
  return q->keys_down[static_cast<std::size_t>(virtual_key & 0xFF)] ? static_cast<SHORT>(-32768)
                                                                    : 0;
}

}  // namespace pelora::win
