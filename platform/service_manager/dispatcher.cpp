/*
 * Runs the one service of this process for the service store. StartServiceCtrlDispatcher takes the
 * service name and start id from the environment and claims that pending start in the store. It
 * then runs the service procedure on a detached thread and loops on the calling thread, handing
 * each unhandled control row for that start to the registered handler. RegisterServiceCtrlHandler
 * records the handler and returns the shared Dispatched pointer as the status handle.
 * SetServiceStatus writes the state and a report row, and once SERVICE_STOPPED is committed it
 * ends the loop. The loop is woken through a pipe written by the control signal handler and by
 * SetServiceStatus, with a poll timeout as a fallback.
 */
#include "platform/service_manager/dispatcher.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "platform/service_manager/service_row.h"
#include "platform/service_manager/service_store.h"

namespace pelora::platform::service_manager {
namespace {

// The one service this process runs, from the dispatcher's start on. Never
// freed: the service's threads may outlive the dispatcher.
struct Dispatched {
  std::shared_ptr<Store> store;
  std::string name;
  std::int64_t start_id = 0;
  // Atomic because the service thread sets it while the dispatcher loop reads it.
  std::atomic<HandlerFunction> handler{nullptr};
  std::atomic<bool> stopped{false};
  int wake_read = -1;
  int wake_write = -1;
  // Owns the argument strings; argv points into them, so these strings must not change once argv
  // is built.
  std::vector<std::string> argument_texts;
  std::vector<char*> argv;
};

// Set only after Connect succeeds, so a failed attempt leaves it null and a later call may try
// again.
std::atomic<Dispatched*> g_dispatched{nullptr};
// Kept apart from g_dispatched so the signal handler needs only a file descriptor, and can use it
// before the service has connected.
std::atomic<int> g_wake_write{-1};

void Wake() {
  const int fd = g_wake_write.load();
  if (fd >= 0) {
    const char byte = 1;
    // The pipe is non-blocking, so a full pipe drops the byte instead of blocking. Bytes already
    // waiting in the pipe will wake the loop anyway.
    [[maybe_unused]] const auto written = write(fd, &byte, 1);
  }
}

extern "C" void OnControlSignal(int) {
  // Restores errno, because the write may change it under the code that the signal interrupted.
  const int saved = errno;
  Wake();
  errno = saved;
}

bool EqualsIgnoringAsciiCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           auto fold = [](char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; };
           return fold(x) == fold(y);
         });
}

// Claims the start the manager made for this process: the service must be
// start pending for exactly that start and not yet claimed.
Win32Error Connect(Dispatched& d) {
  SqliteDb& db = *d.store->db;
  std::lock_guard lock(db.mutex());
  SqliteDb::Transaction txn(db, true);
  ServiceRow row;
  if (!txn.ok() || !LoadServiceRow(db, d.name, row) || row.start_id != d.start_id ||
      row.connected || row.status.current_state != SERVICE_START_PENDING) {
    return ERROR_FAILED_SERVICE_CONTROLLER_CONNECT;
  }
  SqliteStatement s(db, "UPDATE services SET connected = 1, pid = ? WHERE name = ?");
  s.Bind(1, static_cast<std::int64_t>(getpid())).Bind(2, row.name);
  s.Step();
  if (!txn.Commit()) return ERROR_FAILED_SERVICE_CONTROLLER_CONNECT;
  d.name = row.name;
  d.argument_texts.insert(d.argument_texts.begin(), row.name);
  for (auto& a : row.start_args) d.argument_texts.push_back(std::move(a));
  return ERROR_SUCCESS;
}

struct Control {
  std::int64_t id;
  std::uint32_t code;
};

// Filters by start_id, so controls sent to an earlier start of the same service are never
// delivered. Rows come back in id order.
std::vector<Control> PendingControls(Dispatched& d) {
  std::vector<Control> controls;
  SqliteDb& db = *d.store->db;
  std::lock_guard lock(db.mutex());
  SqliteDb::Transaction txn(db, false);
  SqliteStatement s(db,
                    "SELECT id, control FROM service_controls WHERE service = ? AND start_id = ? "
                    "AND handled = 0 ORDER BY id");
  s.Bind(1, d.name).Bind(2, d.start_id);
  while (s.Step()) controls.push_back({s.Int(0), static_cast<std::uint32_t>(s.Int(1))});
  return controls;
}

// Called after the handler returns, so a control is read again on every pass until it is marked.
void MarkHandled(Dispatched& d, std::int64_t id) {
  SqliteDb& db = *d.store->db;
  std::lock_guard lock(db.mutex());
  SqliteDb::Transaction txn(db, true);
  SqliteStatement s(db, "UPDATE service_controls SET handled = 1 WHERE id = ?");
  s.Bind(1, id);
  s.Step();
  txn.Commit();
}

}  // namespace

