// The two identifier types of the signalling message set: one text each,
// read only from a JSON text and compared byte for byte.
#pragma once

#include <compare>
#include <functional>
#include <string>

#include "orvo/json/value.h"
#include "orvo/read/errors.h"

namespace orvo::data {

// The id of a user (participant) in the room.
struct UserId {
  std::string value;

  static read::Result<UserId> deserialize(json::Value v);
  friend auto operator<=>(const UserId&, const UserId&) = default;
};

// The id of a publication, also its session id (of a subscription too).
struct PublisherId {
  std::string value;

  static read::Result<PublisherId> deserialize(json::Value v);
  friend auto operator<=>(const PublisherId&, const PublisherId&) = default;
};

}  // namespace orvo::data

template <>
struct std::hash<orvo::data::UserId> {
  std::size_t operator()(const orvo::data::UserId& id) const noexcept {
    return std::hash<std::string>{}(id.value);
  }
};

template <>
struct std::hash<orvo::data::PublisherId> {
  std::size_t operator()(const orvo::data::PublisherId& id) const noexcept {
    return std::hash<std::string>{}(id.value);
  }
};
