// The video layer a receiver asks for, and the one the listener is told of.
#pragma once

#include <cstdint>
#include <string_view>

namespace orvo_client {

enum class VideoLayer : std::uint8_t { RECOMMEND = 0, QVGA = 1, VGA = 2, HD = 3 };

constexpr std::string_view name(VideoLayer layer) {
  switch (layer) {
    case VideoLayer::QVGA: return "QVGA";
    case VideoLayer::VGA: return "VGA";
    case VideoLayer::HD: return "HD";
    case VideoLayer::RECOMMEND: break;
  }
  return "RECOMMEND";
}

}  // namespace orvo_client
