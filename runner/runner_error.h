// RunnerError: the error of an actor's mailbox.
#pragma once

#include <string_view>

namespace runner {

enum class RunnerError {
  ReceiverClosed,    // the actor's receiving end is gone
  RequestCancelled,  // the reply slot went without a reply
};

std::string_view display(RunnerError e);  // "receiver channel has been closed", ...
std::string_view debug(RunnerError e);    // "ReceiverClosed", ...

}  // namespace runner
