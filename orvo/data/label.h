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

#include <optional>
#include <string>
#include <variant>

#include "orvo/data/comm.h"
#include "orvo/data/id.h"
#include "orvo/json/writer.h"

namespace orvo::data {

struct PeerPublication;

// The label of a client or of a publication. On the wire it is never a
// nested object: its compact JSON text is the value of a JSON string member.
struct Label {
  std::string name;
  std::string client_id;
  DeviceType device_type = DeviceType::Unknown;
  std::optional<std::uint32_t> num_substream;

  // One compact object: "name", "clientId", "deviceType", then
  // "numSubstream" only when present.
  void serialize(json::Writer& w) const;
  // The label text: what a request carries in its "label" member.
  std::string to_json() const;

  // Reads a label text: one JSON object (or the array of the four values),
  // whitespace around it allowed; "deviceType" absent gives Unknown.
  static read::Result<Label> parse(std::string_view text);
  // The conference engine's record of a received publication. A label text
  // that does not read leaves the record without a label.
  static PeerPublication parse(Publisher publisher);

  static read::Result<Label> deserialize(json::Value v);
  friend bool operator==(const Label&, const Label&) = default;
};

// The conference engine's record of one publication of another participant,
// of the kind its publisher type gives. `parse` sets the state whose meaning
// belongs to the engine (`receive_state`) to 0 and leaves `rect` absent.
struct PeerPublication {
  struct Normal {
    UserId user_id;
    PublisherId session_id;
    std::optional<Label> label;
    bool video_on = false;
    std::uint8_t receive_state = 0;  // the engine's receiver state, 0 to 5
    friend bool operator==(const Normal&, const Normal&) = default;
  };
  struct Audio {
    UserId user_id;
    PublisherId session_id;
    bool audio_on = false;
    friend bool operator==(const Audio&, const Audio&) = default;
  };
  struct Screen {
    UserId user_id;
    PublisherId session_id;
    std::optional<Label> label;
    std::optional<Rectangle> rect;
    bool audio_on = false;
    bool video_on = false;
    std::uint8_t receive_state = 0;  // the engine's receiver state, 0 to 5
    friend bool operator==(const Screen&, const Screen&) = default;
  };
  std::variant<Normal, Audio, Screen> kind;
  friend bool operator==(const PeerPublication&, const PeerPublication&) = default;
};

}  // namespace orvo::data
