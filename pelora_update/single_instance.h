// The mark that one updater runs: a named object of the session's local
// namespace, held until the process ends and never waited on. Here it is a
// lock on a file under $PELORA_PLATFORM_ROOT/BaseNamedObjects/Local/,
// released by the system however the holder ends.
#pragma once

#include <string_view>

namespace pelora::updater {

inline constexpr std::string_view kSingleInstanceName = "OstrelPeloraUpdate_WOW_**_WOW";

class SingleInstance {
 public:
  explicit SingleInstance(std::string_view name);
  ~SingleInstance();
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;

  // True when another process already holds the name.
  bool already_existed() const { return already_existed_; }

 private:
  int fd_ = -1;
  bool already_existed_ = false;
};

}  // namespace pelora::updater
