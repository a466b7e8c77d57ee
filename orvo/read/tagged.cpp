/*
 * Splits a tagged JSON value into the position of its kind and the content left for that kind's
 * reader. read_tag turns a tag text or unsigned index into a table position. split_object finds
 * the tag member and hands back the object minus that key. split_elements takes the first
 * remaining array element as the tag. The split_tag overloads choose between the two by the
 * value's shape, and read_tagged_unit checks what a fieldless kind leaves.
 */
#include "orvo/read/tagged.h"

#include <string>

#include "orvo/read/wire_enum.h"

namespace orvo::read {

Result<std::size_t> read_tag(Value tag, const TagTable& table) {
  if (tag.is_string()) {
    std::size_t position = match_text(tag.as_string(), table.tags);
    // match_text returns tags.size() when no text matches, so that position marks an unknown tag.
    if (position == table.tags.size()) return unknown_variant(tag.as_string(), table.tags);
    return position;
  }
  if (tag.kind() == json::Kind::UInt) {
    // Only the UInt kind is taken as an index, so a negative number or a float falls through to
    // invalid type; with two tags, 2 fails as "variant index 0 <= i < 2".
    if (tag.as_uint() >= table.tags.size())
      return invalid_value(tag, "variant index 0 <= i < " + std::to_string(table.tags.size()));
    return static_cast<std::size_t>(tag.as_uint());
  }
  return invalid_type(tag, "variant identifier");
}

namespace {

// The object form; `members` may already skip one key of its own.
Result<Tagged> split_object(const Content& members, const TagTable& table, std::string_view key) {
  bool seen = false;
  std::size_t position = 0;
  for (json::Member member : members.members()) {
    // A member whose key the incoming content already skips is never the tag, so such a key ends
    // in missing_field.
    if (member.key != key || members.skips(member.key)) continue;
    if (seen) return duplicate_field(key);
    seen = true;
    auto tag = read_tag(member.value, table);
    if (!tag) return pelora::unexpected(std::move(tag.error()));
    position = *tag;
  }
  if (!seen) return missing_field(key);
  // The new content skips only the incoming first skip and this key; a reply content skipping
  // "txid" and split by "event" skips both.
  return Tagged{position, Content::object_without(members.value(), members.first_skip(), key)};
}

// The array form: the first element left is the tag.
Result<Tagged> split_elements(const Content& elements, const TagTable& table,
                              std::string_view key) {
  // An empty array has no tag, reported as the tag key missing.
  if (elements.element_count() == 0) return missing_field(key);
  auto tag = read_tag(*elements.elements().begin(), table);
  if (!tag) return pelora::unexpected(std::move(tag.error()));
  return Tagged{*tag, elements.after_first()};
}

}  // namespace

Result<Tagged> split_tag(Value value, const TagTable& table, TagForms forms,
                         std::string_view key) {
  if (value.is_object()) return split_object(Content(value), table, key);
  // Arrays pass only when the caller allows them; otherwise they fail like any other non-object.
  if (value.is_array() && forms == TagForms::ObjectOrArray)
    return split_elements(Content(value), table, key);
  return invalid_type(value, table.expected_name);
}

Result<Tagged> split_tag(const Content& content, const TagTable& table, std::string_view key) {
  if (content.is_object()) return split_object(content, table, key);
  // This overload takes the array form regardless of TagForms.
  if (content.is_array()) return split_elements(content, table, key);
  return invalid_type(content.value(), table.expected_name);
}

Result<void> read_tagged_unit(const Content& content) {
  // Members left in an object are ignored, whatever they are.
  if (content.is_object()) return {};
  if (content.element_count() != 0)
    return invalid_length(content.element_count(), elements_in_sequence(0));
  return {};
}

}  // namespace orvo::read
