/*
 * Readers of single JSON values: each checks the value's kind and fails with invalid_type naming
 * what it expected, or with invalid_value when the kind fits but the number is out of range.
 * read_f32 builds on read_f64 and clamps its result at the float range. read_variant is the shared
 * enumeration reading behind read_enum.
 */
#include "orvo/read/values.h"

#include <cmath>
#include <limits>

namespace orvo::read {

Result<std::string> read_text(Value value) {
  if (!value.is_string()) return invalid_type(value, "a string");
  return std::string(value.as_string());
}

Result<bool> read_bool(Value value) {
  if (value.kind() != json::Kind::Bool) return invalid_type(value, "a boolean");
  return value.as_bool();
}

Result<std::uint32_t> read_u32(Value value) {
  switch (value.kind()) {
    case json::Kind::UInt:
      // A UInt above 4294967295 has the right kind but does not fit, so it is an invalid value.
      if (value.as_uint() > std::numeric_limits<std::uint32_t>::max())
        return invalid_value(value, "u32");
      return static_cast<std::uint32_t>(value.as_uint());
    // An Int-kind integer fails as an invalid value, not an invalid type.
    case json::Kind::Int: return invalid_value(value, "u32");
    default: return invalid_type(value, "u32");
  }
}

Result<std::uint64_t> read_u64(Value value) {
  switch (value.kind()) {
    case json::Kind::UInt: return value.as_uint();
    case json::Kind::Int: return invalid_value(value, "u64");
    default: return invalid_type(value, "u64");
  }
}

Result<double> read_f64(Value value) {
  switch (value.kind()) {
    // Above 2^53 the conversion rounds, so distinct large integers can give the same double.
    case json::Kind::UInt: return static_cast<double>(value.as_uint());
    case json::Kind::Int: return static_cast<double>(value.as_int());
    case json::Kind::Float: return value.as_float();
    default: return invalid_type(value, "f64");
  }
}

Result<std::int32_t> read_i32_value(Value value) {
  constexpr auto kMin = std::numeric_limits<std::int32_t>::min();
  constexpr auto kMax = std::numeric_limits<std::int32_t>::max();
  switch (value.kind()) {
    case json::Kind::UInt:
      // The bound is compared as uint64 so the unsigned value is not converted to a signed one.
      if (value.as_uint() > static_cast<std::uint64_t>(kMax)) return invalid_value(value, "i32");
      return static_cast<std::int32_t>(value.as_uint());
    case json::Kind::Int:
      if (value.as_int() < kMin || value.as_int() > kMax) return invalid_value(value, "i32");
      return static_cast<std::int32_t>(value.as_int());
    default: return invalid_type(value, "i32");
  }
}

Result<float> read_f32(Value value) {
  auto d = read_f64(value);
  // Any f64 failure is reported again as invalid type "f32", replacing the f64 message.
  if (!d) return invalid_type(value, "f32");
  // A double beyond the float range has no defined conversion in C++; IEEE
  // rounding takes it to the largest float up to half a unit past it and to
  // an infinity beyond.
  constexpr double kMax = std::numeric_limits<float>::max();
  const double limit = kMax + std::ldexp(1.0, 103);  // half a unit in the last place
  double magnitude = std::fabs(*d);
  // A magnitude exactly equal to limit goes to infinity, because only values below limit clamp.
  if (magnitude > kMax) {
    float edge = magnitude < limit ? std::numeric_limits<float>::max()
                                   : std::numeric_limits<float>::infinity();
    // The sign is kept: -1e39 gives negative infinity.
    return std::signbit(*d) ? -edge : edge;
  }
  return static_cast<float>(*d);
}

Result<std::size_t> read_variant(Value value, std::span<const std::string_view> texts) {
  std::string_view name;
  const bool is_map = value.is_object();
  if (value.is_string()) {
    name = value.as_string();
  } else if (is_map) {
    // The map form needs exactly one member: {} and a two-key object both fail here.
    if (value.size() != 1) return invalid_value(value, "map with a single key");
    name = (*value.members().begin()).key;
  } else {
    return invalid_type(value, "string or map");
  }
  std::size_t position = match_text(name, texts);
  // An unknown name fails before the member's content is looked at.
  if (position == texts.size()) return unknown_variant(name, texts);
  if (is_map) {
    Value content = (*value.members().begin()).value;
    // Only null or an empty object counts as unit content; a content of 1 or [] fails with invalid
    // type "unit".
    bool unit = content.is_null() || (content.is_object() && content.size() == 0);
    if (!unit) return invalid_type(content, "unit");
  }
  return position;
}

}  // namespace orvo::read
