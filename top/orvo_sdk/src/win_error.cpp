/*
 * Implements both error categories over the system's English message table. Both categories use
 * the same text lookup. Each maps a value to a condition in its own category, so codes compare
 * equal only within one category.
 */
#include "top/orvo_sdk/src/win_error.h"

#include "platform/windows/system.h"

#include <cctype>

namespace win::error {
namespace {

// Constant-initialized, so the references returned by win_category and d3d_category are valid even
// while other statics are being set up.
constinit const win_err_category kWinCategory;
constinit const d3d_err_category kD3dCategory;

}  // namespace

std::string system_message(int value) {
  namespace w = pelora::win;
  char buffer[256] = {};
  const w::DWORD n = w::FormatMessageA(
      w::FORMAT_MESSAGE_FROM_SYSTEM | w::FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
      static_cast<w::DWORD>(value), w::LANG_EN_US, buffer, sizeof buffer, nullptr);
  if (n == 0) return {};
  // Walks back from the n characters written and overwrites trailing white space, such as a
  // closing line break, with NULs.
  for (std::size_t i = n; i > 0 && std::isspace(static_cast<unsigned char>(buffer[i - 1])); --i)
    buffer[i - 1] = '\0';
  return buffer;
}

const char* win_err_category::name() const noexcept { return "win error"; }
std::string win_err_category::message(int value) const { return system_message(value); }
std::error_condition win_err_category::default_error_condition(int value) const noexcept {
  return {value, *this};
}

const char* d3d_err_category::name() const noexcept { return "win error"; }
std::string d3d_err_category::message(int value) const { return system_message(value); }
std::error_condition d3d_err_category::default_error_condition(int value) const noexcept {
  return {value, *this};
}

const std::error_category& win_category() noexcept { return kWinCategory; }
const std::error_category& d3d_category() noexcept { return kD3dCategory; }

}  // namespace win::error
