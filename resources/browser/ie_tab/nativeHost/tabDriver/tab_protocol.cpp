/*
 * Converts between the JSON wire messages and the host's types. ParseTabCommand reads a body into
 * a TabCommand according to its "type". BuildHostEvent writes the reply for an event code using
 * the build_message helpers. EscapeJsonValue makes any text fit inside a JSON string. Texts travel
 * as UTF-8 on the wire and as UTF-16 inside, and both conversions are strict, so malformed text
 * drops the message instead of passing mangled characters. Call ids are kept as decimal text, and
 * CallIdNumber reads such text back as a number.
 */
#include "resources/browser/ie_tab/nativeHost/tabDriver/tab_protocol.h"

#include "platform/windows/wide_text.h"
#include "resources/browser/ie_tab/nativeHost/tabDriver/feature_control.h"

#include <fmt/format.h>
#include <json/json.h>

#include <cctype>
#include <charconv>
#include <cmath>
#include <initializer_list>
#include <utility>

namespace pelora::tab_driver {
namespace {

// Reads one text key; false when it is not UTF-8.
bool read_text(const Json::Value& root, const char* key, std::u16string& out) {
  // A missing key reads as empty text. A value that jsoncpp cannot turn into a string throws, and
  // ParseTabCommand catches that.
  auto wide = Utf8ToWide(root.get(key, "").asString());
  if (!wide) return false;
  out = std::move(*wide);
  return true;
}

std::int32_t read_int(const Json::Value& root, const char* key) {
  // The default is a string, so a missing key reaches asInt as a string value, which jsoncpp
  // rejects by throwing; ParseTabCommand then drops the whole message.
  return root.get(key, "").asInt();
}

// Like read_int, a missing key reaches asBool as a string and throws.
bool read_bool(const Json::Value& root, const char* key) { return root.get(key, "").asBool(); }

// A number's decimal text. jsoncpp writes a fraction or an exponent for a
// floating-point number, whose leading digits would read as another call id:
// one that is not an integer in int32 range gives no text, so it is dropped.
std::string call_id_text(const Json::Value& value) {
  // Integers become their digits (42 becomes "42"), strings stay as they are, and a missing key
  // gives the empty default.
  if (value.type() != Json::realValue) return value.asString();
  const double number = value.asDouble();
  // For example, 42.0 gives "42", while 42.5, 3e10 and NaN (which fails both comparisons) give "".
  if (!(number >= INT32_MIN && number <= INT32_MAX) || std::trunc(number) != number) return {};
  return std::to_string(static_cast<std::int32_t>(number));
}

// value is raw text; quoted adds quotes around it after escaping.
struct Pair {
  std::string_view key;
  std::string value;
  bool quoted;
};

// Keys are written unescaped, and values are escaped even when unquoted; numbers have nothing to
// escape. For example, {number("a", 1), text("b", "x")} gives {"a":1,"b":"x"}.
std::string build_message(std::initializer_list<Pair> pairs) {
  std::string out = "{";
  for (const Pair& p : pairs) {
    // out is just "{" until the first pair, so a comma goes before every pair except the first.
    if (out.size() > 1) out += ',';
    out += fmt::format("\"{}\":", p.key);
    const std::string escaped = EscapeJsonValue(p.value);
    out += p.quoted ? fmt::format("\"{}\"", escaped) : escaped;
  }
  out += '}';
  return out;
}

Pair number(std::string_view key, long long value) { return {key, std::to_string(value), false}; }
Pair text(std::string_view key, std::string value) { return {key, std::move(value), true}; }

}  // namespace

std::optional<std::u16string> Utf8ToWide(std::string_view text) { return win::Utf8ToUtf16(text); }

// For example, "  -17abc" gives -17, while "+" and "abc" give nullopt. "-2147483648" fits because
// the digits are parsed into a long long before the sign is applied.
std::optional<std::int32_t> CallIdNumber(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  const std::size_t digits_start = i;
  while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) ++i;
  if (i == digits_start) return std::nullopt;
  long long value = 0;
  auto [end, ec] = std::from_chars(text.data() + digits_start, text.data() + i, value);
  // from_chars fails on more digits than a long long holds, which also gives nullopt.
  if (ec != std::errc() || end != text.data() + i) return std::nullopt;
  if (negative) value = -value;
  if (value < INT32_MIN || value > INT32_MAX) return std::nullopt;
  return static_cast<std::int32_t>(value);
}

