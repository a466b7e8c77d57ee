/*
 * Turns a RunnerError into its message or its enumerator name; every value but ReceiverClosed
 * reads as RequestCancelled.
 */
#include "runner/runner_error.h"

namespace runner {

std::string_view display(RunnerError e) {
  return e == RunnerError::ReceiverClosed ? "receiver channel has been closed"
                                          : "request has been cancelled";
}

std::string_view debug(RunnerError e) {
  return e == RunnerError::ReceiverClosed ? "ReceiverClosed" : "RequestCancelled";
}

}  // namespace runner
