/*
 * Tests the narrow window calls, thread descriptions and FormatMessageA. A narrow class is
 * registered, a window is made from a differently cased name, a posted message is dispatched to
 * its procedure, and the class is unregistered only once its window is gone. Descriptions are set
 * on fresh threads and compared with the kernel name pthread reports; a table of ids, languages
 * and buffer sizes expects either the text or a specific last error.
 */
#include "platform/windows/system.h"
#include "platform/windows/windows.h"

#include <gtest/gtest.h>

#include <pthread.h>

#include <string>
#include <thread>

namespace pelora::win {
namespace {

LRESULT NarrowProc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
  // A private message with a fixed result, so dispatch through NarrowProc can be told apart from
  // default handling.
  if (msg == WM_USER + 1) return 77;
  return DefWindowProcA(h, msg, wp, lp);
}

TEST(NarrowForms, ClassLivesUntilUnregisteredWithItsInstanceAndNoWindowsLeft) {
  const HINSTANCE exe = GetModuleHandleA(nullptr);
  ASSERT_NE(exe, 0u);
  WNDCLASSEXA wc;
  wc.style = CS_HREDRAW | CS_VREDRAW;
  wc.lpfnWndProc = NarrowProc;
  wc.hInstance = exe;
  wc.lpszClassName = "narrow_class";
  ASSERT_NE(RegisterClassExA(&wc), 0);
  EXPECT_EQ(RegisterClassExA(&wc), 0);
  EXPECT_EQ(GetLastError(), ERROR_CLASS_ALREADY_EXISTS);

  // Class names match ignoring case, so the upper-case name finds the class registered in lower
  // case.
  HWND h = CreateWindowExA(0, "NARROW_CLASS", "title", WS_OVERLAPPEDWINDOW, CW_USEDEFAULT,
                           CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, 0, 0, exe, nullptr);
  ASSERT_NE(h, 0u);
  std::u16string title;
  GetWindowTextW(h, title);
  EXPECT_EQ(title, u"title");
  ASSERT_TRUE(PostMessageA(h, WM_USER + 1, 0, 0));
  MSG msg;
  ASSERT_TRUE(PeekMessageW(msg, 0, 0, 0, PM_REMOVE));
  // The posted message is the only one queued, and dispatching it returns NarrowProc's 77.
  EXPECT_EQ(DispatchMessageW(msg), 77);

  // Unregistering fails while a window of the class exists.
  EXPECT_FALSE(UnregisterClassA("narrow_class", exe));
  EXPECT_EQ(GetLastError(), ERROR_CLASS_HAS_WINDOWS);
  DestroyWindow(h);
  // The instance is part of the class key, so another instance finds no class.
  EXPECT_FALSE(UnregisterClassA("narrow_class", exe + 1));
  EXPECT_EQ(GetLastError(), ERROR_CLASS_DOES_NOT_EXIST);
  EXPECT_TRUE(UnregisterClassA("narrow_class", exe));
  // Once unregistered, the class can make no window.
  EXPECT_EQ(CreateWindowExA(0, "narrow_class", "", 0, 0, 0, 1, 1, 0, 0, exe, nullptr), 0u);
  EXPECT_EQ(GetModuleHandleA("user32.dll"), 0u);
}

TEST(ThreadDescription, KeepsTheFullNameWhileTheKernelGetsFifteenBytes) {
  struct Case {
    std::u16string description;
    std::string kernel;
  };
  const Case cases[] = {
      {u"desktop_capturer", "desktop_capture"},
      {u"short", "short"},
      // "é" is two bytes: a cut inside it backs off to the character before.
      {u"abcdefghijklmn\u00e9x", "abcdefghijklmn"},
  };
  for (const auto& c : cases) {
    // Each case runs on a new thread so its kernel name and description start blank, and its map
    // entry is dropped when it ends.
    std::thread([&] {
      ASSERT_EQ(SetThreadDescription(GetCurrentThread(), c.description.c_str()), S_OK);
      std::u16string back;
      GetThreadDescription(GetCurrentThread(), back);
      EXPECT_EQ(back, c.description);
      EXPECT_EQ(ThreadDescriptionOf(GetCurrentThreadId()), c.description);
      // Larger than the 16 bytes a kernel name takes with its NUL.
      char name[32] = {};
      pthread_getname_np(pthread_self(), name, sizeof name);
      EXPECT_EQ(std::string(name), c.kernel);
    }).join();
  }
  EXPECT_EQ(SetThreadDescription(1234, u"x"), E_INVALIDARG);
  std::u16string mine;
  GetThreadDescription(GetCurrentThread(), mine);
  // The main thread never set a description, so it reads empty.
  EXPECT_EQ(mine, u"");
}

TEST(FormatMessage, SystemTextsAndTheirFailures) {
  struct Case {
    DWORD id;
    DWORD language;
    DWORD size;
    std::string text;  // empty: the call fails
    DWORD error;
  };
  const Case cases[] = {
      {5, LANG_EN_US, 256, "Access is denied.\r\n", 0},
      {0x80070005u, LANG_EN_US, 256, "Access is denied.\r\n", 0},
      {0x80004005u, LANG_EN_US, 256, "Unspecified error\r\n", 0},
      {0x80010106u, LANG_NEUTRAL_DEFAULT, 256, "Cannot change thread mode after it is set.\r\n",
       0},
      {0x88890004u, LANG_EN_US, 256, "", ERROR_MR_MID_NOT_FOUND},
      {5, 1031, 256, "", ERROR_RESOURCE_LANG_NOT_FOUND},
      {5, LANG_EN_US, 19, "", ERROR_INSUFFICIENT_BUFFER},  // 19 characters and no room for NUL
      {5, LANG_EN_US, 20, "Access is denied.\r\n", 0},
  };
  for (const auto& c : cases) {
    char buffer[256];
    // Cleared first so the success cases show the call leaves the last error as it was.
    SetLastError(0);
    const DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                   nullptr, c.id, c.language, buffer, c.size, nullptr);
    EXPECT_EQ(n, c.text.size()) << c.id;
    if (n != 0) {
      EXPECT_EQ(std::string(buffer), c.text);
    }
    EXPECT_EQ(GetLastError(), c.error) << c.id;
  }
}

}  // namespace
}  // namespace pelora::win
