// The download loop of an installer attempt, apart from the network and the
// file so that its arithmetic can be driven directly.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>

namespace pelora::updater {

inline constexpr std::size_t kDownloadPieceBytes = 2048;

// The announced Content-Length as the updater reads it: leading white space
// and a sign allowed, reading stops at the first other character, no digits
// (or no header) give 0; values beyond 64 bits stay at the largest.
std::int64_t ParseAnnouncedLength(const std::optional<std::string>& text);

// Whole percent of the download's half of the progress: downloaded over
// announced times 50, in single precision, truncated. An announced length of
// 0 or less gives 0, and a body longer than announced stays at 50.
std::int32_t DownloadProgress(std::uint64_t downloaded, std::int64_t announced);

struct DownloadOutcome {
  std::uint64_t downloaded = 0;
  bool write_failed = false;
};

// Reads pieces until a read fails or gives 0 bytes, writing each one whole.
// `on_progress` gets every new progress value. A failed write ends the loop;
// its bytes do not count as downloaded.
DownloadOutcome DownloadBody(const std::function<std::optional<std::size_t>(std::span<char>)>& read,
                             const std::function<bool(std::span<const char>)>& write,
                             std::int64_t announced, std::int32_t& progress,
                             const std::function<void(std::int32_t)>& on_progress);

}  // namespace pelora::updater
