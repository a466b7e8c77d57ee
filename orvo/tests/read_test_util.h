// Reading helpers for the reader tests: parse one text and read it as T.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "orvo/json/value.h"
#include "orvo/read/values.h"

namespace orvo::testing {

// "ok", or the error text of the JSON reader or of T's reader.
template <class T>
std::string read_outcome(std::string_view text) {
  auto doc = json::Document::parse_complete(text);
  if (!doc) return "json: " + doc.error().to_string();
  auto r = read::read_value<T>(doc->root());
  return r ? std::string("ok") : r.error().to_string();
}

template <class T>
T read_ok(std::string_view text) {
  auto doc = json::Document::parse_complete(text);
  EXPECT_TRUE(doc) << text;
  if (!doc) return T{};
  auto r = read::read_value<T>(doc->root());
  EXPECT_TRUE(r) << text << ": " << (r ? "" : r.error().to_string());
  return r ? std::move(*r) : T{};
}

struct OutcomeCase {
  std::string_view text;
  std::string_view outcome;  // "ok" or the error text
};

template <class T>
void expect_outcomes(std::initializer_list<OutcomeCase> cases) {
  for (const auto& c : cases) EXPECT_EQ(read_outcome<T>(c.text), c.outcome) << c.text;
}

}  // namespace orvo::testing
