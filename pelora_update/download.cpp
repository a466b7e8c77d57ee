/*
 * Turns an announced body length into a number and streams a body from a reader to a writer,
 * reporting the download's half of the progress. ParseAnnouncedLength gives the length that
 * DownloadBody compares against. DownloadBody calls DownloadProgress once after each piece is
 * written and passes on only values that change.
 */
#include "pelora_update/download.h"

#include <array>
#include <cctype>
#include <limits>

namespace pelora::updater {

// A missing header and text without digits both give 0, so a caller cannot tell them apart from an
// announced length of zero.
std::int64_t ParseAnnouncedLength(const std::optional<std::string>& text) {
  if (!text) return 0;
  std::size_t at = 0;
  while (at < text->size() && std::isspace(static_cast<unsigned char>((*text)[at]))) ++at;
  bool negative = false;
  if (at < text->size() && ((*text)[at] == '+' || (*text)[at] == '-')) {
    negative = (*text)[at] == '-';
    ++at;
  }
  constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
  std::int64_t value = 0;
  for (; at < text->size() && std::isdigit(static_cast<unsigned char>((*text)[at])); ++at) {
    const int digit = (*text)[at] - '0';
    // The check runs before the multiplication, so the value never overflows. Once it is clamped,
    // every later digit keeps it at kMax, and a "-" then gives -kMax.
    value = value > (kMax - digit) / 10 ? kMax : value * 10 + digit;
  }
  return negative ? -value : value;
}

std::int32_t DownloadProgress(std::uint64_t downloaded, std::int64_t announced) {
  if (announced <= 0) return 0;
  // Single precision, so very large counts are not exact. Example: 1000 of 4000 bytes gives 0.25 ×
  // 50 = 12.5, which truncates to 12.
  const float share = static_cast<float>(downloaded) / static_cast<float>(announced) * 50.0f;
  return share >= 50.0f ? 50 : static_cast<std::int32_t>(share);
}

DownloadOutcome DownloadBody(const std::function<std::optional<std::size_t>(std::span<char>)>& read,
                             const std::function<bool(std::span<const char>)>& write,
                             std::int64_t announced, std::int32_t& progress,
                             const std::function<void(std::int32_t)>& on_progress) {
  DownloadOutcome outcome;
  std::array<char, kDownloadPieceBytes> piece{};
  for (;;) {
    const std::optional<std::size_t> got = read(piece);
    // A failed read and a clean end look the same here; the caller finds a short body by comparing
    // the count with the announced length.
    if (!got || *got == 0) break;
    if (!write(std::span<const char>(piece.data(), *got))) {
      outcome.write_failed = true;
      break;
    }
    outcome.downloaded += *got;
    // `progress` is both read and written. on_progress fires only on a change, so many pieces
    // within one percent cause a single call.
    if (const std::int32_t now = DownloadProgress(outcome.downloaded, announced); now != progress) {
      progress = now;
      on_progress(now);
    }
  }
  return outcome;
}

}  // namespace pelora::updater
