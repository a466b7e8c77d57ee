// The tab host with a keyboard: the real program, plus a thread that posts
// the keys named in the file $TAB_DRIVER_KEYS (one name a line, appended by
// the test) to the engine's inner window, as a user typing in the view would.
#include "platform/windows/windows.h"
#include "resources/browser/ie_tab/nativeHost/tabDriver/tab_driver_host.h"

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

namespace {

using namespace pelora::win;

HWND ServerWindow() {
  const std::u16string main_class = u"Ostrel Tab Driver";
  const std::u16string main_name = u"TabDriverMain";
  HWND main = FindWindowExW(HWND_MESSAGE, 0, &main_class, &main_name);
  HWND found = 0;
  EnumChildWindows(
      main,
      [](HWND h, LPARAM data) {
        std::u16string cls;
        GetClassNameW(h, cls, 260);
        if (cls == u"Internet Explorer_Server") *reinterpret_cast<HWND*>(data) = h;
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&found));
  return found;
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
      while ((target = ServerWindow()) == 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      Press(target, line);
      ++done;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

}  // namespace

int main() {
  if (const char* script = std::getenv("TAB_DRIVER_KEYS")) std::thread(Typist, script).detach();
  return pelora::tab_driver::RunTabDriverHost();
}
