#include "orvo/data/frame.h"

namespace orvo::data {

namespace {

std::optional<OrvoR> classify(json::Value root) {
  // The readings' own errors only say that the frame is not that message.
  if (auto reply = OrvoResp::deserialize(root)) return OrvoR{std::move(*reply)};
  if (auto event = OrvoEvents::deserialize(root)) return OrvoR{std::move(*event)};
  if (auto internal = OrvoInternalEvents::deserialize(root)) return OrvoR{std::move(*internal)};
  return std::nullopt;
}

}  // namespace

pelora::expected<OrvoR, json::ReadError> OrvoR::from_text(std::string_view text) {
  auto doc = json::Document::parse(text);
  if (!doc) return pelora::unexpected(std::move(doc.error()));
  auto frame = classify(doc->root());
  if (!frame) return pelora::unexpected(json::ReadError{std::string(kNoMatch), std::nullopt});
  // Only a classified value is tested for what follows it.
  if (auto trailing = doc->trailing_error()) return pelora::unexpected(std::move(*trailing));
  return std::move(*frame);
}

}  // namespace orvo::data
