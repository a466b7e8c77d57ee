// The device type of a client's label. Unlike the wire enumerations it
// never fails on an unknown text: every text that is not one of the five
// platforms is "unknown".
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "orvo/json/value.h"
#include "orvo/read/errors.h"
#include "orvo/read/values.h"

namespace orvo::data {

enum class DeviceType : std::uint8_t { Windows, Macos, Ios, Android, Polycom, Unknown };

inline constexpr std::array<std::string_view, 6> kDeviceTypeTexts{
    "windows", "macos", "ios", "android", "polycom", "unknown"};

// The text the label writer writes for a device type.
constexpr std::string_view device_type_text(DeviceType type) {
  return kDeviceTypeTexts[static_cast<std::size_t>(type)];
}

// Exact, case-sensitive, untrimmed comparison; anything else is Unknown.
DeviceType device_type_from_str(std::string_view text);

// A JSON text written without any escape sequence, through
// device_type_from_str; an escaped text or any other value fails.
read::Result<DeviceType> read_device_type(json::Value v);

}  // namespace orvo::data

template <>
struct orvo::read::ValueReader<orvo::data::DeviceType> {
  static Result<data::DeviceType> read(Value v) { return data::read_device_type(v); }
};
