// Publishing windows to other processes: one text file per process under
// $PELORA_PLATFORM_ROOT/windows, rewritten atomically on every change.
#include "platform/windows/wide_text.h"
#include "platform/windows/window_state.h"

#include <fmt/format.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <unistd.h>

namespace pelora::win::detail {
namespace {

namespace fs = std::filesystem;

// When PELORA_PLATFORM_ROOT is unset or empty, the store is off: publishing writes nothing and
// lookups find no foreign windows.
std::optional<fs::path> store_dir() {
  const char* root = std::getenv("PELORA_PLATFORM_ROOT");
  if (root == nullptr || *root == '\0') return std::nullopt;
  return fs::path(root) / "windows";
}

// Hex keeps names that contain spaces as one whitespace-separated field, and "-" marks empty text
// so the field is never missing; u"Ab" becomes "4162".
std::string to_hex(const std::u16string& text) {
  const std::string utf8 = Utf16ToUtf8Lossy(text);
  if (utf8.empty()) return "-";
  std::string out;
  for (unsigned char c : utf8) out += fmt::format("{:02x}", c);
  return out;
}

// Reads two hex digits at a time; an odd trailing digit is dropped.
std::u16string from_hex(const std::string& hex) {
  if (hex == "-") return {};
  std::string bytes;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
    bytes.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return Utf8ToUtf16Lossy(bytes);
}

// Registered with atexit, so a normal exit deletes this process's file; readers also skip the
// files of processes that no longer exist.
void remove_own_file() {
  if (auto dir = store_dir()) {
    std::error_code ec;
    fs::remove(*dir / fmt::format("{}.win", getpid()), ec);
  }
}

// Writes one line per window, depth-first with each parent before its children. Handles and styles
// are written in hex, and pid, tid and rect in decimal, in the order read_file expects.
void write_window(std::ostream& out, const State& s, HWND h) {
  const Window& w = s.windows.at(h);
  out << fmt::format("{:x} {:x} {:x} {} {} {:x} {:x} {} {} {} {} {} {}\n", w.handle, w.parent,
                     w.owner, getpid(), w.tid, static_cast<std::uint32_t>(w.style), w.ex_style,
                     w.rect.left, w.rect.top, w.rect.right, w.rect.bottom, to_hex(w.class_name),
                     to_hex(w.name));
  for (HWND c : w.children) write_window(out, s, c);
}

// Style is read as an unsigned 32-bit value and then cast to LONG, because write_window prints it
// unsigned.
std::vector<Record> read_file(const fs::path& path) {
  std::vector<Record> out;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    Record r;
    std::uint32_t style = 0;
    std::string cls, name;
    fields >> std::hex >> r.handle >> r.parent >> r.owner >> std::dec >> r.pid >> r.tid >>
        std::hex >> style >> r.ex_style >> std::dec >> r.rect.left >> r.rect.top >>
        r.rect.right >> r.rect.bottom >> cls >> name;
    // A malformed line is skipped, and reading goes on with the next line.
    if (!fields) continue;
    r.style = static_cast<LONG>(style);
    r.class_name = from_hex(cls);
    r.name = from_hex(name);
    out.push_back(std::move(r));
  }
  return out;
}

}  // namespace

void publish_locked(State& s) {
  // The root is read each time: tests give each case a root of its own.
  const std::optional<fs::path> dir = store_dir();
  if (!dir) return;
  // Makes atexit register only once per process: on the first publish that finds a root.
  static bool registered = false;
  std::error_code ec;
  fs::create_directories(*dir, ec);
  if (!registered) {
    std::atexit(remove_own_file);
    registered = true;
  }
  std::ostringstream text;
  for (HWND h : s.roots) write_window(text, s, h);
  // Writing to pid.tmp and then renaming it over pid.win means readers see either the old file or
  // the new one, never a half-written one.
  const fs::path tmp = *dir / fmt::format("{}.tmp", getpid());
  {
    std::ofstream out(tmp, std::ios::trunc);
    out << text.str();
  }
  fs::rename(tmp, *dir / fmt::format("{}.win", getpid()), ec);
}

std::vector<Record> foreign_records() {
  std::vector<Record> out;
  auto dir = store_dir();
  if (!dir) return out;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(*dir, ec)) {
    if (entry.path().extension() != ".win") continue;
    // The file stem is the pid. A stem that is not a number gives 0 and is skipped. This process's
    // own file is skipped as well, since its windows are already in State.
    const long pid = std::strtol(entry.path().stem().c_str(), nullptr, 10);
    if (pid <= 0 || pid == getpid()) continue;
    // A file left by a process that died is not a window any more.
    if (::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH) continue;
    auto records = read_file(entry.path());
    out.insert(out.end(), records.begin(), records.end());
  }
  return out;
}

std::optional<Record> foreign_record(HWND h) {
  auto dir = store_dir();
  // The bits of the handle above the low 24 name the owning process; handle 0x1234000005 gives pid
  // 0x1234 (4660) and so reads 4660.win.
  const auto pid = static_cast<pid_t>(h >> 24);
  if (!dir || pid <= 0 || pid == getpid()) return std::nullopt;
  if (::kill(pid, 0) != 0 && errno == ESRCH) return std::nullopt;
  for (auto& r : read_file(*dir / fmt::format("{}.win", pid)))
    if (r.handle == h) return r;
  return std::nullopt;
}

}  // namespace pelora::win::detail
