// registry_test_writer NAME SIZE COUNT: writes NAME under
// HKEY_LOCAL_MACHINE\Software\Race COUNT times (0: until killed), each time
// SIZE bytes of one letter, 'A' and 'B' in turn. Exits 1 on a failed write.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/registry/registry.h"

int main(int argc, char** argv) {
  using namespace pelora::platform::registry;
  if (argc != 4) return 2;
  const std::string name = argv[1];
  const std::size_t size = std::strtoul(argv[2], nullptr, 10);
  const unsigned long count = std::strtoul(argv[3], nullptr, 10);
  Key key;
  if (CreateKey(Hive::kLocalMachine, "Software\\Race", KEY_ALL_ACCESS, key) != ERROR_SUCCESS) {
    return 1;
  }
  std::vector<std::uint8_t> data(size);
  for (unsigned long i = 0; count == 0 || i < count; ++i) {
    std::fill(data.begin(), data.end(), static_cast<std::uint8_t>('A' + i % 2));
    if (const auto e = SetValue(key, name, REG_BINARY, data); e != ERROR_SUCCESS) {
      std::fprintf(stderr, "SetValue failed: %u\n", e);
      return 1;
    }
  }
  return 0;
}
