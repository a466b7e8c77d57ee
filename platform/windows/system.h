// Process-wide system services of the window facility: the thread's last
// error, module handles, thread descriptions and system message texts.
#pragma once

#include "platform/windows/types.h"

#include <cstdarg>
#include <string>

namespace pelora::win {

inline constexpr DWORD ERROR_INVALID_PARAMETER = 87;
inline constexpr DWORD ERROR_INSUFFICIENT_BUFFER = 122;
inline constexpr DWORD ERROR_MOD_NOT_FOUND = 126;
inline constexpr DWORD ERROR_MR_MID_NOT_FOUND = 317;
inline constexpr DWORD ERROR_INVALID_WINDOW_HANDLE = 1400;
inline constexpr DWORD ERROR_CLASS_ALREADY_EXISTS = 1410;
inline constexpr DWORD ERROR_CLASS_DOES_NOT_EXIST = 1411;
inline constexpr DWORD ERROR_CLASS_HAS_WINDOWS = 1412;
inline constexpr DWORD ERROR_RESOURCE_LANG_NOT_FOUND = 1815;

DWORD GetLastError();
void SetLastError(DWORD error);

// The executable's own module for a null name; no other module is loaded
// into a process here, so any name gives 0 (ERROR_MOD_NOT_FOUND).
HMODULE GetModuleHandleA(const char* name);

// Pseudo handle of the calling thread, as the system gives it.
HANDLE GetCurrentThread();
// Keeps the full description of the calling thread (only GetCurrentThread()
// is accepted) and gives the kernel its first 15 bytes, the most a thread
// name holds here, cut at a character boundary. E_INVALIDARG otherwise.
HRESULT SetThreadDescription(HANDLE thread, const char16_t* description);
// The calling thread's full description, "" when none was set.
HRESULT GetThreadDescription(HANDLE thread, std::u16string& description);
// The full description of a thread of this process by its id ("" if none).
std::u16string ThreadDescriptionOf(DWORD thread_id);

inline constexpr DWORD FORMAT_MESSAGE_ALLOCATE_BUFFER = 0x00000100;
inline constexpr DWORD FORMAT_MESSAGE_IGNORE_INSERTS = 0x00000200;
inline constexpr DWORD FORMAT_MESSAGE_FROM_STRING = 0x00000400;
inline constexpr DWORD FORMAT_MESSAGE_FROM_HMODULE = 0x00000800;
inline constexpr DWORD FORMAT_MESSAGE_FROM_SYSTEM = 0x00001000;
inline constexpr DWORD LANG_NEUTRAL_DEFAULT = 0;
inline constexpr DWORD LANG_EN_US = 1033;

// The system's English (1033) message texts, each ending in CR LF as the
// system writes them. Only FORMAT_MESSAGE_FROM_SYSTEM with
// FORMAT_MESSAGE_IGNORE_INSERTS into a caller's buffer is served; it
// returns the characters written without the NUL, or 0 with the last error
// set: ERROR_MR_MID_NOT_FOUND for an id without text,
// ERROR_RESOURCE_LANG_NOT_FOUND for another language,
// ERROR_INSUFFICIENT_BUFFER when text and NUL do not fit.
// An HRESULT of the Win32 facility (0x8007xxxx) has the text of xxxx.
DWORD FormatMessageA(DWORD flags, const void* source, DWORD message_id, DWORD language_id,
                     char* buffer, DWORD size, va_list* arguments);

inline constexpr UINT CP_ACP = 0;
inline constexpr UINT CP_UTF8 = 65001;

// UTF-16 to the code page (the ANSI code page is UTF-8 here; other pages
// fail with ERROR_INVALID_PARAMETER). `length` counts UTF-16 units, -1 for a
// NUL-terminated text whose NUL is converted and counted too. Unpaired
// surrogates become U+FFFD. With out_size 0 the size needed is returned;
// a buffer too small gives 0 (ERROR_INSUFFICIENT_BUFFER).
int WideCharToMultiByte(UINT code_page, DWORD flags, const char16_t* text, int length, char* out,
                        int out_size, const char* default_char, BOOL* used_default);

}  // namespace pelora::win
