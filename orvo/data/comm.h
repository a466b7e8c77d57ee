// The wire enumerations and the shared records of the signalling message set:
// the values that replies, server events and requests have in common.
//
// Every record reads with `deserialize` (object or array form, by the rules
// of orvo/read/record.h); the records that requests carry also write
// themselves with `serialize`, as one compact JSON object.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "orvo/data/id.h"
#include "orvo/json/value.h"
#include "orvo/json/writer.h"
#include "orvo/read/errors.h"
#include "orvo/read/record.h"
#include "orvo/read/wire_enum.h"

namespace orvo::data {

enum class SdpType : std::uint8_t { Offer, Answer };
enum class PublisherType : std::uint8_t { Normal, Audio, Screen };
enum class Role : std::uint8_t { Host, Audience };
enum class ClientStatus : std::uint8_t { Joined, Wait };
enum class SpatialLayer : std::uint8_t { Low, Mid, High };
enum class MediaKind : std::uint8_t { Video, Audio };

// The state of one medium: muted, not muted, or no state.
struct Mute {
  std::optional<bool> mute;

  static read::Result<Mute> deserialize(json::Value v);
  void serialize(json::Writer& w) const;
  friend bool operator==(const Mute&, const Mute&) = default;
};

// The media state of a publication. A medium without state is left out when
// written.
struct MediaConfig {
  Mute video;
  Mute audio;

  static read::Result<MediaConfig> deserialize(json::Value v);
  void serialize(json::Writer& w) const;
  friend bool operator==(const MediaConfig&, const MediaConfig&) = default;
};

struct SimulcastOption {
  bool enable = false;
  std::optional<bool> reverse_profile;

  static read::Result<SimulcastOption> deserialize(json::Value v);
  void serialize(json::Writer& w) const;
  friend bool operator==(const SimulcastOption&, const SimulcastOption&) = default;
};

// The SVC switch of a publication: on, off or not given.
struct Enable {
  std::optional<bool> enable;

  static read::Result<Enable> deserialize(json::Value v);
  void serialize(json::Writer& w) const;
  friend bool operator==(const Enable&, const Enable&) = default;
};

struct PublishOptions {
  std::optional<SimulcastOption> simulcast;
  std::optional<Enable> svc;

  static read::Result<PublishOptions> deserialize(json::Value v);
  void serialize(json::Writer& w) const;
  friend bool operator==(const PublishOptions&, const PublishOptions&) = default;
};

// A wanted simulcast layer.
struct SimulCastProfile {
  SpatialLayer profile = SpatialLayer::Low;

  static read::Result<SimulCastProfile> deserialize(json::Value v);
  void serialize(json::Writer& w) const;
  friend bool operator==(const SimulCastProfile&, const SimulCastProfile&) = default;
};

// A wanted SVC layer; each layer is kept as received.
struct SvcProfile {
  std::optional<std::uint32_t> spatial_layer;
  std::optional<std::uint32_t> temporal_layer;

  static read::Result<SvcProfile> deserialize(json::Value v);
  void serialize(json::Writer& w) const;
  friend bool operator==(const SvcProfile&, const SvcProfile&) = default;
};

// The layer that a subscriber wants.
struct SubscribeOptions {
  std::optional<SimulCastProfile> simulcast;
  std::optional<SvcProfile> svc;

  // How a subscription asks for a layer: simulcast only, never svc.
  static SubscribeOptions for_layer(SpatialLayer layer) { return {SimulCastProfile{layer}, {}}; }

  static read::Result<SubscribeOptions> deserialize(json::Value v);
  void serialize(json::Writer& w) const;
  friend bool operator==(const SubscribeOptions&, const SubscribeOptions&) = default;
};

// An SDP offer or answer; the SDP text is kept exactly as received.
struct SessionDescription {
  SdpType sdp_type = SdpType::Offer;
  std::string sdp;

