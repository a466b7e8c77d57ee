// Error categories of HRESULTs and Win32 errors, with the system's English
// message texts, and the "({}, {})" log form of an error code.
#pragma once

#include <fmt/format.h>

#include <cstdint>
#include <system_error>

namespace win::error {

class win_err_category : public std::error_category {
 public:
  constexpr win_err_category() = default;
  const char* name() const noexcept override;
  std::string message(int value) const override;
  std::error_condition default_error_condition(int value) const noexcept override;
};

// Direct3D 11 and DXGI HRESULTs; the same texts.
class d3d_err_category : public std::error_category {
 public:
  constexpr d3d_err_category() = default;
  const char* name() const noexcept override;
  std::string message(int value) const override;
  std::error_condition default_error_condition(int value) const noexcept override;
};

const std::error_category& win_category() noexcept;
const std::error_category& d3d_category() noexcept;

// An HRESULT keeps its 32 bits: failures are negative values.
inline std::error_code make_win_error(std::int32_t value) { return {value, win_category()}; }
inline std::error_code make_d3d_error(std::int32_t value) { return {value, d3d_category()}; }

// The system text of a message id, trailing white space removed; "" when
// the system has none.
std::string system_message(int value);

}  // namespace win::error

// "(value, text)": the value in signed decimal, then its category's text.
// Any format flags ("{:x}", say) are accepted and ignored.
template <>
struct fmt::formatter<std::error_code> {
  constexpr auto parse(format_parse_context& ctx) {
    auto it = ctx.begin();
    while (it != ctx.end() && *it != '}') ++it;
    return it;
  }
  template <class FormatContext>
  auto format(const std::error_code& code, FormatContext& ctx) const {
    return fmt::format_to(ctx.out(), "({}, {})", code.value(), code.message());
  }
};
