// FormatMessageA over the system's English message texts for the codes that
// this tree's callers report: Win32 errors and the COM, DXGI and window
// HRESULTs. Audio-client HRESULTs have no system text, as on the system.
#include "platform/windows/system.h"

#include <cstring>
#include <string_view>

namespace pelora::win {
namespace {

// One table row: an id and a text that views a string literal, so it lives for the whole program.
struct SystemMessage {
  DWORD id;
  std::string_view text;
};

// Searched linearly and the first matching id wins, so ids must not repeat; texts keep the CR LF
// breaks inside multi-line messages too.
constexpr SystemMessage kMessages[] = {
    {0, "The operation completed successfully.\r\n"},
    {1, "Incorrect function.\r\n"},
    {2, "The system cannot find the file specified.\r\n"},
    {3, "The system cannot find the path specified.\r\n"},
    {5, "Access is denied.\r\n"},
    {6, "The handle is invalid.\r\n"},
    {8, "Not enough memory resources are available to process this command.\r\n"},
    {13, "The data is invalid.\r\n"},
    {14, "Not enough memory resources are available to complete this operation.\r\n"},
    {31, "A device attached to the system is not functioning.\r\n"},
    {87, "The parameter is incorrect.\r\n"},
    {122, "The data area passed to a system call is too small.\r\n"},
    {126, "The specified module could not be found.\r\n"},
    {170, "The requested resource is in use.\r\n"},
    {258, "The wait operation timed out.\r\n"},
    {1168, "Element not found.\r\n"},
    {1400, "Invalid window handle.\r\n"},
    {1410, "Class already exists.\r\n"},
    {1411, "Class does not exist.\r\n"},
    {1412, "Class still has open windows.\r\n"},
    {0x8000000E, "A method was called at an unexpected time.\r\n"},
    {0x80004001, "Not implemented\r\n"},
    {0x80004002, "No such interface supported\r\n"},
    {0x80004003, "Invalid pointer\r\n"},
    {0x80004004, "Operation aborted\r\n"},
    {0x80004005, "Unspecified error\r\n"},
    {0x8000FFFF, "Catastrophic failure\r\n"},
    {0x80010106, "Cannot change thread mode after it is set.\r\n"},
    {0x80040154, "Class not registered\r\n"},
    {0x800401F0, "CoInitialize has not been called.\r\n"},
    {0x887A0001,
     "The application made a call that is invalid. Either the parameters of the call or the "
     "state of some object was incorrect.\r\nEnable the D3D debug layer in order to see "
     "details via debug messages.\r\n"},
    {0x887A0002,
     "The object was not found. If calling IDXGIFactory::EnumAdaptes, there is no adapter "
     "with the specified ordinal.\r\n"},
    {0x887A0005,
     "The GPU device instance has been suspended. Use GetDeviceRemovedReason to determine the "
     "appropriate action.\r\n"},
    {0x887A0006,
     "The GPU will not respond to more commands, most likely because of an invalid command "
     "passed by the calling application.\r\n"},
    {0x887A0007,
     "The GPU will not respond to more commands, most likely because some other application "
     "submitted invalid commands.\r\nThe calling application should re-create the device and "
     "continue.\r\n"},
    {0x887A0020,
     "An internal issue prevented the driver from carrying out the specified operation. The "
     "driver's state is probably suspect, and the application should not continue.\r\n"},
    {0x887A0026,
     "The desktop duplication interface is invalid. The desktop duplication interface "
     "typically becomes invalid when a different type of image is displayed on the "
     "desktop.\r\n"},
    {0x887A0027,
     "The time-out interval elapsed before the next desktop frame was available.\r\n"},
};

// Returns a pointer into kMessages or null. An exact row is tried first; then an HRESULT whose top
// 16 bits are 0x8007 retries with its low 16 bits, so 0x80070005 gives the text of 5. The retried
// id has its top bits clear, so the recursion goes one level at most.
const SystemMessage* find_message(DWORD id) {
  for (const auto& m : kMessages)
    if (m.id == id) return &m;
  // HRESULT_FROM_WIN32 values carry the Win32 error's own text.
  if ((id & 0xFFFF0000u) == 0x80070000u) return find_message(id & 0xFFFFu);
  // Ids with no row, including HRESULTs of other facilities, end here.
  return nullptr;
}

}  // namespace

DWORD FormatMessageA(DWORD flags, const void*, DWORD message_id, DWORD language_id,
                     char* buffer, DWORD size, va_list*) {
  // Buffer allocation by the call and string or module sources are refused; the source and
  // argument list are never read, so texts are copied as stored.
  constexpr DWORD kUnsupported =
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_STRING | FORMAT_MESSAGE_FROM_HMODULE;
  // Checks run in this order, so a bad flag combination or null buffer is reported before an
  // unknown language, an unknown id or a small buffer.
  if ((flags & FORMAT_MESSAGE_FROM_SYSTEM) == 0 || (flags & kUnsupported) != 0 ||
      buffer == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  // Only the neutral default (0) and English (1033) are served, both with the same texts.
  if (language_id != LANG_NEUTRAL_DEFAULT && language_id != LANG_EN_US) {
    SetLastError(ERROR_RESOURCE_LANG_NOT_FOUND);
    return 0;
  }
  const SystemMessage* m = find_message(message_id);
  if (m == nullptr) {
    SetLastError(ERROR_MR_MID_NOT_FOUND);
    return 0;
  }
  // The NUL needs one more character: "Access is denied.\r\n" has 19, so size 19 fails and 20
  // succeeds.
  if (m->text.size() + 1 > size) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  // Nothing is written on any failure path; on success the returned count leaves out the NUL.
  std::memcpy(buffer, m->text.data(), m->text.size());
  buffer[m->text.size()] = '\0';
  return static_cast<DWORD>(m->text.size());
}

}  // namespace pelora::win
