// A key path of a given depth, for the registry's depth-limit tests.
#pragma once

#include <cstddef>
#include <string>

namespace pelora::platform::testing {

// "k\\k\\...": `levels` keys named k.
inline std::string Chain(std::size_t levels) {
  std::string path = "k";
  for (std::size_t i = 1; i < levels; ++i) path += "\\k";
  return path;
}

}  // namespace pelora::platform::testing
