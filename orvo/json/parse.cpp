// The JSON reader. It walks the text once with an explicit stack of open
// containers, so no input can drive the recursion of the program; the depth
// limit is checked before a container is opened.
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

#include "orvo/json/value.h"
#include "platform/unicode/utf8.h"

namespace orvo::json {

std::string ReadError::to_string() const {
  if (!place) return message;
  return message + " at line " + std::to_string(place->line) + " column " +
         std::to_string(place->column);
}

// line is raised once for each line feed before offset, and column is the count of bytes since the
// last one; for "a\nbc" and offset 4, one line feed is counted and column is 2.
Place place_of(std::string_view text, std::size_t offset) {
  Place place;
  std::size_t line_start = 0;
  for (std::size_t i = 0; i < offset; ++i) {
    if (text[i] == '\n') {
      ++place.line;
      line_start = i + 1;
    }
  }
  place.column = offset - line_start;
  return place;
}

namespace {

bool is_ws(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Whether none of the 8 bytes at p ends or escapes a plain ASCII run of a
// string: no '"', no '\\', no control character, no byte >= 0x80.
bool plain8(const char* p) {
  // has_zero below is the usual zero-byte test: (v - 0x01…) & ~v & 0x80… sets high bits at zero
  // bytes of v, and xor with a repeated '"' or '\\' makes the matching bytes zero.
  constexpr std::uint64_t kOnes = 0x0101010101010101ull;
  constexpr std::uint64_t kHigh = 0x8080808080808080ull;
  std::uint64_t w;
  std::memcpy(&w, p, 8);
  auto has_zero = [&](std::uint64_t v) { return (v - kOnes) & ~v & kHigh; };
  // The third term flags bytes under 0x20 and the fourth any byte with its high bit set. The
  // result is used only as a zero or non-zero test, so one flagged byte is enough to end the fast
  // loop.
  std::uint64_t special = has_zero(w ^ (kOnes * '"')) | has_zero(w ^ (kOnes * '\\')) |
                          ((w - kOnes * 0x20) & ~w & kHigh) | (w & kHigh);
  return special == 0;
}

// An upper bound of the node count: every node but the root follows one of
// these bytes (an element follows '[' or ',', a key '{' or ',', a member
// value ':'). Reserving it once keeps the node array from doubling.
std::size_t node_bound(std::string_view text) {
  constexpr std::uint64_t kOnes = 0x0101010101010101ull;
  constexpr std::uint64_t kLow7 = 0x7F7F7F7F7F7F7F7Full;
  // High bit of every byte of v that is zero.
  auto zero_bytes = [&](std::uint64_t v) { return ~(((v & kLow7) + kLow7) | v) & ~kLow7; };
  // Starts at 1 for the root, which follows none of the counted bytes.
  std::size_t n = 1;
  std::size_t i = 0;
  for (; i + 8 <= text.size(); i += 8) {
    std::uint64_t w;
    std::memcpy(&w, text.data() + i, 8);
    // '[' and '{' differ only in bit 5; setting it may also count a few
    // control characters, which keeps the bound an upper bound.
    std::uint64_t folded = w | (kOnes * 0x20);
    std::uint64_t hits = zero_bytes(folded ^ (kOnes * '{')) | zero_bytes(folded ^ (kOnes * ',')) |
                         zero_bytes(folded ^ (kOnes * ':'));
    // hits has 0x80 in each hit byte; >> 7 leaves 0x01 there, multiplying by 0x0101… sums them
    // into the top byte, and >> 56 reads it: three hits give 3.
    n += static_cast<std::size_t>(((hits >> 7) * kOnes) >> 56);  // bytes hit, without popcnt
  }
  for (; i < text.size(); ++i) {
    // The same fold as above: '[' | 0x20 is '{', so both bracket kinds count, as do commas and
    // colons inside strings, all keeping the bound an upper bound.
    char c = static_cast<char>(text[i] | 0x20);
    n += (c == '{') | (c == ',') | (c == ':');
  }
  return n;
}

}  // namespace

// Builds the Document's flat node array in document order, each container pushed before its
// contents. When a container closes, its box.end gets the index just past its last descendant. A
// string node holds an offset and length into the source text, or into unescaped_ when its escapes
// had to be decoded.
class Parser {
 public:
  Parser(std::string_view text, Document& doc)
      : doc_(doc),
        begin_(text.data()),
        p_(text.data()),
        end_(text.data() + text.size()) {}

  pelora::expected<void, ReadError> run();

 private:
  using Node = Document::Node;

