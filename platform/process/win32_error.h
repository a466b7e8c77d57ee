// Win32 status codes that the calling code compares results with. The
// platform layer returns these numbers unchanged so that code written against
// them behaves as it does on Windows.
#pragma once

#include <cstdint>

namespace pelora::platform {

using Win32Error = std::uint32_t;

// Each facility's namespace brings these names in, so that calling code
// reads `registry::ERROR_MORE_DATA` as it would on Windows.
namespace win32_error {

inline constexpr Win32Error ERROR_SUCCESS = 0;
inline constexpr Win32Error ERROR_FILE_NOT_FOUND = 2;
inline constexpr Win32Error ERROR_PATH_NOT_FOUND = 3;
inline constexpr Win32Error ERROR_ACCESS_DENIED = 5;
inline constexpr Win32Error ERROR_INVALID_HANDLE = 6;
inline constexpr Win32Error ERROR_NOT_ENOUGH_MEMORY = 8;
inline constexpr Win32Error ERROR_INVALID_DATA = 13;
inline constexpr Win32Error ERROR_INVALID_PARAMETER = 87;
inline constexpr Win32Error ERROR_INSUFFICIENT_BUFFER = 122;
inline constexpr Win32Error ERROR_INVALID_NAME = 123;
inline constexpr Win32Error ERROR_BAD_PATHNAME = 161;
inline constexpr Win32Error ERROR_ALREADY_EXISTS = 183;
inline constexpr Win32Error ERROR_MORE_DATA = 234;
inline constexpr Win32Error ERROR_NO_MORE_ITEMS = 259;
inline constexpr Win32Error ERROR_REGISTRY_CORRUPT = 1015;
inline constexpr Win32Error ERROR_REGISTRY_IO_FAILED = 1016;
inline constexpr Win32Error ERROR_KEY_DELETED = 1018;
inline constexpr Win32Error ERROR_INVALID_SERVICE_CONTROL = 1052;
inline constexpr Win32Error ERROR_SERVICE_REQUEST_TIMEOUT = 1053;
inline constexpr Win32Error ERROR_SERVICE_ALREADY_RUNNING = 1056;
inline constexpr Win32Error ERROR_SERVICE_DOES_NOT_EXIST = 1060;
inline constexpr Win32Error ERROR_SERVICE_CANNOT_ACCEPT_CTRL = 1061;
inline constexpr Win32Error ERROR_SERVICE_NOT_ACTIVE = 1062;
inline constexpr Win32Error ERROR_FAILED_SERVICE_CONTROLLER_CONNECT = 1063;
inline constexpr Win32Error ERROR_DATABASE_DOES_NOT_EXIST = 1065;
inline constexpr Win32Error ERROR_SERVICE_MARKED_FOR_DELETE = 1072;
inline constexpr Win32Error ERROR_SERVICE_EXISTS = 1073;
inline constexpr Win32Error ERROR_DUPLICATE_SERVICE_NAME = 1078;
inline constexpr Win32Error ERROR_INVALID_SECURITY_DESCR = 1338;

}  // namespace win32_error

using namespace win32_error;

}  // namespace pelora::platform
