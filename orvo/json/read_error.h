// The failure of a reading: the JSON reader's own syntax errors carry the
// place where the reader stopped, record-level errors carry none.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

namespace orvo::json {

struct Place {
  std::size_t line = 1;    // counted from 1
  std::size_t column = 0;  // byte position within the line
  friend bool operator==(const Place&, const Place&) = default;
};

struct ReadError {
  std::string message;
  std::optional<Place> place;

  // The message, followed by " at line L column C" for errors with a place.
  std::string to_string() const;
  friend bool operator==(const ReadError&, const ReadError&) = default;
};

}  // namespace orvo::json
