// SignalEnv: which signalling endpoint a session connects to. Values 0 to 5
// name the three preset environments in pairs; 6 is a URL the caller gives.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace orvo {

// The preset endpoints. Their host names are ours to choose; this is the
// one place that holds them.
inline constexpr std::string_view kAlphaSignalUrl = "wss://signal-alpha.pelora.net/signal";
inline constexpr std::string_view kStageSignalUrl = "wss://signal-stage.pelora.net/signal";
inline constexpr std::string_view kProductionSignalUrl = "wss://signal.pelora.net/signal";

struct SignalEnv {
  static constexpr std::uint8_t kCustom = 6;

  std::uint8_t value = 4;
  std::string custom_url;  // used as it is when value is kCustom

  static SignalEnv preset(std::uint8_t value) { return {value, {}}; }
  static SignalEnv custom(std::string url) { return {kCustom, std::move(url)}; }

  // The endpoint URL; empty for a value outside 0 to 6.
  std::string url() const;
};

}  // namespace orvo
