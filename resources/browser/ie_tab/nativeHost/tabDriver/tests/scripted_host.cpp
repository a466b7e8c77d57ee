// The tab host with a user and a page: the real program, plus a thread that
// carries out the lines of the file $TAB_DRIVER_SCRIPT as the test appends
// them. A key name ("ctrl+t", "f11") is posted to the engine's inner window
// as a user typing in the view would; "title:TEXT", "popup:URL" and "quit"
// make the tab's engine fire what a page's script would.
#include "platform/web_engine/ax_host.h"
#include "platform/web_engine/testing.h"
#include "platform/windows/wide_text.h"
#include "platform/windows/windows.h"
#include "resources/browser/ie_tab/nativeHost/tabDriver/tab_driver_host.h"

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

namespace {

using namespace pelora::win;

constexpr UINT kRunScriptLine = WM_USER + 77;
WNDPROC g_driver_window_proc = nullptr;

// The last window of the class under `parent` (the newest view's).
HWND FindUnder(HWND parent, const std::u16string& class_name) {
  struct Search {
    std::u16string class_name;
    HWND found = 0;
  } search{class_name};
  EnumChildWindows(
      parent,
      [](HWND h, LPARAM data) {
        auto* s = reinterpret_cast<Search*>(data);
        std::u16string cls;
        GetClassNameW(h, cls, 260);
        if (cls == s->class_name && s->found == 0) s->found = h;
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&search));
  return search.found;
}

HWND MainWindow() {
  const std::u16string main_class = u"Ostrel Tab Driver";
  const std::u16string main_name = u"TabDriverMain";
  return FindWindowExW(HWND_MESSAGE, 0, &main_class, &main_name);
}

// Runs on the UI thread, in the driver window's procedure.
void RunPageLine(const std::string& line) {
  HWND sink = FindUnder(MainWindow(), u"IEEventSink");
  auto* host = reinterpret_cast<pelora::web_engine::AxHost*>(
      SendMessageW(sink, pelora::web_engine::AtlGetHostMessage(), 0, 0));
  if (host == nullptr) return;
  namespace page = pelora::web_engine::testing;
  auto* control = host->control();
  if (line.starts_with("title:")) {
    page::ChangeTitle(*control, Utf8ToUtf16Lossy(line.substr(6)));
  } else if (line.starts_with("popup:")) {
    // The page opens a window and asks for it to sit at left -50.
    const std::u16string url = Utf8ToUtf16Lossy(line.substr(6));
    pelora::web_engine::WebBrowser* opened = nullptr;
    bool cancel = false;
    control->Fire([&](pelora::web_engine::BrowserEvents& s) {
      s.NewWindow3(&opened, cancel, 0, url, url);
    });
    if (opened != nullptr) {
      page::RequestWindowGeometry(*opened, -50, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT);
      opened->Navigate2(url);
    }
  } else if (line == "quit") {
    page::Quit(*control);
  }
}

LRESULT DriverWindowProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == kRunScriptLine) {
    RunPageLine(*reinterpret_cast<const std::string*>(lp));
    return 0;
  }
  return CallWindowProcW(g_driver_window_proc, hwnd, msg, wp, lp);
}

void Press(HWND target, const std::string& name) {
  const bool ctrl = name.starts_with("ctrl+");
  const std::string key = ctrl ? name.substr(5) : name;
  WPARAM vk = key.size() == 1 ? static_cast<WPARAM>(std::toupper(key[0])) : 0;
  if (key == "f5") vk = VK_F5;
  if (key == "f11") vk = VK_F11;
  if (ctrl) PostMessageW(target, WM_KEYDOWN, VK_CONTROL, 0);
  PostMessageW(target, WM_KEYDOWN, vk, 0);
  PostMessageW(target, WM_KEYUP, vk, 0);
  if (ctrl) PostMessageW(target, WM_KEYUP, VK_CONTROL, 0);
}

void Typist(std::string script) {
  std::size_t done = 0;
  for (;;) {
    std::ifstream in(script);
    std::string line;
    std::size_t index = 0;
    while (std::getline(in, line)) {
      if (index++ < done) continue;
      HWND target = 0;
      while ((target = FindUnder(MainWindow(), u"Internet Explorer_Server")) == 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      if (line.find(':') != std::string::npos || line == "quit") {
        const HWND driver_window = FindUnder(MainWindow(), u"Ostrel Tab Driver");
        if (g_driver_window_proc == nullptr)
          g_driver_window_proc = reinterpret_cast<WNDPROC>(SetWindowLongPtrW(
              driver_window, GWL_WNDPROC, reinterpret_cast<LONG_PTR>(&DriverWindowProc)));
        SendMessageW(driver_window, kRunScriptLine, 0, reinterpret_cast<LPARAM>(&line));
      } else {
        Press(target, line);
      }
      ++done;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

}  // namespace

int main() {
  if (const char* script = std::getenv("TAB_DRIVER_SCRIPT")) std::thread(Typist, script).detach();
  return pelora::tab_driver::RunTabDriverHost();
}