bool ParseTabCommand(const std::string& body, TabCommand& command) {
  try {
    // The reader throws rather than fails on a body nested past its depth limit.
    Json::Reader reader;
    Json::Value root;
    if (!reader.parse(body, root)) return true;
    // Filled before the type is checked, so TTL_ACK and unknown types also leave the call id set.
    command.callId = call_id_text(root.get("_callId", ""));
    const std::string type = root.get("type", "").asString();
    using K = TabCommandKind;
    // Returns with the kind still kNone, the same result as an unknown type reaching the end.
    if (type == "TTL_ACK") return true;
    if (type == "SYN") {
      command.kind = K::SYN;
    } else if (type == "SET_FOREGROUND") {
      command.kind = K::SET_FOREGROUND;
    } else if (type == "RESIZE_AND_FOCUS") {
      command.kind = K::RESIZE_AND_FOCUS;
      command.hostWindowId = read_int(root, "hostWindowId");
      command.startY = read_int(root, "startY");
      command.innerWidth = read_int(root, "innerWidth");
      command.innerHeight = read_int(root, "innerHeight");
    } else if (type == "WEBDRIVER_CREATE") {
      command.kind = K::WEBDRIVER_CREATE;
      command.peloraOrNot = read_bool(root, "peloraOrNot");
      command.enableNewTab = read_bool(root, "enableNewTab");
    } else if (type == "LOAD") {
      command.kind = K::LOAD;
      // A LOAD whose url is not UTF-8 is dropped whole.
      if (!read_text(root, "url", command.url)) return false;
    } else if (type == "ATTACH") {
      command.kind = K::ATTACH;
      if (!read_text(root, "tabTitle", command.tabTitle)) return false;
      command.startY = read_int(root, "startY");
      command.innerWidth = read_int(root, "innerWidth");
      command.innerHeight = read_int(root, "innerHeight");
    } else if (type == "SET_DRIVER_FEATURES") {
      command.kind = K::SET_DRIVER_FEATURES;
    } else if (type == "SET_IE_EMULATION_VERSION") {
      command.kind = K::SET_IE_EMULATION_VERSION;
      command.emulationVersion = read_int(root, "emulationVersion");
    } else if (type == "DEACTIVATED") {
      command.kind = K::DEACTIVATED;
      command.hostWindowId = read_int(root, "hostWindowId");
    } else if (type == "ACTIVATED") {
      command.kind = K::ACTIVATED;
    } else if (type == "DETACH") {
      command.kind = K::DETACH;
      command.hostWindowId = read_int(root, "hostWindowId");
    } else if (type == "SYNC_COOKIES") {
      command.kind = K::SYNC_COOKIES;
      // Both texts must convert, otherwise the message is dropped.
      if (!read_text(root, "url", command.url) || !read_text(root, "cookies", command.cookies))
        return false;
    } else if (type == "PAGE_UNLOADED") {
      command.kind = K::PAGE_UNLOADED;
    }
  } catch (const Json::Exception&) {
    // jsoncpp reports a value of the wrong type, and a body nested too deep, by throwing.
    return false;
  }
  return true;
}

std::string EscapeJsonValue(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte == 0x0A) {
      out += "\\n";
    } else if (byte < 0x20) {
      out += fmt::format("\\u00{:02x}", byte);
    } else if (byte == '"') {
      out += "\\\"";
    } else if (byte == '\\') {
      out += "\\\\";
    } else {
      out.push_back(c);
    }
  }
  return out;
}

// The part of SendHostEvent that builds the body; nullopt when nothing is sent.
std::optional<std::string> BuildHostEvent(int code, win::LPARAM value, std::int32_t id) {
  std::string wide_value;
  // For these three events value is a pointer to NUL-terminated UTF-16 text; a zero or an invalid
  // text means nothing is sent.
  if (code == TITLE_CHANGE || code == LOAD_COMPLETE || code == NEW_WINDOW) {
    if (value == 0) return std::nullopt;
    // A text that is not UTF-16 cannot be sent.
    auto utf8 = win::Utf16ToUtf8(reinterpret_cast<const char16_t*>(value));
    if (!utf8) return std::nullopt;
    wide_value = std::move(*utf8);
  }
  switch (code) {
    case ACK_SYN:
      // The call id is cut to int32; 42 gives {"_responseId":42,"type":"ACK_SYN"}.
      return build_message({number("_responseId", static_cast<std::int32_t>(value)),
                            text("type", "ACK_SYN")});
    case CREATE_SUCCESS:
      return build_message({number("_responseId", static_cast<std::int32_t>(value)),
                            number("hostWindowId", id), text("type", "CREATE_SUCCESS")});
    case ATTACH_SUCCESS:
      // value is not used for this event.
      return build_message({number("hostWindowId", id), text("type", "ATTACH_SUCCESS")});
    case TITLE_CHANGE:
      return build_message({number("hostWindowId", id), text("newTitle", wide_value),
                            text("type", "TITLE_CHANGE")});
    case BEFORE_LOADING:
      return build_message({number("hostWindowId", id), text("type", "BEFORE_LOADING")});
    case LOAD_COMPLETE:
      return build_message({number("hostWindowId", id), text("type", "LOAD_COMPLETE"),
                            text("url", wide_value)});
    case NEW_WINDOW:
      // The popup id is id + 1, computed in long long, so an id of INT32_MAX gives 2147483648
      // instead of wrapping.
      return build_message({number("hostWindowId", id),
                            number("popupHostWindowId", static_cast<long long>(id) + 1),
                            text("type", "NEW_WINDOW"), text("url", wide_value),
                            text("features", "")});
    case WINDOW_CLOSING:
      return build_message({number("hostWindowId", id), text("type", "WINDOW_CLOSING")});
    case CLOSED:
      return build_message({number("hostWindowId", id), text("type", "CLOSED")});
    case FULLSCREEN:
      return build_message({number("hostWindowId", id), text("type", "FULLSCREEN")});
    // FILE_DOWNLOAD and any other code send nothing.
    default:
      return std::nullopt;
  }
}

}  // namespace pelora::tab_driver
