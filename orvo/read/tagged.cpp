#include "orvo/read/tagged.h"

#include <string>

#include "orvo/read/wire_enum.h"

namespace orvo::read {

Result<std::size_t> read_tag(Value tag, const TagTable& table) {
  if (tag.is_string()) {
    std::size_t position = match_text(tag.as_string(), table.tags);
    if (position == table.tags.size()) return unknown_variant(tag.as_string(), table.tags);
    return position;
  }
  if (tag.kind() == json::Kind::UInt) {
    if (tag.as_uint() >= table.tags.size())
      return invalid_value(tag, "variant index 0 <= i < " + std::to_string(table.tags.size()));
    return static_cast<std::size_t>(tag.as_uint());
  }
  return invalid_type(tag, "variant identifier");
}

namespace {

// The object form; `members` may already skip one key of its own.
Result<Tagged> split_object(const Content& members, const TagTable& table) {
  bool seen = false;
  std::size_t position = 0;
  for (json::Member member : members.members()) {
    if (member.key != kTagKey || members.skips(member.key)) continue;
    if (seen) return duplicate_field(kTagKey);
    seen = true;
    auto tag = read_tag(member.value, table);
    if (!tag) return pelora::unexpected(std::move(tag.error()));
    position = *tag;
  }
  if (!seen) return missing_field(kTagKey);
  return Tagged{position, Content::object_without(members.value(), members.first_skip(), kTagKey)};
}

}  // namespace

Result<Tagged> split_tag(Value value, const TagTable& table, TagForms forms) {
  if (value.is_object()) return split_object(Content(value), table);
  if (value.is_array() && forms == TagForms::ObjectOrArray) {
    if (value.size() == 0) return missing_field(kTagKey);
    auto tag = read_tag(*value.elements().begin(), table);
    if (!tag) return pelora::unexpected(std::move(tag.error()));
    return Tagged{*tag, Content::elements_after(value, 1)};
  }
  return invalid_type(value, table.expected_name);
}

Result<Tagged> split_tag(const Content& members, const TagTable& table) {
  if (!members.is_object()) return invalid_type(members.value(), table.expected_name);
  return split_object(members, table);
}

Result<void> read_tagged_unit(const Content& content) {
  if (content.is_object()) return {};
  if (content.element_count() != 0)
    return invalid_length(content.element_count(), elements_in_sequence(0));
  return {};
}

}  // namespace orvo::read
