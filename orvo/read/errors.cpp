/*
 * Builds the texts of record-level read errors. Each error function formats one message and wraps
 * it, through the private error helper, in a ReadError with no place, as a pelora::unexpected
 * ready to return from a Result. describe names a found JSON value by its kind. It quotes strings
 * through append_quoted and prints floats through number_text, so they always read as floats. The
 * struct and sequence helpers build only the expected part that callers pass to these errors.
 */
#include "orvo/read/errors.h"

#include <charconv>

namespace orvo::read {

namespace {

void append_quoted(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back('"');
  for (char ch : text) {
    auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20) {
          out += "\\u{";
          // The high hex digit is written only for 0x10 and up; below that a single digit is
          // written.
          if (c >= 0x10) out.push_back(kHex[c >> 4]);
          out.push_back(kHex[c & 0xF]);
          out.push_back('}');
        } else {
          out.push_back(ch);
        }
    }
  }
  out.push_back('"');
}

std::string number_text(double d) {
  char buf[64];
  // std::to_chars writes the shortest text that reads back as the same double, and 64 bytes hold
  // any such text.
  auto r = std::to_chars(buf, buf + sizeof buf, d);
  std::string s(buf, r.ptr);
  // Text with no '.', no exponent and no 'n' gets ".0" appended. For example, 3.0 prints "3" and
  // becomes "3.0", while 1e20 prints "1e+20" and is kept as it is.
  if (s.find_first_of(".eEn") == std::string::npos) s += ".0";  // "n": inf, nan
  return s;
}

pelora::unexpected<ReadError> error(std::string message) {
  return pelora::unexpected(ReadError{std::move(message), std::nullopt});
}

}  // namespace

std::string describe(Value value) {
  switch (value.kind()) {
    case json::Kind::Null: return "null";
    case json::Kind::Bool: return value.as_bool() ? "boolean `true`" : "boolean `false`";
    case json::Kind::UInt: return "integer `" + std::to_string(value.as_uint()) + "`";
    case json::Kind::Int: return "integer `" + std::to_string(value.as_int()) + "`";
    case json::Kind::Float: return "floating point `" + number_text(value.as_float()) + "`";
    case json::Kind::String: {
      std::string out = "string ";
      append_quoted(out, value.as_string());
      return out;
    }
    case json::Kind::Array: return "sequence";
    case json::Kind::Object: return "map";
  }
  // Reached only if kind() returns a value none of the cases above list.
  return "value";
}

pelora::unexpected<ReadError> invalid_type(Value found, std::string_view expected) {
  return error("invalid type: " + describe(found) + ", expected " + std::string(expected));
}

pelora::unexpected<ReadError> invalid_value(Value found, std::string_view expected) {
  // Shares one message form with the string overload; only how the found part is named differs.
  return invalid_value(describe(found), expected);
}

pelora::unexpected<ReadError> invalid_value(std::string_view found, std::string_view expected) {
  return error("invalid value: " + std::string(found) + ", expected " + std::string(expected));
}

pelora::unexpected<ReadError> invalid_length(std::size_t length, std::string_view expected) {
  return error("invalid length " + std::to_string(length) + ", expected " + std::string(expected));
}

pelora::unexpected<ReadError> missing_field(std::string_view key) {
  return error("missing field `" + std::string(key) + "`");
}

pelora::unexpected<ReadError> duplicate_field(std::string_view key) {
  return error("duplicate field `" + std::string(key) + "`");
}

pelora::unexpected<ReadError> unknown_variant(std::string_view name,
                                              std::span<const std::string_view> accepted) {
  std::string message = "unknown variant `" + std::string(name) + "`, ";
  // One name gives "expected `a`", two give "expected `a` or `b`", and three or more give
  // "expected one of `a`, `b`, `c`". An empty list says there are no variants.
  if (accepted.empty()) {
    message += "there are no variants";
  } else {
    message += "expected ";
    if (accepted.size() > 2) message += "one of ";
    for (std::size_t i = 0; i < accepted.size(); ++i) {
      if (i > 0) message += accepted.size() == 2 ? " or " : ", ";
      message += '`';
      message += accepted[i];
      message += '`';
    }
  }
  return error(std::move(message));
}

std::string struct_name(std::string_view name) { return "struct " + std::string(name); }

std::string struct_name_with(std::string_view name, std::size_t field_count) {
  // Example: ("Point", 2) gives "struct Point with 2 elements", and a count of 1 gives "with 1
  // element".
  return struct_name(name) + " with " + std::to_string(field_count) +
         (field_count == 1 ? " element" : " elements");
}

std::string elements_in_sequence(std::size_t count) {
  // Example: 3 gives "3 elements in sequence".
  return std::to_string(count) + (count == 1 ? " element in sequence" : " elements in sequence");
}

}  // namespace orvo::read