Win32Error StartServiceCtrlDispatcher(const ServiceTableEntry* table) {
  // Only the first table entry is run.
  if (table == nullptr || table[0].service_proc == nullptr) return ERROR_INVALID_PARAMETER;
  if (g_dispatched.load() != nullptr) return ERROR_SERVICE_ALREADY_RUNNING;
  const char* name = std::getenv(kServiceProcessVariable);
  const char* start = std::getenv(kServiceStartVariable);
  // Both variables must be present; without them there is no start to claim.
  if (name == nullptr || start == nullptr) return ERROR_FAILED_SERVICE_CONTROLLER_CONNECT;
  auto* d = new Dispatched;
  d->name = name;
  const std::string_view start_text(start);
  std::from_chars(start_text.data(), start_text.data() + start_text.size(), d->start_id);
  d->store = StoreForCurrentRoot();
  int fds[2];
  // O_CLOEXEC keeps the pipe out of child programs. O_NONBLOCK lets the drain loop stop once the
  // pipe is empty and keeps Wake from blocking.
  if (!d->store || pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) {
    delete d;
    return ERROR_FAILED_SERVICE_CONTROLLER_CONNECT;
  }
  d->wake_read = fds[0];
  d->wake_write = fds[1];
  // Published before the signal handler is installed, so an early signal finds the pipe.
  g_wake_write = fds[1];
  struct sigaction action {};
  action.sa_handler = OnControlSignal;
  // SA_RESTART makes system calls interrupted by the control signal resume where they support it,
  // rather than fail with EINTR.
  action.sa_flags = SA_RESTART;
  sigemptyset(&action.sa_mask);
  sigaction(kControlSignal, &action, nullptr);

  if (const Win32Error e = Connect(*d); e != ERROR_SUCCESS) {
    // Unpublishes the descriptor before closing it; the handler stays installed but then does
    // nothing.
    g_wake_write = -1;
    close(fds[0]);
    close(fds[1]);
    delete d;
    return e;
  }
  // Published before the service thread starts, so RegisterServiceCtrlHandler called from
  // service_proc finds it.
  g_dispatched = d;
  // argv is built only once argument_texts is final and ends with a null entry; the count passed
  // excludes that null.
  for (auto& text : d->argument_texts) d->argv.push_back(text.data());
  d->argv.push_back(nullptr);
  // Detached; the Dispatched it reaches is never freed, so its pointers stay valid.
  std::thread(table[0].service_proc, static_cast<std::uint32_t>(d->argument_texts.size()),
              d->argv.data())
      .detach();

  // Controls run on this thread, one at a time, until the service stops.
  while (!d->stopped) {
    pollfd p{d->wake_read, POLLIN, 0};
    poll(&p, 1, 200);  // the timeout also covers a signal that came too early
    char drain[64];
    // Empties the pipe, so several wakes since the last pass lead to one pass over the pending
    // controls.
    while (read(d->wake_read, drain, sizeof drain) > 0) {
    }
    for (const Control& c : PendingControls(*d)) {
      // A control that arrives before a handler is registered is marked handled without being
      // delivered.
      if (HandlerFunction handler = d->handler.load()) handler(c.code);
      MarkHandled(*d, c.id);
    }
  }
  return ERROR_SUCCESS;
}

StatusHandle RegisterServiceCtrlHandler(const char* service_name, HandlerFunction handler) {
  Dispatched* d = g_dispatched.load();
  if (d == nullptr || service_name == nullptr || handler == nullptr ||
      !EqualsIgnoringAsciiCase(service_name, d->name)) {
    return 0;
  }
  d->handler = handler;
  return reinterpret_cast<StatusHandle>(d);
}

bool SetServiceStatus(StatusHandle handle, const ServiceStatus& status) {
  Dispatched* d = g_dispatched.load();
  // Accepts only the handle that RegisterServiceCtrlHandler gave out for the current dispatcher.
  if (handle == 0 || reinterpret_cast<Dispatched*>(handle) != d) return false;
  SqliteDb& db = *d->store->db;
  {
    std::lock_guard lock(db.mutex());
    SqliteDb::Transaction txn(db, true);
    ServiceRow row;
    // A row whose start_id differs belongs to another start of the service, so nothing is written.
    if (!txn.ok() || !LoadServiceRow(db, d->name, row) || row.start_id != d->start_id) return false;
    const bool stopped = status.current_state == SERVICE_STOPPED;
    SqliteStatement update(
        db,
        "UPDATE services SET state = ?, controls_accepted = ?, win32_exit_code = ?, "
        "service_exit_code = ?, check_point = ?, wait_hint = ?, pid = ? "
        "WHERE name = ?");
    update.Bind(1, std::int64_t{status.current_state})
        .Bind(2, std::int64_t{status.controls_accepted});
    update.Bind(3, std::int64_t{status.win32_exit_code});
    update.Bind(4, std::int64_t{status.service_specific_exit_code});
    update.Bind(5, std::int64_t{status.check_point}).Bind(6, std::int64_t{status.wait_hint});
    // Clears pid once the service reports stopped.
    update.Bind(7, stopped ? std::int64_t{0} : std::int64_t{getpid()}).Bind(8, d->name);
    update.Step();
    SqliteStatement report(
        db,
        "INSERT INTO service_status_reports(service, start_id, service_type, state, "
        "controls_accepted, win32_exit_code, service_exit_code, check_point, "
        "wait_hint) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)");
    report.Bind(1, d->name).Bind(2, d->start_id).Bind(3, std::int64_t{status.service_type});
    report.Bind(4, std::int64_t{status.current_state})
        .Bind(5, std::int64_t{status.controls_accepted});
    report.Bind(6, std::int64_t{status.win32_exit_code});
    report.Bind(7, std::int64_t{status.service_specific_exit_code});
    report.Bind(8, std::int64_t{status.check_point}).Bind(9, std::int64_t{status.wait_hint});
    report.Step();
    // A service marked for deletion has its rows removed in the same transaction that records it
    // as stopped.
    if (stopped && row.marked_for_delete) RemoveServiceRows(db, d->name);
    if (!txn.Commit()) return false;
    // Set only after the commit succeeds, so the loop ends only once the stop is stored. Wake then
    // ends the loop without waiting for the poll timeout.
    if (stopped) d->stopped = true;
  }
  Wake();
  return true;
}

}  // namespace pelora::platform::service_manager
