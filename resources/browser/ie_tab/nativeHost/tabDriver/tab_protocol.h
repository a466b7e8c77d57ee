// The JSON messages between the browser and the tab host.
#pragma once

#include "platform/windows/types.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace pelora::tab_driver {

enum class TabCommandKind : int {
  kNone = 0,
  SYN = 1,
  SET_IE_EMULATION_VERSION = 2,
  SET_DRIVER_FEATURES = 3,
  WEBDRIVER_CREATE = 4,
  LOAD = 5,
  ATTACH = 6,
  RESIZE_AND_FOCUS = 7,
  PAGE_UNLOADED = 8,
  ACTIVATED = 10,
  DEACTIVATED = 11,
  DETACH = 12,
  SYNC_COOKIES = 13,
  SET_FOREGROUND = 14,
};

// The wParam of WM_HOST_EVENT.
enum HostEventCode : int {
  ACK_SYN = 1,
  CREATE_SUCCESS = 2,
  ATTACH_SUCCESS = 3,
  TITLE_CHANGE = 4,
  BEFORE_LOADING = 5,
  LOAD_COMPLETE = 6,
  NEW_WINDOW = 7,
  WINDOW_CLOSING = 8,
  FILE_DOWNLOAD = 9,
  CLOSED = 10,
  FULLSCREEN = 11,
};

struct TabCommand {
  TabCommandKind kind = TabCommandKind::kNone;
  std::int32_t hostWindowId = 0;
  std::int32_t emulationVersion = 0;
  std::int32_t startY = 0;
  std::int32_t innerWidth = 0;
  std::int32_t innerHeight = 0;
  bool peloraOrNot = false;
  bool enableNewTab = false;
  std::string callId;
  std::u16string url;
  std::u16string tabTitle;
  std::u16string cookies;
};

// Fills `command` from one message body. A body that does not parse leaves
// the command empty and returns true; false means the message parsed but
// cannot be converted (a root that is not an object, a key of the wrong
// type, text that is not UTF-8) and must be dropped.
bool ParseTabCommand(const std::string& body, TabCommand& command);

// Parses one message and carries it out; a message that cannot be converted
// is dropped without a reply.
void DispatchTabCommand(const std::string& body);

// Writes the event's message to the browser. `value` is, by code: the call
// id (1, 2); the browser window (3); a NUL-terminated wide text or 0 (4, 6,
// 7); unused otherwise.
void SendHostEvent(int code, win::LPARAM value);

// The message SendHostEvent writes, for the driver with host window id `id`;
// nullopt when the event sends nothing.
std::optional<std::string> BuildHostEvent(int code, win::LPARAM value, std::int32_t id);

std::string EscapeJsonValue(std::string_view text);

// Strict UTF-8 to UTF-16; nullopt when the text is not UTF-8.
std::optional<std::u16string> Utf8ToWide(std::string_view text);

// The decimal call id at the start of the text (leading white space and a
// sign allowed); nullopt when there are no digits or it does not fit.
std::optional<std::int32_t> CallIdNumber(std::string_view text);

}  // namespace pelora::tab_driver
