// Feeds arbitrary bytes to the JSON reader and to every shared record reader
// on the same buffered value, and checks that what reads also writes back to
// an equal record.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "orvo/data/comm.h"
#include "orvo/data/label.h"
#include "orvo/json/value.h"
#include "orvo/json/writer.h"
#include "orvo/read/tagged.h"

namespace {

using namespace orvo;

// Visits every node, so that a broken skip index or span shows up here.
std::size_t walk(json::Value v) {
  std::size_t n = 1;
  switch (v.kind()) {
    case json::Kind::String: n += v.as_string().size(); break;
    case json::Kind::Array:
      for (json::Value e : v.elements()) n += walk(e);
      break;
    case json::Kind::Object:
      for (json::Member m : v.members()) n += m.key.size() + walk(m.value);
      break;
    default: break;
  }
  return n;
}

template <class T>
void round_trip(json::Value v) {
  auto first = T::deserialize(v);
  if (!first) return;
  std::string text;
  json::Writer w(text);
  first->serialize(w);
  auto doc = json::Document::parse_complete(text);
  if (!doc) __builtin_trap();
  auto second = T::deserialize(doc->root());
  if (!second || !(*second == *first)) __builtin_trap();
}

template <class T>
void read_only(json::Value v) {
  (void)T::deserialize(v);
}

void read_all(json::Value v) {
  round_trip<data::Mute>(v);
  round_trip<data::MediaConfig>(v);
  round_trip<data::SimulcastOption>(v);
  round_trip<data::Enable>(v);
  round_trip<data::PublishOptions>(v);
  round_trip<data::SimulCastProfile>(v);
  round_trip<data::SvcProfile>(v);
  round_trip<data::SubscribeOptions>(v);
  round_trip<data::SessionDescription>(v);
  round_trip<data::Rectangle>(v);
  round_trip<data::CustomEventData>(v);
  read_only<data::Publisher>(v);
  read_only<data::TalkingPublisher>(v);
  read_only<data::ScreenShareParam>(v);
  read_only<data::UserId>(v);
  (void)read::read_value<std::vector<data::Publisher>>(v);
  (void)read::read_value<std::vector<data::SpatialLayer>>(v);
  (void)read::read_value<data::PublisherType>(v);
  (void)data::read_device_type(v);
}

// The tagged reading as the message readers use it: a whole value in both
// forms, and the members of an envelope but "txid".
void read_tagged(json::Value v) {
  static constexpr std::array<std::string_view, 3> kTags{"ERROR", "SCREEN_SHARE", "KICKED"};
  static constexpr read::TagTable kTable{"internally tagged enum FuzzEvents", kTags};
  auto use = [](const read::Result<read::Tagged>& tagged) {
    if (!tagged) return;
    if (tagged->position == 2) {
      (void)read::read_tagged_unit(tagged->content);
    } else {
      (void)data::ScreenShareParam::deserialize(tagged->content);
    }
  };
  use(read::split_tag(v, kTable, read::TagForms::ObjectOrArray));
  if (v.is_object()) use(read::split_tag(read::Content::object_without(v, "txid"), kTable));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto doc = json::Document::parse(text);
  if (!doc) {
    (void)doc.error().to_string();
    return 0;
  }
  (void)doc->trailing_error();
  json::Value root = doc->root();
  (void)walk(root);
  read_all(root);
  read_tagged(root);
  // Nested values are where most records sit in real frames.
  if (root.is_object()) {
    for (json::Member m : root.members()) read_all(m.value);
  } else if (root.is_array()) {
    for (json::Value e : root.elements()) read_all(e);
  }
  return 0;
}
