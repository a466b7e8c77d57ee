// Tagged values: a JSON object whose member "event" (or another tag key the
// caller names) gives the kind, with the kind's fields beside it, or (where
// the caller allows it) an array whose first element is the tag and whose
// further elements are the kind's fields.
//
//   constexpr std::array<std::string_view, 2> kTags{"RECONNECTED", "SCREEN_SHARE"};
//   constexpr read::TagTable kTable{"internally tagged enum CustomEventData", kTags};
//   auto tagged = read::split_tag(value, kTable, read::TagForms::ObjectOrArray);
//   // tagged->position selects the kind; tagged->content goes to the kind's
//   // record reader, or to read_tagged_unit for a kind without fields.
//
// A second tag can be taken from what the first one left (a statistics entry
// is tagged by "type" and then, for some types, by "kind"):
//   auto type = read::split_tag(value, kTypes, read::TagForms::ObjectOrArray, "type");
//   auto kind = read::split_tag(type->content, kKinds, "kind");
#pragma once

#include <cstddef>
#include <span>
#include <string_view>

#include "orvo/read/errors.h"
#include "orvo/read/record.h"

namespace orvo::read {

inline constexpr std::string_view kTagKey = "event";

struct TagTable {
  std::string_view expected_name;  // "internally tagged enum OrvoEvents"
  std::span<const std::string_view> tags;
};

enum class TagForms : bool { ObjectOnly, ObjectOrArray };

struct Tagged {
  std::size_t position;
  Content content;
};

// A tag value: a text equal to one of the tags, or a non-negative integer
// below the table's size.
Result<std::size_t> read_tag(Value tag, const TagTable& table);

// The tagged reading of a whole value.
Result<Tagged> split_tag(Value value, const TagTable& table, TagForms forms,
                         std::string_view key = kTagKey);
// The tagged reading of content set aside already: the members of an object
// but the ones it skips (the reply content: the envelope's members but
// "txid"), or the elements of an array after the ones taken (the array form's
// next element is the tag). The content's skipped key stays skipped.
Result<Tagged> split_tag(const Content& content, const TagTable& table,
                         std::string_view key = kTagKey);

// The content of a kind without fields: an object with any members, or an
// empty array.
Result<void> read_tagged_unit(const Content& content);

}  // namespace orvo::read
