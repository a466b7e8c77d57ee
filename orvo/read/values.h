// Readers of single field values, and read_value<T>, which picks the reader
// of a field from the field's type:
//   std::string                 a JSON text ("a string")
//   bool                        true or false ("a boolean")
//   std::uint32_t, uint64_t     a JSON integer in range ("u32", "u64")
//   std::int32_t                a JSON integer in range ("i32")
//   double                      any JSON number ("f64")
//   float                       any JSON number, to the nearest float ("f32")
//   std::optional<T>            null (absent) or a T
//   std::vector<T>              a JSON array of T ("a sequence")
//   TextMap<T>                  a JSON object of T by member name ("a map")
//   a wire enumeration          read_enum (orvo/read/wire_enum.h)
//   a type with a static `Result<T> deserialize(json::Value)`: that reader
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "orvo/read/errors.h"
#include "orvo/read/wire_enum.h"

namespace orvo::read {

Result<std::string> read_text(Value value);
Result<bool> read_bool(Value value);
Result<std::uint32_t> read_u32(Value value);
Result<std::uint64_t> read_u64(Value value);
Result<double> read_f64(Value value);
// A JSON integer from -2147483648 to 2147483647; another integer is an
// invalid value, anything else an invalid type.
Result<std::int32_t> read_i32_value(Value value);
// Any JSON number, rounded to the nearest float; beyond the float range it
// becomes an infinity, as the rounding gives it.
Result<float> read_f32(Value value);

// A map keyed by text, without order; of a repeated member name the later
// value stays.
template <class T>
using TextMap = std::unordered_map<std::string, T>;

template <class T>
concept HasDeserialize = requires(Value v) {
  { T::deserialize(v) } -> std::same_as<Result<T>>;
};

template <class T>
struct ValueReader;

template <class T>
Result<T> read_value(Value value) {
  return ValueReader<T>::read(value);
}

// Null leaves the value absent; anything else goes to `inner`.
template <class T, class Reader>
Result<std::optional<T>> read_optional(Value value, Reader inner) {
  if (value.is_null()) return std::optional<T>();
  auto r = inner(value);
  if (!r) return pelora::unexpected(std::move(r.error()));
  return std::optional<T>(std::move(*r));
}

// A JSON array read element by element; the first failing element ends the
// list. Room is reserved for the element count, up to 1 MiB at once.
template <class T, class Reader>
Result<std::vector<T>> read_list(Value value, Reader element) {
  if (!value.is_array()) return invalid_type(value, "a sequence");
  std::vector<T> list;
  constexpr std::size_t kMaxReserve = (std::size_t{1} << 20) / sizeof(T);
  list.reserve(std::min(value.size(), std::max<std::size_t>(kMaxReserve, 1)));
  for (Value item : value.elements()) {
    auto r = element(item);
    if (!r) return pelora::unexpected(std::move(r.error()));
    list.push_back(std::move(*r));
  }
  return list;
}

// A JSON object whose member values are read by `element`; the first failing
// value ends the map.
template <class T, class Reader>
Result<TextMap<T>> read_text_map(Value value, Reader element) {
  if (!value.is_object()) return invalid_type(value, "a map");
  TextMap<T> map;
  map.reserve(value.size());
  for (json::Member member : value.members()) {
    auto r = element(member.value);
    if (!r) return pelora::unexpected(std::move(r.error()));
    map.insert_or_assign(std::string(member.key), std::move(*r));
  }
  return map;
}

template <>
struct ValueReader<std::string> {
  static Result<std::string> read(Value v) { return read_text(v); }
};
template <>
struct ValueReader<bool> {
  static Result<bool> read(Value v) { return read_bool(v); }
};
template <>
struct ValueReader<std::uint32_t> {
  static Result<std::uint32_t> read(Value v) { return read_u32(v); }
};
template <>
struct ValueReader<std::uint64_t> {
  static Result<std::uint64_t> read(Value v) { return read_u64(v); }
};
template <>
struct ValueReader<std::int32_t> {
  static Result<std::int32_t> read(Value v) { return read_i32_value(v); }
};
template <>
struct ValueReader<double> {
  static Result<double> read(Value v) { return read_f64(v); }
};
template <>
struct ValueReader<float> {
  static Result<float> read(Value v) { return read_f32(v); }
};
template <class T>
struct ValueReader<TextMap<T>> {
  static Result<TextMap<T>> read(Value v) { return read_text_map<T>(v, &read_value<T>); }
};
template <class T>
struct ValueReader<std::optional<T>> {
  static Result<std::optional<T>> read(Value v) { return read_optional<T>(v, &read_value<T>); }
};
template <class T>
struct ValueReader<std::vector<T>> {
  static Result<std::vector<T>> read(Value v) { return read_list<T>(v, &read_value<T>); }
};
template <WireEnumType E>
struct ValueReader<E> {
  static Result<E> read(Value v) { return read_enum<E>(v); }
};
template <HasDeserialize T>
struct ValueReader<T> {
  static Result<T> read(Value v) { return T::deserialize(v); }
};

}  // namespace orvo::read
