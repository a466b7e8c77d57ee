/*
 * Implements the quoting helper and the Writer's value methods. Each value first calls separate(),
 * so a comma goes before every value except the first in a container and the one right after a
 * key.
 */
#include "orvo/json/writer.h"

#include <charconv>

namespace orvo::json {

void append_quoted(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back('"');
  // Start of the pending bytes that need no escape. They are copied in one append when an escaped
  // byte or the end of the text is reached: for a"b, i=1 copies "a", run becomes 2, \" is written,
  // and the final append copies "b".
  std::size_t run = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out.append(text.data() + run, i - run);
    run = i + 1;
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      default:
        out += "\\u00";
        out.push_back(kHex[c >> 4]);
        out.push_back(kHex[c & 0xF]);
    }
  }
  out.append(text.data() + run, text.size() - run);
  out.push_back('"');
}

void Writer::key(std::string_view name) {
  separate();
  out_.push_back('"');
  out_.append(name);
  out_ += "\":";
  // The value that follows a key must not get a comma, so the flag is cleared here and that
  // value's separate() sets it again.
  need_comma_ = false;
}

void Writer::string(std::string_view text) {
  separate();
  append_quoted(out_, text);
}

void Writer::uint(std::uint64_t value) {
  separate();
  // 24 bytes hold the 20 digits of the largest 64-bit value, so to_chars always fits here.
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, value);
  out_.append(buf, static_cast<std::size_t>(r.ptr - buf));
}

void Writer::boolean(bool value) {
  separate();
  out_ += value ? "true" : "false";
}

void Writer::null() {
  separate();
  out_ += "null";
}

}  // namespace orvo::json