  static read::Result<SessionDescription> deserialize(json::Value v);
  void serialize(json::Writer& w) const;
  friend bool operator==(const SessionDescription&, const SessionDescription&) = default;
};

// A published stream of another participant (read only).
struct Publisher {
  PublisherId session_id;
  PublisherType publisher_type = PublisherType::Normal;
  UserId user_id;
  std::string label;  // the JSON text of the publisher's label, unparsed
  MediaConfig media;
  PublishOptions options;

  static read::Result<Publisher> deserialize(json::Value v);
  friend bool operator==(const Publisher&, const Publisher&) = default;
};

// A publication whose user is talking (read only).
struct TalkingPublisher {
  UserId user_id;
  PublisherId session_id;
  double audio_level = 0;

  static read::Result<TalkingPublisher> deserialize(json::Value v);
  friend bool operator==(const TalkingPublisher&, const TalkingPublisher&) = default;
};

// A local ICE candidate (written only).
struct IceCandidate {
  std::string candidate;
  std::uint32_t sdp_m_line_index = 0;
  std::string sdp_mid;
  std::string username_fragment;

  void serialize(json::Writer& w) const;
};

// One scalable-video media section of a publication offer (written only).
struct SvcEntry {
  std::uint32_t mindex = 0;
  std::string mid;
  std::string svc;

  void serialize(json::Writer& w) const;
};

// The shared area of a screen.
struct Rectangle {
  std::uint32_t left = 0;
  std::uint32_t top = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;

  static read::Result<Rectangle> deserialize(json::Value v);
  void serialize(json::Writer& w) const;
  // The text form of log lines: "[l:<left> t:<top> w:<width> h:<height>",
  // with nothing after the height.
  void fmt(std::string& out) const;
  std::string to_string() const;
  friend bool operator==(const Rectangle&, const Rectangle&) = default;
};

// "None", or "Some(" + the rectangle's text form + ")".
std::string rectangle_text(const std::optional<Rectangle>& rect);

struct ScreenShareParam {
  PublisherId publisher_id;
  std::optional<Rectangle> rect;

  static read::Result<ScreenShareParam> deserialize(json::Value v);
  // Reads the members beside a tag (object form) or the elements after it.
  static read::Result<ScreenShareParam> deserialize(const read::Content& content);
  // The members only, for writers that put them beside a tag.
  void serialize_members(json::Writer& w) const;
  friend bool operator==(const ScreenShareParam&, const ScreenShareParam&) = default;
};

// The data of a custom event, tagged by its own "event" member.
struct CustomEventData {
  struct Reconnected {
    friend bool operator==(const Reconnected&, const Reconnected&) = default;
  };
  struct ScreenShare {
    ScreenShareParam param;
    friend bool operator==(const ScreenShare&, const ScreenShare&) = default;
  };
  std::variant<Reconnected, ScreenShare> kind;

  static read::Result<CustomEventData> deserialize(json::Value v);
  void serialize(json::Writer& w) const;
  friend bool operator==(const CustomEventData&, const CustomEventData&) = default;
};

}  // namespace orvo::data

namespace orvo::read {

template <>
struct WireEnum<data::SdpType> {
  static constexpr std::array<std::string_view, 2> texts{"offer", "answer"};
};
template <>
struct WireEnum<data::PublisherType> {
  static constexpr std::array<std::string_view, 3> texts{"normal", "audio", "screen"};
};
template <>
struct WireEnum<data::Role> {
  static constexpr std::array<std::string_view, 2> texts{"HOST", "AUDIENCE"};
};
template <>
struct WireEnum<data::ClientStatus> {
  static constexpr std::array<std::string_view, 2> texts{"JOINED", "WAIT"};
};
template <>
struct WireEnum<data::SpatialLayer> {
  static constexpr std::array<std::string_view, 3> texts{"low", "mid", "high"};
};
template <>
struct WireEnum<data::MediaKind> {
  static constexpr std::array<std::string_view, 2> texts{"video", "audio"};
};

}  // namespace orvo::read
