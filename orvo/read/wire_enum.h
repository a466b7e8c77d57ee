// Wire enumerations: closed sets of values sent as fixed texts. A type
// becomes one by specialising WireEnum with its texts in position order:
//
//   template <> struct WireEnum<SdpType> {
//     static constexpr std::array<std::string_view, 2> texts{"offer", "answer"};
//   };
//
// Read from a text, or from an object of one member whose key is the text and
// whose value is null or an empty object; never from a number.
#pragma once

#include <array>
#include <concepts>
#include <cstddef>
#include <span>
#include <string_view>
#include <type_traits>

#include "orvo/read/errors.h"

namespace orvo::read {

template <class E>
struct WireEnum;

template <class E>
concept WireEnumType = std::is_enum_v<E> && requires {
  { WireEnum<E>::texts.size() } -> std::convertible_to<std::size_t>;
};

// The position of `text` among `texts` (exact, byte for byte), or
// texts.size() when it is none of them.
inline std::size_t match_text(std::string_view text, std::span<const std::string_view> texts) {
  std::size_t i = 0;
  for (; i < texts.size(); ++i)
    if (texts[i] == text) break;
  return i;
}

// The enumeration reading: a text or a single-key map, name matched against
// `texts`, content null or an empty object.
Result<std::size_t> read_variant(Value value, std::span<const std::string_view> texts);

template <WireEnumType E>
Result<E> read_enum(Value value) {
  auto r = read_variant(value, WireEnum<E>::texts);
  if (!r) return pelora::unexpected(std::move(r.error()));
  return static_cast<E>(*r);
}

template <WireEnumType E>
constexpr std::string_view wire_text(E value) {
  return WireEnum<E>::texts[static_cast<std::size_t>(value)];
}

}  // namespace orvo::read
