// Owned copies of what the core lends for the length of one callback.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orvo_client_binding.h"

namespace orvo_sdk {

struct UserSummarizer {
  std::string id;
  std::string name;
  std::uint32_t normal_layers = 0;
  std::uint32_t screen_layers = 0;
  std::uint32_t video_state = 0;
  bool has_audio = false;
  std::uint32_t screen_state = 0;
  bool screen_has_audio = false;
  std::optional<OrvoSdkRectangle> rect;
};

using UserList = std::vector<std::shared_ptr<UserSummarizer>>;

// The bytes of a view; a null view or a null pointer is "" whatever the
// length claims.
inline std::string_view View(const OrvoSdkStringView* view) {
  if (!view || !view->data) return {};
  return {view->data, view->len};
}
inline std::string_view View(const OrvoSdkStringView& view) { return View(&view); }

// One owned record per entry, in order; a null array gives none.
UserList CopyUsers(const OrvoUserSummarizer* users, std::uint32_t count);

}  // namespace orvo_sdk
