// A compact JSON writer that streams into a growable text: no whitespace,
// members in the order written, texts escaped as the signalling peers expect.
//
//   json::Writer w(out);
//   w.begin_object();
//   w.key("event"); w.string("LEAVE");
//   w.key("txid"); w.string(txid);
//   w.end_object();                        // {"event":"LEAVE","txid":"12"}
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace orvo::json {

// Appends `text` between double quotes: '"' and '\' behind a backslash,
// \b \t \n \f \r for those controls, \u00xx for the other characters below
// U+0020; everything else, U+007F and non-ASCII included, unchanged.
void append_quoted(std::string& out, std::string_view text);

class Writer {
 public:
  explicit Writer(std::string& out) : out_(out) {}

  void begin_object() { open('{'); }
  void end_object() { close('}'); }
  void begin_array() { open('['); }
  void end_array() { close(']'); }
  // The key of the next member; keys are fixed names that need no escaping.
  void key(std::string_view name);

  void string(std::string_view text);
  void uint(std::uint64_t value);
  void boolean(bool value);
  void null();

 private:
  void separate() {
    if (need_comma_) out_.push_back(',');
    need_comma_ = true;
  }
  void open(char c) {
    separate();
    out_.push_back(c);
    need_comma_ = false;
  }
  void close(char c) {
    out_.push_back(c);
    need_comma_ = true;
  }

  std::string& out_;
  bool need_comma_ = false;
};

}  // namespace orvo::json
