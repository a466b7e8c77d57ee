#include "orvo/read/values.h"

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
      if (value.as_uint() > std::numeric_limits<std::uint32_t>::max())
        return invalid_value(value, "u32");
      return static_cast<std::uint32_t>(value.as_uint());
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
    case json::Kind::UInt: return static_cast<double>(value.as_uint());
    case json::Kind::Int: return static_cast<double>(value.as_int());
    case json::Kind::Float: return value.as_float();
    default: return invalid_type(value, "f64");
  }
}

Result<std::size_t> read_variant(Value value, std::span<const std::string_view> texts) {
  std::string_view name;
  const bool is_map = value.is_object();
  if (value.is_string()) {
    name = value.as_string();
  } else if (is_map) {
    if (value.size() != 1) return invalid_value(value, "map with a single key");
    name = (*value.members().begin()).key;
  } else {
    return invalid_type(value, "string or map");
  }
  std::size_t position = match_text(name, texts);
  if (position == texts.size()) return unknown_variant(name, texts);
  if (is_map) {
    Value content = (*value.members().begin()).value;
    bool unit = content.is_null() || (content.is_object() && content.size() == 0);
    if (!unit) return invalid_type(content, "unit");
  }
  return position;
}

}  // namespace orvo::read
