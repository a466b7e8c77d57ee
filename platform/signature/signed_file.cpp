/*
 * Parses and builds the signature container trailer. ReadLayout checks the magic, the count and
 * each size, read from the file's last bytes, and turns them into block offsets.
 * MakeSignatureBlock writes the same layout after the joined signatures, so ReadLayout reads its
 * output back as those blocks in their order.
 */
#include "platform/signature/signed_file.h"

#include <cstring>

namespace pelora::platform::signature {
namespace {

std::uint32_t LoadLe32(const std::uint8_t* at) {
  return static_cast<std::uint32_t>(at[0]) | static_cast<std::uint32_t>(at[1]) << 8 |
         static_cast<std::uint32_t>(at[2]) << 16 | static_cast<std::uint32_t>(at[3]) << 24;
}

void StoreLe32(std::string& out, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
}

}  // namespace

std::optional<SignedLayout> ReadLayout(std::uint64_t file_size, std::span<const std::uint8_t> tail,
                                       LayoutError* error) {
  auto fail = [&](LayoutError why) {
    if (error) *error = why;
    return std::optional<SignedLayout>();
  };
  const std::size_t fixed = 4 + kTrailerMagic.size();
  if (tail.size() < fixed || file_size < fixed ||
      std::memcmp(tail.data() + tail.size() - kTrailerMagic.size(), kTrailerMagic.data(),
                  kTrailerMagic.size()) != 0) {
    return fail(LayoutError::kNoTrailer);
  }
  // The count sits just before the magic. The 4ull keeps 4 * count in 64 bits, so a huge count
  // cannot wrap around in the size check.
  const std::uint32_t count = LoadLe32(tail.data() + tail.size() - fixed);
  if (count == 0 || count > kMaxSignatures || tail.size() < fixed + 4ull * count) {
    return fail(LayoutError::kBadTrailer);
  }
  const std::uint8_t* sizes = tail.data() + tail.size() - fixed - 4ull * count;
  std::uint64_t blocks = 0;
  std::vector<std::uint32_t> each(count);
  for (std::uint32_t i = 0; i < count; ++i) {
    each[i] = LoadLe32(sizes + 4ull * i);
    // A zero size is refused as well as an oversized one, so every block holds at least one byte.
    if (each[i] == 0 || each[i] > kMaxSignatureBytes) return fail(LayoutError::kBadTrailer);
    blocks += each[i];
  }
  const std::uint64_t trailer = fixed + 4ull * count;
  // This is checked before subtracting, so content_size cannot underflow. At most 64 blocks of at
  // most 1 MiB each cannot overflow the sum.
  if (blocks + trailer > file_size) return fail(LayoutError::kBadTrailer);
  SignedLayout layout;
  // Example: a 17-byte program with one 70-byte signature is a 103-byte file. The trailer is 12 +
  // 4 = 16 bytes, so content_size = 103 - 16 - 70 = 17, and the block sits at offset 17.
  layout.content_size = file_size - trailer - blocks;
  std::uint64_t at = layout.content_size;
  for (const std::uint32_t size : each) {
    layout.signatures.emplace_back(at, size);
    at += size;
  }
  return layout;
}

std::string MakeSignatureBlock(const std::vector<std::string>& signatures) {
  std::string out;
  for (const auto& der : signatures) out += der;
  // The sizes follow in the same order as the blocks, which is how ReadLayout assigns the offsets.
  for (const auto& der : signatures) StoreLe32(out, static_cast<std::uint32_t>(der.size()));
  StoreLe32(out, static_cast<std::uint32_t>(signatures.size()));
  out += kTrailerMagic;
  return out;
}

}  // namespace pelora::platform::signature
