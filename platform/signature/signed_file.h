// The signature container of a signed program: the program's bytes, then
// one or more DER-encoded CMS SignedData blocks, each a detached signature
// over the program's bytes, then a trailer that lists their sizes:
//
//   program | sig 1 | ... | sig n | size 1 ... size n | n | "PELSIG01"
//
// Every size and n are 32-bit little-endian numbers. A file that does not
// end in the magic text carries no signature.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace pelora::platform::signature {

inline constexpr std::string_view kTrailerMagic = "PELSIG01";
// More than this many signatures, or one larger than this, is no container
// of ours.
inline constexpr std::size_t kMaxSignatures = 64;
inline constexpr std::size_t kMaxSignatureBytes = 1u << 20;

struct SignedLayout {
  std::uint64_t content_size = 0;  // the signed program bytes start the file
  // Offset and size of each signature block, in file order.
  std::vector<std::pair<std::uint64_t, std::uint32_t>> signatures;
};

enum class LayoutError {
  kNoTrailer,   // the file carries no signature
  kBadTrailer,  // it claims to, but the trailer does not fit the file
};

// Reads the layout from the file's size and its last bytes, which `tail`
// must hold (up to kMaxSignatures * 4 + 12 of them, fewer for a short file).
std::optional<SignedLayout> ReadLayout(std::uint64_t file_size, std::span<const std::uint8_t> tail,
                                       LayoutError* error);
// How many bytes from the end ReadLayout may need.
inline constexpr std::size_t kMaxTailBytes = kMaxSignatures * 4 + 4 + kTrailerMagic.size();

// The bytes to append to a program to carry `signatures` (DER each).
std::string MakeSignatureBlock(const std::vector<std::string>& signatures);

}  // namespace pelora::platform::signature
