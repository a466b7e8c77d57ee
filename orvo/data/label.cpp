#include "orvo/data/label.h"

namespace orvo::data {

DeviceType device_type_from_str(std::string_view text) {
  for (std::size_t i = 0; i + 1 < kDeviceTypeTexts.size(); ++i)
    if (kDeviceTypeTexts[i] == text) return static_cast<DeviceType>(i);
  return DeviceType::Unknown;
}

read::Result<DeviceType> read_device_type(json::Value v) {
  // The text is matched as it stands in the frame, so an escaped spelling of
  // a platform name is no device type at all.
  if (!v.is_string() || v.string_had_escapes()) return read::invalid_type(v, "a borrowed string");
  return device_type_from_str(v.as_string());
}

}  // namespace orvo::data
