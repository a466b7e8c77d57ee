// The message forms of record-level read errors. None of them carries a place:
// only the JSON reader's own syntax errors do.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "orvo/json/read_error.h"
#include "orvo/json/value.h"
#include "platform/compat/expected.h"

namespace orvo::read {

using json::ReadError;
using json::Value;

template <class T>
using Result = pelora::expected<T, ReadError>;

// How a found value is named inside invalid-type and invalid-value errors:
// "null", "boolean `true`", "integer `3`", "floating point `1.5`",
// "string \"x\"", "sequence", "map".
std::string describe(Value value);

// "invalid type: <found>, expected <expected>"
pelora::unexpected<ReadError> invalid_type(Value found, std::string_view expected);
// "invalid value: <found>, expected <expected>"
pelora::unexpected<ReadError> invalid_value(Value found, std::string_view expected);
pelora::unexpected<ReadError> invalid_value(std::string_view found, std::string_view expected);
// "invalid length <length>, expected <expected>"
pelora::unexpected<ReadError> invalid_length(std::size_t length, std::string_view expected);
// "missing field `<key>`", "duplicate field `<key>`"
pelora::unexpected<ReadError> missing_field(std::string_view key);
pelora::unexpected<ReadError> duplicate_field(std::string_view key);
// "unknown variant `<name>`, expected `a` or `b`" / "expected one of `a`, `b`, `c`"
pelora::unexpected<ReadError> unknown_variant(std::string_view name,
                                              std::span<const std::string_view> accepted);

// "struct Name" and "struct Name with N elements" ("with 1 element"): the
// expected parts of a record of the wrong kind and of a short array form.
std::string struct_name(std::string_view name);
std::string struct_name_with(std::string_view name, std::size_t field_count);

// "N elements in sequence" ("1 element in sequence"): the expected part of an
// array with elements left after the last field.
std::string elements_in_sequence(std::size_t count);

}  // namespace orvo::read