  // offset + 1 makes the column one-based on the offending byte: a failure at byte 0 of "x"
  // reports column 1, and a failure at end_ names the last byte.
  pelora::unexpected<ReadError> fail(const char* at, const char* message) const {
    // The place names the offending byte; at the end of the text, the last one.
    std::size_t offset = static_cast<std::size_t>(at - begin_);
    std::size_t len = static_cast<std::size_t>(end_ - begin_);
    return pelora::unexpected(
        ReadError{message, place_of(std::string_view(begin_, len), std::min(offset + 1, len))});
  }

  void skip_ws() {
    while (p_ < end_ && is_ws(*p_)) ++p_;
  }

  // Callers keep the returned index; a later push_back can reallocate nodes_ and leave a reference
  // dangling.
  std::uint32_t push(Kind kind) {
    doc_.nodes_.push_back(Node{});
    doc_.nodes_.back().kind = kind;
    doc_.nodes_.back().escaped = false;
    return static_cast<std::uint32_t>(doc_.nodes_.size() - 1);
  }

  pelora::expected<void, ReadError> literal(const char* word, std::size_t len, Kind kind,
                                            bool value);
  pelora::expected<void, ReadError> number();
  pelora::expected<void, ReadError> string();
  pelora::expected<void, ReadError> escaped_string(const char* start);
  pelora::expected<void, ReadError> hex_escape(std::uint32_t& cp);

