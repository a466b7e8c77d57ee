/*
 * Tests pelora::expected through parse, which returns an unexpected kBad for negative input and
 * the decimal text otherwise. It covers the value and error paths, comparison with a plain value
 * and with an unexpected, value_or, the throwing value(), the void form, and move-only values.
 */
#include "platform/compat/expected.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

enum class Err { kBad, kWorse };

pelora::expected<std::string, Err> parse(int x) {
  if (x < 0) return pelora::unexpected(Err::kBad);
  return std::to_string(x);
}

TEST(Expected, ValueAndErrorPaths) {
  auto ok = parse(7);
  ASSERT_TRUE(ok);
  EXPECT_EQ(*ok, "7");
  EXPECT_EQ(ok->size(), 1u);
  EXPECT_EQ(ok, std::string("7"));

  auto bad = parse(-1);
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error(), Err::kBad);
  EXPECT_EQ(bad, pelora::unexpected(Err::kBad));
  EXPECT_EQ(bad.value_or("none"), "none");
  EXPECT_THROW((void)bad.value(), pelora::bad_expected_access<Err>);
}

TEST(Expected, VoidAndMoveOnly) {
  pelora::expected<void, Err> done;
  EXPECT_TRUE(done);
  pelora::expected<void, Err> failed = pelora::unexpected(Err::kWorse);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), Err::kWorse);

  pelora::expected<std::unique_ptr<int>, std::string> owned = std::make_unique<int>(3);
  // unique_ptr cannot be copied, so the value is taken through value() on an rvalue expected.
  std::unique_ptr<int> taken = std::move(owned).value();
  EXPECT_EQ(*taken, 3);
  pelora::expected<std::unique_ptr<int>, std::string> text_error =
      pelora::unexpected(std::string("gone"));
  EXPECT_EQ(text_error.error(), "gone");
}

}  // namespace
