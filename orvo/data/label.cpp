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

namespace orvo::data {

namespace {

// "deviceType" may be left out of the object; the array form still needs
// all four elements, because "numSubstream" has no default.
constexpr auto kLabel = read::record(
    "Label", read::required("name", &Label::name), read::required("clientId", &Label::client_id),
    read::defaulted("deviceType", &Label::device_type),
    read::optional("numSubstream", &Label::num_substream));

// A medium is on only when it has a state and that state is "not muted".
bool is_on(const Mute& medium) { return medium.mute.has_value() && !*medium.mute; }

}  // namespace

void Label::serialize(json::Writer& w) const {
  w.begin_object();
  w.key("name");
  w.string(name);
  w.key("clientId");
  w.string(client_id);
  w.key("deviceType");
  w.string(device_type_text(device_type));
  if (num_substream) {
    w.key("numSubstream");
    w.uint(*num_substream);
  }
  w.end_object();
}

std::string Label::to_json() const {
  std::string text;
  json::Writer w(text);
  serialize(w);
  return text;
}

read::Result<Label> Label::deserialize(json::Value v) { return read::read_record(kLabel, v); }

read::Result<Label> Label::parse(std::string_view text) {
  auto doc = json::Document::parse_complete(text);
  if (!doc) return pelora::unexpected(std::move(doc.error()));
  return deserialize(doc->root());
}

PeerPublication Label::parse(Publisher publisher) {
  std::optional<Label> label;
  if (auto read = parse(std::string_view(publisher.label))) label = std::move(*read);
  switch (publisher.publisher_type) {
    case PublisherType::Audio:
      return {PeerPublication::Audio{std::move(publisher.user_id), std::move(publisher.session_id),
                                     is_on(publisher.media.audio)}};
    case PublisherType::Screen:
      return {PeerPublication::Screen{std::move(publisher.user_id),
                                      std::move(publisher.session_id), std::move(label),
                                      std::nullopt, is_on(publisher.media.audio),
                                      is_on(publisher.media.video), 0}};
    case PublisherType::Normal: break;
  }
  return {PeerPublication::Normal{std::move(publisher.user_id), std::move(publisher.session_id),
                                  std::move(label), is_on(publisher.media.video), 0}};
}

}  // namespace orvo::data
