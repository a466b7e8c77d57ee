// The download loop's arithmetic: announced lengths as the server writes
// them, progress steps, and what ends a download.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "pelora_update/download.h"

namespace pelora::updater {
namespace {

TEST(AnnouncedLength, ReadLikeTheHeaderText) {
  const std::pair<std::optional<std::string>, std::int64_t> cases[] = {
      {std::nullopt, 0}, {"", 0},      {"4096", 4096},          {"  +12x", 12},
      {"-5", -5},        {"abc", 0},   {"99999999999999999999999", INT64_MAX},
  };
  for (const auto& [text, value] : cases) EXPECT_EQ(ParseAnnouncedLength(text), value);
}

struct Served {
  std::string body;
  std::size_t at = 0;
  std::size_t piece = kDownloadPieceBytes;
  std::optional<std::size_t> fail_writes_after{};
  std::string written{};
  std::vector<std::int32_t> progress{};

  DownloadOutcome Run(std::int64_t announced, std::int32_t start = 0) {
    std::int32_t progress_member = start;
    return DownloadBody(
        [this](std::span<char> into) -> std::optional<std::size_t> {
          const std::size_t n = std::min({into.size(), piece, body.size() - at});
          std::memcpy(into.data(), body.data() + at, n);
          at += n;
          return n;
        },
        [this](std::span<const char> bytes) {
          if (fail_writes_after && written.size() + bytes.size() > *fail_writes_after) return false;
          written.append(bytes.data(), bytes.size());
          return true;
        },
        announced, progress_member, [this](std::int32_t now) { progress.push_back(now); });
  }
};

TEST(DownloadBody, ProgressAndEnds) {
  Served two_pieces{.body = std::string(4096, 'x')};
  EXPECT_EQ(two_pieces.Run(4096).downloaded, 4096u);
  EXPECT_EQ(two_pieces.progress, (std::vector<std::int32_t>{25, 50}));

  // An announced length of 0 moves no progress and divides by nothing.
  Served zero{.body = std::string(5000, 'x')};
  EXPECT_EQ(zero.Run(0).downloaded, 5000u);
  EXPECT_TRUE(zero.progress.empty());

  // A body longer than announced stays at 50 and keeps every byte.
  Served longer{.body = std::string(6000, 'x')};
  EXPECT_EQ(longer.Run(2048).downloaded, 6000u);
  EXPECT_EQ(longer.progress, (std::vector<std::int32_t>{50}));
  EXPECT_EQ(longer.written.size(), 6000u);

  // A later attempt starting from 50 writes its own first value, 0 included.
  Served again{.body = std::string(100, 'x'), .piece = 10};
  again.Run(1 << 20, 50);
  EXPECT_EQ(again.progress.front(), 0);

  // A failed write ends the download short.
  Served full_disk{.body = std::string(8192, 'x'), .fail_writes_after = 4096};
  const DownloadOutcome outcome = full_disk.Run(8192);
  EXPECT_TRUE(outcome.write_failed);
  EXPECT_EQ(outcome.downloaded, 4096u);
}

}  // namespace
}  // namespace pelora::updater
