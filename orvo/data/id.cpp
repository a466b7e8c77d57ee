/*
 * Reads a user id or a publisher id from a JSON value with read_text and wraps the text. A value
 * that is not text gets read_text's error, passed on unchanged.
 */
#include "orvo/data/id.h"

#include "orvo/read/values.h"

namespace orvo::data {

read::Result<UserId> UserId::deserialize(json::Value v) {
  auto text = read::read_text(v);
  if (!text) return pelora::unexpected(std::move(text.error()));
  return UserId{std::move(*text)};
}

read::Result<PublisherId> PublisherId::deserialize(json::Value v) {
  auto text = read::read_text(v);
  if (!text) return pelora::unexpected(std::move(text.error()));
  return PublisherId{std::move(*text)};
}

}  // namespace orvo::data
