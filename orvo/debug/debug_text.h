// The building blocks of the debug texts that log records show: one line per
// value, records as `Name { field: value, ... }`, lists as `[a, b]`,
// optionals as `None` / `Some(v)`, maps keyed by text as `{"k": v}`, texts
// quoted and escaped.
//
// A type joins by declaring `void fmt_debug(std::string& out, const T&)` in
// its own namespace (found by argument-dependent lookup), for instance:
//
//   void fmt_debug(std::string& out, const Left& v) {
//     debug::Record(out, "Left").field("user_id", v.user_id);
//   }                                      // Left { user_id: UserId("u1") }
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace orvo::debug {

// Between double quotes; '"' and '\' behind a backslash; tab, carriage
// return, line feed and NUL as \t \r \n \0; other control characters,
// invisible format characters and combining marks as \u{hex}; everything
// else, the single quote included, unchanged.
void fmt_debug(std::string& out, std::string_view text);
inline void fmt_debug(std::string& out, const std::string& text) {
  fmt_debug(out, std::string_view(text));
}
// Without it a literal would convert to bool.
inline void fmt_debug(std::string& out, const char* text) {
  fmt_debug(out, std::string_view(text));
}
void fmt_debug(std::string& out, bool value);
void fmt_debug(std::string& out, std::uint32_t value);
void fmt_debug(std::string& out, std::uint64_t value);
// The shortest form that reads back, with at least one digit after the
// point ("3.0", "0.25"); exponent form ("1e16", "1e-5") at magnitudes of
// 1e16 and above or below 1e-4.
void fmt_debug(std::string& out, double value);

template <class T>
void fmt_debug(std::string& out, const std::optional<T>& value);
template <class T>
void fmt_debug(std::string& out, const std::vector<T>& list);
// In the map's own iteration order.
template <class T>
void fmt_debug(std::string& out, const std::unordered_map<std::string, T>& map);

// Writes `Name { ` on construction, each field as `name: value` with ", "
// between them, and ` }` when it goes out of scope.
class Record {
 public:
  Record(std::string& out, std::string_view name) : out_(out) {
    out_ += name;
    out_ += " { ";
  }
  ~Record() { out_ += " }"; }
  Record(const Record&) = delete;
  Record& operator=(const Record&) = delete;

  template <class T>
  Record& field(std::string_view name, const T& value) {
    begin_field(name);
    fmt_debug(out_, value);
    return *this;
  }
  // A field whose value is shown as written (a mask, say), not as a value.
  Record& raw_field(std::string_view name, std::string_view shown) {
    begin_field(name);
    out_ += shown;
    return *this;
  }

 private:
  void begin_field(std::string_view name) {
    if (!first_) out_ += ", ";
    first_ = false;
    out_ += name;
    out_ += ": ";
  }

  std::string& out_;
  bool first_ = true;
};

// `Name(value)`: a variant or id that carries one value.
template <class T>
void fmt_wrapped(std::string& out, std::string_view name, const T& value) {
  out += name;
  out += '(';
  fmt_debug(out, value);
  out += ')';
}

template <class T>
void fmt_debug(std::string& out, const std::optional<T>& value) {
  if (!value) {
    out += "None";
    return;
  }
  fmt_wrapped(out, "Some", *value);
}

template <class T>
void fmt_debug(std::string& out, const std::vector<T>& list) {
  out += '[';
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (i > 0) out += ", ";
    fmt_debug(out, list[i]);
  }
  out += ']';
}

template <class T>
void fmt_debug(std::string& out, const std::unordered_map<std::string, T>& map) {
  out += '{';
  bool first = true;
  for (const auto& [key, value] : map) {
    if (!first) out += ", ";
    first = false;
    fmt_debug(out, key);
    out += ": ";
    fmt_debug(out, value);
  }
  out += '}';
}

// The debug text of any value that has one.
template <class T>
std::string debug_text(const T& value) {
  std::string out;
  fmt_debug(out, value);
  return out;
}

}  // namespace orvo::debug
