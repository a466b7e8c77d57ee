// The kind of a tagged union read from the content its tag left: a record
// by its layout, or a kind without fields, wrapped in the union type `U`.
#pragma once

#include <utility>

#include "orvo/read/record.h"
#include "orvo/read/tagged.h"

namespace orvo::read {

template <class U, class Layout>
Result<U> read_kind(const Layout& layout, const Content& content) {
  auto r = read_record(layout, content);
  if (!r) return pelora::unexpected(std::move(r.error()));
  return U{std::move(*r)};
}

template <class U, class Unit>
Result<U> read_unit_kind(const Content& content) {
  if (auto r = read_tagged_unit(content); !r) return pelora::unexpected(std::move(r.error()));
  return U{Unit{}};
}

}  // namespace orvo::read