  Document& doc_;
  const char* begin_;
  const char* p_;
  const char* end_;
};

// Checks one byte at a time: "tru" at the end fails as EOF, "trux" fails on the x. value goes into
// boolean for every literal, with null passing false.
pelora::expected<void, ReadError> Parser::literal(const char* word, std::size_t len, Kind kind,
                                                  bool value) {
  for (std::size_t i = 0; i < len; ++i, ++p_) {
    if (p_ == end_) return fail(end_, "EOF while parsing a value");
    if (*p_ != word[i]) return fail(p_, "expected ident");
  }
  push(kind);
  doc_.nodes_.back().boolean = value;
  return {};
}

// Follows JSON's number grammar: an optional '-', then 0 or digits without a leading zero, an
// optional fraction with at least one digit, and an optional exponent. An integer with no fraction
// or exponent becomes UInt or Int when it fits 64 bits; anything else becomes Float.
pelora::expected<void, ReadError> Parser::number() {
  const char* start = p_;
  bool negative = false;
  if (*p_ == '-') {
    negative = true;
    ++p_;
  }
  if (p_ == end_) return fail(end_, "EOF while parsing a value");
  const char* int_start = p_;
  if (*p_ == '0') {
    ++p_;
    // A leading zero may not be followed by a digit, so "01" fails on the 1.
    if (p_ < end_ && is_digit(*p_)) return fail(p_, "invalid number");
  } else if (is_digit(*p_)) {
    while (p_ < end_ && is_digit(*p_)) ++p_;
  } else {
    return fail(p_, "invalid number");
  }
  const char* int_end = p_;
  bool is_float = false;
  const char* frac_start = nullptr;
  if (p_ < end_ && *p_ == '.') {
    ++p_;
    if (p_ == end_) return fail(end_, "EOF while parsing a value");
    if (!is_digit(*p_)) return fail(p_, "invalid number");
    frac_start = p_;
    while (p_ < end_ && is_digit(*p_)) ++p_;
    is_float = true;
  }
  long long exponent = 0;
  if (p_ < end_ && (*p_ == 'e' || *p_ == 'E')) {
    ++p_;
    bool exp_negative = false;
    if (p_ < end_ && (*p_ == '+' || *p_ == '-')) exp_negative = *p_++ == '-';
    if (p_ == end_) return fail(end_, "EOF while parsing a value");
    if (!is_digit(*p_)) return fail(p_, "invalid number");
    while (p_ < end_ && is_digit(*p_)) {
      // Growth stops near 1e9, but all the digits are still consumed. from_chars reads the full
      // text; exponent only serves to tell underflow from overflow below.
      if (exponent < 1'000'000'000) exponent = exponent * 10 + (*p_ - '0');
      ++p_;
    }
    if (exp_negative) exponent = -exponent;
    is_float = true;
  }

  if (!is_float) {
    if (!negative) {
      std::uint64_t u = 0;
      auto r = std::from_chars(int_start, int_end, u);
      if (r.ec == std::errc()) {
        push(Kind::UInt);
        doc_.nodes_.back().uint = u;
        return {};
      }
    } else if (int_end - int_start != 1 || *int_start != '0') {
      std::int64_t i = 0;
      // Read from start so the '-' is included; -9223372036854775808 still fits, and one below it
      // falls through to Float.
      auto r = std::from_chars(start, int_end, i);
      if (r.ec == std::errc()) {
        push(Kind::Int);
        doc_.nodes_.back().sint = i;
        return {};
      }
    }
    // -0 and integers beyond 64 bits are floating numbers.
  }

  double d = 0;
  auto r = std::from_chars(start, p_, d);
  if (r.ec == std::errc::result_out_of_range) {
    // from_chars reports underflow and overflow alike; the decimal magnitude
    // tells them apart. Underflow reads as a signed zero.
    long long magnitude = exponent;
    if (int_end - int_start == 1 && *int_start == '0') {
      long long zeros = 0;
      if (frac_start)
        for (const char* q = frac_start; q < p_ && *q == '0'; ++q) ++zeros;
      magnitude -= zeros;
    } else {
      magnitude += int_end - int_start;
    }
    if (magnitude > 0) return fail(start, "number out of range");
    d = negative ? -0.0 : 0.0;
  } else if (r.ec != std::errc() || r.ptr != p_) {
    return fail(start, "invalid number");
  }
  push(Kind::Float);
  doc_.nodes_.back().real = d;
  return {};
}

// A string without escapes is not copied: its node keeps the offset and length of its content in
// the source text. At the first backslash, escaped_string takes over with the bytes read so far.
pelora::expected<void, ReadError> Parser::string() {
  const char* start = ++p_;
  while (end_ - p_ >= 8 && plain8(p_)) p_ += 8;
  while (p_ < end_) {
    unsigned char c = static_cast<unsigned char>(*p_);
    if (c == '"') {
      std::uint32_t index = push(Kind::String);
      // These fit in 32 bits because run refuses texts of
      // std::numeric_limits<std::uint32_t>::max() bytes or more before parsing.
      doc_.nodes_[index].str = {static_cast<std::uint32_t>(start - begin_),
                                static_cast<std::uint32_t>(p_ - start)};
      ++p_;
      return {};
    }
    if (c == '\\') return escaped_string(start);
    if (c < 0x20) return fail(p_, "control character (\\u0000-\\u001F) found while parsing a string");
    // A byte of 0x80 or above must start a sequence that sequence_length accepts; 0 means it does
    // not.
    if (c >= 0x80) {
      std::size_t n = pelora::unicode::sequence_length(reinterpret_cast<const unsigned char*>(p_),
                                  reinterpret_cast<const unsigned char*>(end_));
      if (n == 0) return fail(p_, "invalid unicode code point");
      p_ += n;
      continue;
    }
    ++p_;
  }
  return fail(end_, "EOF while parsing a string");
}

// Reads exactly four hex digits of either case and leaves p_ just past them.
pelora::expected<void, ReadError> Parser::hex_escape(std::uint32_t& cp) {
  cp = 0;
  for (int i = 0; i < 4; ++i, ++p_) {
    if (p_ == end_) return fail(end_, "EOF while parsing a string");
    int h = hex_digit(*p_);
    if (h < 0) return fail(p_, "invalid escape");
    cp = cp * 16 + static_cast<std::uint32_t>(h);
  }
  return {};
}

// Copies the string into unescaped_ from its opening quote, then alternates between copying runs
// of plain bytes and decoding one escape. The node points at offset in unescaped_ with the decoded
// length, and is marked escaped so it is read from there.
pelora::expected<void, ReadError> Parser::escaped_string(const char* start) {
  std::string& out = doc_.unescaped_;
  const std::size_t offset = out.size();
  out.append(start, static_cast<std::size_t>(p_ - start));
  while (p_ < end_) {
    const char* run = p_;
    while (p_ < end_) {
      unsigned char c = static_cast<unsigned char>(*p_);
      if (c == '"' || c == '\\' || c < 0x20) break;
      if (c >= 0x80) {
        std::size_t n = pelora::unicode::sequence_length(reinterpret_cast<const unsigned char*>(p_),
                                    reinterpret_cast<const unsigned char*>(end_));
        if (n == 0) return fail(p_, "invalid unicode code point");
        p_ += n;
      } else {
        ++p_;
      }
    }
    out.append(run, static_cast<std::size_t>(p_ - run));
    if (p_ == end_) break;
    char c = *p_;
    if (c == '"') {
      std::size_t length = out.size() - offset;
      // Node offsets and lengths are 32-bit, and unescaped_ gathers every escaped string of the
      // document, so its total size is checked as well as this string's.
      if (length > std::numeric_limits<std::uint32_t>::max() ||
          out.size() > std::numeric_limits<std::uint32_t>::max())
        return fail(p_, "string too long");
      std::uint32_t index = push(Kind::String);
      doc_.nodes_[index].escaped = true;
      doc_.nodes_[index].str = {static_cast<std::uint32_t>(offset),
                                static_cast<std::uint32_t>(length)};
      ++p_;
      return {};
    }
    if (static_cast<unsigned char>(c) < 0x20)
      return fail(p_, "control character (\\u0000-\\u001F) found while parsing a string");
    // A backslash.
    if (++p_ == end_) break;
    switch (*p_) {
      case '"': out.push_back('"'); break;
      case '\\': out.push_back('\\'); break;
      case '/': out.push_back('/'); break;
      case 'b': out.push_back('\b'); break;
      case 'f': out.push_back('\f'); break;
      case 'n': out.push_back('\n'); break;
      case 'r': out.push_back('\r'); break;
      case 't': out.push_back('\t'); break;
      case 'u': {
        ++p_;
        std::uint32_t cp = 0;
        if (auto r = hex_escape(cp); !r) return r;
        // A trailing surrogate without a leading one is refused; p_ - 1 names its last hex digit.
        if (cp >= 0xDC00 && cp <= 0xDFFF) return fail(p_ - 1, "invalid unicode code point");
        if (cp >= 0xD800 && cp <= 0xDBFF) {
          if (p_ == end_) return fail(end_, "EOF while parsing a string");
          if (end_ - p_ < 2 || p_[0] != '\\' || p_[1] != 'u')
            return fail(p_, "lone leading surrogate in hex escape");
          p_ += 2;
          std::uint32_t low = 0;
          if (auto r = hex_escape(low); !r) return r;
          if (low < 0xDC00 || low > 0xDFFF) return fail(p_ - 1, "lone leading surrogate in hex escape");
          cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
        }
        pelora::unicode::append_utf8(out, cp);
        continue;  // p_ already stands after the escape
      }
      default:
        return fail(p_, "invalid escape");
    }
    ++p_;
  }
  return fail(end_, "EOF while parsing a string");
}

// Reads one value without recursion. Each pass of the outer loop reads one value. After a scalar
// or an empty container, the inner loop closes finished containers or takes a comma; for an
// object, the key and colon are read before the next value. It returns when the outermost value is
// complete, leaving any text after it to trailing_error.
pelora::expected<void, ReadError> Parser::run() {
  const std::size_t length = static_cast<std::size_t>(end_ - begin_);
  if (length >= std::numeric_limits<std::uint32_t>::max())
    return fail(begin_, "text too large");
  // A document with no node storage takes this thread's spare array, which an earlier Document's
  // destructor may have handed back, so its allocation is reused.
  if (doc_.nodes_.capacity() == 0) doc_.nodes_.swap(Document::spare_nodes());
  doc_.nodes_.reserve(node_bound(std::string_view(begin_, length)));

  // Open containers, innermost last; its size is the nesting depth.
  std::uint32_t stack[kMaxDepth];
  std::size_t depth = 0;
  skip_ws();

  for (;;) {
    // A value.
    if (p_ == end_) return fail(end_, "EOF while parsing a value");
    bool opened = false;
    switch (*p_) {
      case '{':
      case '[': {
        // Checked before the push, so depth never exceeds kMaxDepth and stack cannot overflow.
        if (depth == kMaxDepth) return fail(p_, "recursion limit exceeded");
        bool is_object = *p_ == '{';
        std::uint32_t index = push(is_object ? Kind::Object : Kind::Array);
        // count and end both start at 0; count rises with each element, and end is set when the
        // container closes.
        doc_.nodes_[index].box = {0, 0};
        stack[depth++] = index;
        ++p_;
        skip_ws();
        if (p_ == end_)
          return fail(end_, is_object ? "EOF while parsing an object" : "EOF while parsing a list");
        // An empty container leaves opened false and count 0; the after-value loop then finds the
        // bracket and closes it.
        if (*p_ == (is_object ? '}' : ']')) break;  // empty: closed below
        opened = true;
        break;
      }
      case '"':
        if (auto r = string(); !r) return r;
        break;
      case 't':
        if (auto r = literal("true", 4, Kind::Bool, true); !r) return r;
        break;
      case 'f':
        if (auto r = literal("false", 5, Kind::Bool, false); !r) return r;
        break;
      case 'n':
        if (auto r = literal("null", 4, Kind::Null, false); !r) return r;
        break;
      case '-':
      case '0': case '1': case '2': case '3': case '4':
      case '5': case '6': case '7': case '8': case '9':
        if (auto r = number(); !r) return r;
        break;
      default:
        return fail(p_, "expected value");
    }

    bool need_key = false;
    if (opened) {
      Node& top = doc_.nodes_[stack[depth - 1]];
      // The first element of a new container; later ones are counted at each comma.
      top.box.count = 1;
      // An array goes straight to its first element, while an object first reads a key.
      if (top.kind == Kind::Array) continue;
      need_key = true;
    } else {
      // After a value: close containers or move to the next element.
      for (;;) {
        if (depth == 0) {
          // Where the root value ends; trailing_error checks only the text after it.
          doc_.value_end_ = static_cast<std::size_t>(p_ - begin_);
          if (doc_.nodes_.size() >= std::numeric_limits<std::uint32_t>::max())
            return fail(p_, "text too large");
          return {};
        }
        skip_ws();
        Node& top = doc_.nodes_[stack[depth - 1]];
        const bool is_object = top.kind == Kind::Object;
        if (p_ == end_)
          return fail(end_, is_object ? "EOF while parsing an object" : "EOF while parsing a list");
        if (*p_ == (is_object ? '}' : ']')) {
          // Together with the container's own index, end bounds all of its descendants in nodes_.
          top.box.end = static_cast<std::uint32_t>(doc_.nodes_.size());
          --depth;
          ++p_;
          continue;
        }
        if (*p_ != ',') return fail(p_, is_object ? "expected `,` or `}`" : "expected `,` or `]`");
        ++p_;
        skip_ws();
        // A comma right before the closing bracket is refused, so [1,] fails here.
        if (p_ < end_ && *p_ == (is_object ? '}' : ']')) return fail(p_, "trailing comma");
        ++top.box.count;
        need_key = is_object;
        break;
      }
    }

    if (need_key) {
      if (p_ == end_) return fail(end_, "EOF while parsing an object");
      if (*p_ != '"') return fail(p_, "key must be a string");
      // Each key is a string node pushed just before its value's nodes; count counts members, not
      // nodes.
      if (auto r = string(); !r) return r;
      skip_ws();
      if (p_ == end_) return fail(end_, "EOF while parsing an object");
      if (*p_ != ':') return fail(p_, "expected `:`");
      ++p_;
      skip_ws();
    }
  }
}

// The Document keeps a view of text, and string nodes without escapes point into it, so the text
// must outlive the Document.
pelora::expected<Document, ReadError> Document::parse(std::string_view text) {
  Document doc;
  doc.text_ = text;
  Parser parser(text, doc);
  if (auto r = parser.run(); !r) return pelora::unexpected(std::move(r.error()));
  return doc;
}

// Like parse, but anything other than whitespace after the value fails: "1 2" reports trailing
// characters at column 3.
pelora::expected<Document, ReadError> Document::parse_complete(std::string_view text) {
  auto doc = parse(text);
  if (doc) {
    if (auto e = doc->trailing_error()) return pelora::unexpected(std::move(*e));
  }
  return doc;
}

std::optional<ReadError> Document::trailing_error() const {
  for (std::size_t i = value_end_; i < text_.size(); ++i) {
    if (!is_ws(text_[i]))
      return ReadError{"trailing characters", place_of(text_, std::min(i + 1, text_.size()))};
  }
  return std::nullopt;
}

namespace {
// Documents of messages have a few dozen nodes; a larger array is let go.
constexpr std::size_t kSpareNodes = 256;
}  // namespace

std::vector<Document::Node>& Document::spare_nodes() {
  // One spare per thread, so no locking is needed and nodes go back to the thread that destroys
  // the Document.
  thread_local std::vector<Node> spare;
  return spare;
}

Document::~Document() {
  const auto kept = nodes_.capacity();
  // Only arrays that have storage and a capacity of at most kSpareNodes are kept; any other is
  // freed as usual.
  if (kept == 0 || kept > kSpareNodes) return;
  auto& spare = spare_nodes();
  // Keeps the larger buffer: when the spare already holds as much, this array is freed with the
  // Document.
  if (spare.capacity() >= kept) return;
  // Cleared so the spare is handed back empty; the old spare's storage moves into nodes_ and is
  // freed with it.
  nodes_.clear();
  spare.swap(nodes_);
}

std::size_t Document::memory_used() const {
  // Counts the reserved capacity of both buffers, not their used size; the source text is only
  // viewed and is not counted.
  return nodes_.capacity() * sizeof(Node) + unescaped_.capacity();
}

}  // namespace orvo::json
