// WebrtcAsyncError: the error of every awaited call into the media library.
#pragma once

#include <string>
#include <variant>

#include "platform/compat/expected.h"
#include "webrtc/webrtc_error.h"

namespace webrtc_async {

// An input/output-style error: a kind and a message.
struct IoError {
  enum class Kind { Other, InvalidInput, Os };
  Kind kind;
  std::string message;

  static IoError from_os(int code);  // a thread that could not be started
  std::string display() const { return message; }
  std::string debug() const;
  friend bool operator==(const IoError&, const IoError&) = default;
};

class WebrtcAsyncError {
 public:
  WebrtcAsyncError(IoError e) : v_(std::move(e)) {}                  // NOLINT: StdIoError
  WebrtcAsyncError(webrtc::WebrtcError e) : v_(std::move(e)) {}      // NOLINT: WebrtcError

  bool is_io() const { return v_.index() == 0; }
  const IoError& io() const { return std::get<0>(v_); }
  const webrtc::WebrtcError& webrtc() const { return std::get<1>(v_); }

  // "StdIoError: " + the I/O error's text, or the WebrtcError's text alone.
  std::string display() const;
  std::string debug() const;

 private:
  std::variant<IoError, webrtc::WebrtcError> v_;
};

template <class T>
using AsyncResult = pelora::expected<T, WebrtcAsyncError>;

// The error of a task that cannot reach its runner thread.
IoError send_failed();

}  // namespace webrtc_async
