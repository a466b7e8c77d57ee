// The record engine: one reader per record, declared as a table of fields.
//
//   struct Left { UserId user_id; static Result<Left> deserialize(json::Value v); };
//
//   inline constexpr auto kLeft = read::record("Left",
//       read::required("userId", &Left::user_id));
//
//   Result<Left> Left::deserialize(json::Value v) { return read::read_record(kLeft, v); }
//
// A record is read from a JSON object (members matched by exact key; unknown
// keys skipped; a repeated field fails before its value is read; after the
// last member the first missing required field, in declaration order, fails)
// or from a JSON array (elements fill the fields in declaration order; an
// array shorter than a required or optional field, or longer than the field
// count, fails). Any other value fails with "struct <Name>".
//
// Field kinds:
//   required   must be present;
//   optional   a std::optional member: may be missing from the object form, and
//              null; its array element must still be there (null allowed);
//   defaulted  may be missing from both forms and then keeps the value that
//              the record's default constructor gives it; null is read by the
//              field's reader like any other value.
// Each field is read by read_value<M> (orvo/read/values.h) unless the field
// names a reader of its own.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>

#include "orvo/read/errors.h"
#include "orvo/read/values.h"

namespace orvo::read {

// What a record reader reads from: a whole object or array, the members of an
// object except the ones named by the tagged reading (the tag "event", the
// envelope's "txid"), or the elements of an array after its tag.
class Content {
 public:
  explicit Content(Value value) : value_(value) { first_ = value.index() + 1; }

  static Content object_without(Value object, std::string_view skip1,
                                std::string_view skip2 = {}) {
    Content c(object);
    c.skip_[0] = skip1;
    c.skip_[1] = skip2;
    return c;
  }
  static Content elements_after(Value array, std::size_t skipped) {
    Content c(array);
    auto it = array.elements().begin();
    for (std::size_t i = 0; i < skipped; ++i) ++it;
    c.first_ = (*it).index();
    c.skipped_ = skipped;
    return c;
  }

  Value value() const { return value_; }
  bool is_object() const { return value_.is_object(); }
  bool is_array() const { return value_.is_array(); }
  // Whether an object member with this key belongs to the tagged reading.
  bool skips(std::string_view key) const {
    return (!skip_[0].empty() && key == skip_[0]) || (!skip_[1].empty() && key == skip_[1]);
  }
  std::string_view first_skip() const { return skip_[0]; }
  // Elements of the array form (after the skipped ones) and their count.
  json::NodeRange<Value> elements() const {
    return {value_.document(), first_, value_.next_index()};
  }
  json::NodeRange<json::Member> members() const {
    return {value_.document(), first_, value_.next_index()};
  }
  std::size_t element_count() const { return value_.size() - skipped_; }
  // The array form without its first element left (which a caller took as a
  // tag); element_count() must not be 0.
  Content after_first() const { return elements_after(value_, skipped_ + 1); }

 private:
  Value value_;
  std::uint32_t first_ = 0;
  std::size_t skipped_ = 0;
  std::array<std::string_view, 2> skip_{};
};

enum class Presence : std::uint8_t { Required, Optional, Defaulted };

template <class R, class M>
struct Field {
  std::string_view key;
  M R::*member;
  Presence presence;
  Result<M> (*read)(Value);
};

template <class R, class M>
constexpr Field<R, M> required(std::string_view key, M R::*member,
                               Result<M> (*read)(Value) = &read_value<M>) {
  return {key, member, Presence::Required, read};
}
template <class R, class M>
constexpr Field<R, std::optional<M>> optional(
    std::string_view key, std::optional<M> R::*member,
    Result<std::optional<M>> (*read)(Value) = &read_value<std::optional<M>>) {
  return {key, member, Presence::Optional, read};
}
template <class R, class M>
constexpr Field<R, M> defaulted(std::string_view key, M R::*member,
                                Result<M> (*read)(Value) = &read_value<M>) {
  return {key, member, Presence::Defaulted, read};
}

template <class R, class... M>
struct RecordLayout {
  static constexpr std::size_t kFieldCount = sizeof...(M);

  std::string_view name;  // the type name, as in "struct Joined"
  std::tuple<Field<R, M>...> fields;
  std::array<std::string_view, kFieldCount> keys;
  std::array<Presence, kFieldCount> presence;

  // The field position of a key, or kFieldCount (the ignored position) when
  // the key names no field.
  constexpr std::size_t field_key(std::string_view key) const {
    std::size_t i = 0;
    for (; i < kFieldCount; ++i)
      if (keys[i] == key) break;
    return i;
  }
};

template <class R, class... M>
constexpr RecordLayout<R, M...> record(std::string_view name, Field<R, M>... fields) {
  return RecordLayout<R, M...>{name, std::tuple<Field<R, M>...>(fields...), {fields.key...},
                             {fields.presence...}};
}

namespace detail {

// g++ 12 at -O2 sees the error's string freed from the map alternative of
// `r` (a false free-nonheap-object report on std::expected's destructor).
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wfree-nonheap-object"
#endif
template <class R, class M>
Result<void> read_into(const Field<R, M>& field, R& record, Value value) {
  auto r = field.read(value);
  if (!r) return pelora::unexpected(std::move(r.error()));
  record.*field.member = std::move(*r);
  return {};
}
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

template <class Layout, class R, std::size_t... I>
Result<void> read_field(const Layout& layout, std::size_t position, R& record, Value value,
                        std::index_sequence<I...>) {
  Result<void> out;
  ((I == position ? (void)(out = read_into(std::get<I>(layout.fields), record, value)) : (void)0),
   ...);
  return out;
}

}  // namespace detail

template <class R, class... M>
Result<R> read_record(const RecordLayout<R, M...>& layout, const Content& content) {
  constexpr std::size_t N = sizeof...(M);
  constexpr auto indices = std::index_sequence_for<M...>{};
  R record{};
  if (content.is_object()) {
    std::array<bool, N> seen{};
    for (json::Member member : content.members()) {
      std::size_t position = layout.field_key(member.key);
      if (position == N || content.skips(member.key)) continue;
      if (seen[position]) return duplicate_field(layout.keys[position]);
      seen[position] = true;
      if (auto r = detail::read_field(layout, position, record, member.value, indices); !r)
        return pelora::unexpected(std::move(r.error()));
    }
    for (std::size_t i = 0; i < N; ++i)
      if (!seen[i] && layout.presence[i] == Presence::Required) return missing_field(layout.keys[i]);
    return record;
  }
  std::size_t position = 0;
  for (Value element : content.elements()) {
    if (position == N) return invalid_length(content.element_count(), elements_in_sequence(N));
    if (auto r = detail::read_field(layout, position, record, element, indices); !r)
      return pelora::unexpected(std::move(r.error()));
    ++position;
  }
  for (std::size_t i = position; i < N; ++i)
    if (layout.presence[i] != Presence::Defaulted)
      return invalid_length(position, struct_name_with(layout.name, N));
  return record;
}

// The object or array form of a record; any other value fails with
// "struct <Name>".
template <class R, class... M>
Result<R> read_record(const RecordLayout<R, M...>& layout, Value value) {
  if (!value.is_object() && !value.is_array()) return invalid_type(value, struct_name(layout.name));
  return read_record(layout, Content(value));
}

}  // namespace orvo::read
