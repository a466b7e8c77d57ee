// The buffered JSON value: one received text parsed once into a flat array of
// nodes that the record readers walk without parsing again.
//
// Object members keep their document order and repeated keys; numbers keep
// the kind their written form gives (unsigned, negative, floating). Texts
// without escapes are views into the parsed text, so a Document must not
// outlive the text it was parsed from.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "orvo/json/read_error.h"
#include "platform/compat/expected.h"

namespace orvo::json {

enum class Kind : std::uint8_t {
  Null,
  Bool,
  UInt,   // an integer written without a minus sign that fits 64 bits
  Int,    // an integer written with a minus sign that fits 64 bits (not -0)
  Float,  // a fraction, an exponent, -0, or an integer too large for 64 bits
  String,
  Array,
  Object,
};

// Nested arrays and objects allowed; one more level fails the parse.
inline constexpr std::size_t kMaxDepth = 127;

class Document;
class Value;

struct Member;

// Forward iteration over sibling nodes; containers are skipped in one step.
template <class Item>
class NodeIterator {
 public:
  NodeIterator(const Document* doc, std::uint32_t index) : doc_(doc), index_(index) {}
  Item operator*() const;
  NodeIterator& operator++();
  friend bool operator==(const NodeIterator& a, const NodeIterator& b) {
    return a.index_ == b.index_;
  }

 private:
  const Document* doc_;
  std::uint32_t index_;
};

template <class Item>
class NodeRange {
 public:
  NodeRange(const Document* doc, std::uint32_t first, std::uint32_t end)
      : doc_(doc), first_(first), end_(end) {}
  NodeIterator<Item> begin() const { return {doc_, first_}; }
  NodeIterator<Item> end() const { return {doc_, end_}; }

 private:
  const Document* doc_;
  std::uint32_t first_;
  std::uint32_t end_;
};

// A read-only handle on one node of a Document.
class Value {
 public:
  Value(const Document* doc, std::uint32_t index) : doc_(doc), index_(index) {}

  Kind kind() const;
  bool is_null() const { return kind() == Kind::Null; }
  bool is_object() const { return kind() == Kind::Object; }
  bool is_array() const { return kind() == Kind::Array; }
  bool is_string() const { return kind() == Kind::String; }

  // Each accessor requires the matching kind.
  bool as_bool() const;
  std::uint64_t as_uint() const;
  std::int64_t as_int() const;
  double as_float() const;
  std::string_view as_string() const;  // escapes undone
  // True when the text was written with at least one escape sequence.
  bool string_had_escapes() const;

  // Elements of an array, members of an object.
  std::size_t size() const;
  NodeRange<Value> elements() const;
  NodeRange<Member> members() const;

  // The document this value belongs to and its node index (for Content).
  const Document* document() const { return doc_; }
  std::uint32_t index() const { return index_; }
  // Index of the node that follows this value and everything inside it.
  std::uint32_t next_index() const;

 private:
  const Document* doc_;
  std::uint32_t index_;
};

struct Member {
  std::string_view key;
  Value value;
};

class Document {
 public:
  // Parses the first JSON value of `text`, after leading whitespace. What
  // follows the value is not looked at: see trailing_error().
  static pelora::expected<Document, ReadError> parse(std::string_view text);
  // parse() followed by the trailing-characters test.
  static pelora::expected<Document, ReadError> parse_complete(std::string_view text);

  Value root() const { return Value(this, 0); }
  // "trailing characters" at the first byte after the value that is not
  // space, tab, line feed or carriage return; no error when there is none.
  std::optional<ReadError> trailing_error() const;

  ~Document();
  Document(Document&&) noexcept = default;
  Document& operator=(Document&&) noexcept = default;
  Document(const Document&) = delete;
  Document& operator=(const Document&) = delete;

  // Bytes held besides the parsed text (nodes and undone escapes).
  std::size_t memory_used() const;

 private:
  friend class Value;
  template <class>
  friend class NodeIterator;
  friend class Parser;
  // The node array that this thread's last small document left, for the
  // next one to fill: reading one message after another then allocates no
  // node array for each.
  struct Node;
  static std::vector<Node>& spare_nodes();

  struct Span {
    std::uint32_t offset;  // into the text, or into unescaped_ when escaped
    std::uint32_t length;
  };
  struct Box {
    std::uint32_t count;  // elements, or members
    std::uint32_t end;    // index of the node after the container
  };
  struct Node {
    union {
      bool boolean;
      std::uint64_t uint;
      std::int64_t sint;
      double real;
      Span str;
      Box box;
    };
    Kind kind;
    bool escaped;
  };
  static_assert(sizeof(Node) == 16);

  Document() = default;

  std::string_view text_;
  std::size_t value_end_ = 0;  // byte offset just after the root value
  std::vector<Node> nodes_;
  std::string unescaped_;
};

// Line and column of the byte before `offset` (the place a reader reports
// when it stopped with `offset` bytes consumed).
Place place_of(std::string_view text, std::size_t offset);

template <>
inline Value NodeIterator<Value>::operator*() const {
  return Value(doc_, index_);
}
template <>
inline Member NodeIterator<Member>::operator*() const {
  Value key(doc_, index_);
  return Member{key.as_string(), Value(doc_, index_ + 1)};
}
template <>
inline NodeIterator<Value>& NodeIterator<Value>::operator++() {
  index_ = Value(doc_, index_).next_index();
  return *this;
}
template <>
inline NodeIterator<Member>& NodeIterator<Member>::operator++() {
  index_ = Value(doc_, index_ + 1).next_index();
  return *this;
}

inline Kind Value::kind() const { return doc_->nodes_[index_].kind; }
inline bool Value::as_bool() const { return doc_->nodes_[index_].boolean; }
inline std::uint64_t Value::as_uint() const { return doc_->nodes_[index_].uint; }
inline std::int64_t Value::as_int() const { return doc_->nodes_[index_].sint; }
inline double Value::as_float() const { return doc_->nodes_[index_].real; }
inline bool Value::string_had_escapes() const { return doc_->nodes_[index_].escaped; }
inline std::string_view Value::as_string() const {
  const auto& n = doc_->nodes_[index_];
  const char* base = n.escaped ? doc_->unescaped_.data() : doc_->text_.data();
  return std::string_view(base + n.str.offset, n.str.length);
}
inline std::size_t Value::size() const { return doc_->nodes_[index_].box.count; }
inline std::uint32_t Value::next_index() const {
  const auto& n = doc_->nodes_[index_];
  return (n.kind == Kind::Array || n.kind == Kind::Object) ? n.box.end : index_ + 1;
}
inline NodeRange<Value> Value::elements() const {
  return {doc_, index_ + 1, doc_->nodes_[index_].box.end};
}
inline NodeRange<Member> Value::members() const {
  return {doc_, index_ + 1, doc_->nodes_[index_].box.end};
}

}  // namespace orvo::json
