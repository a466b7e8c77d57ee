// The result texts written as `message` for the user, byte for byte.
#pragma once

#include <string>
#include <string_view>

namespace pelora::updater {

inline constexpr std::string_view kErrorMessageBody =
    ":\n업데이트 진행에 문제가 있습니다.\n다음에 다시 시도하시기 바랍니다.";
inline constexpr std::string_view kUpdatedMessageText = "오스텔 펠로렌이 업데이트 되었습니다.";

// "ERROR0<number>" and the common body: 1 after a failed check; 0 to 4 after
// the failures of an installer attempt.
inline std::string ErrorMessageText(int number) {
  return "ERROR0" + std::to_string(number) + std::string(kErrorMessageBody);
}

}  // namespace pelora::updater
