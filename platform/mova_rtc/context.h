// The model of one connection context: its creation arguments, its audio
// devices and its audio dump.
#pragma once

#include <atomic>
#include <cstdio>
#include <string>

namespace mova {

struct Device {
  uint32_t volume = 128;
  std::string selected = "default";
  bool enabled = true;
};

struct Context {
  uint8_t first_flag = 0;
  uint8_t second_value = 0;
  std::string text;
  Device speaker;
  Device microphone;
  std::string microphone_file;
  std::string dump_dir;
  enum class Dump { Off, Running, Paused } dump = Dump::Off;
  std::FILE* dump_file = nullptr;
  unsigned dump_count = 0;
  // Connections made from this context that still exist.
  std::atomic<int> connections{0};
};

inline constexpr uint32_t kMinVolume = 0;
inline constexpr uint32_t kMaxVolume = 255;

}  // namespace mova
