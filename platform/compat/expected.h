// pelora::expected: std::expected where the standard library has it; a small
// equivalent for the clang toolchain of the fuzz preset, whose standard
// library headers do not offer <expected> to it. Only the operations that both
// provide are used in the code base (no monadic operations).
#pragma once

#include <version>

#if defined(__cpp_lib_expected)

#include <expected>

namespace pelora {
using std::bad_expected_access;
using std::expected;
using std::unexpect;
using std::unexpect_t;
using std::unexpected;
}  // namespace pelora

#else

#include <exception>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

namespace pelora {

// The explicit default constructor stops a bare {} from converting into this tag, which selects
// construction of the error.
struct unexpect_t {
  explicit unexpect_t() = default;
};
inline constexpr unexpect_t unexpect{};

template <class E>
class unexpected {
 public:
  // The constraint stops this forwarding constructor from taking over copying and moving of
  // unexpected itself.
  template <class G = E>
    requires(!std::is_same_v<std::remove_cvref_t<G>, unexpected>)
  constexpr explicit unexpected(G&& e) : error_(std::forward<G>(e)) {}
  constexpr const E& error() const& noexcept { return error_; }
  constexpr E& error() & noexcept { return error_; }
  constexpr E&& error() && noexcept { return std::move(error_); }
  friend constexpr bool operator==(const unexpected& a, const unexpected& b) {
    return a.error_ == b.error_;
  }

 private:
  E error_;
};
// Deduces the error type from the argument: unexpected(5) is unexpected<int>.
template <class E>
unexpected(E) -> unexpected<E>;

// Thrown by value() on an error; it carries a copy of the error.
template <class E>
class bad_expected_access : public std::exception {
 public:
  explicit bad_expected_access(E e) : error_(std::move(e)) {}
  const char* what() const noexcept override { return "bad access to expected without value"; }
  const E& error() const& noexcept { return error_; }

 private:
  E error_;
};

// Holds the value at variant index 0 and the error at index 1, so the two stay distinct even when
// T and E are the same type.
template <class T, class E>
class expected {
 public:
  using value_type = T;
  using error_type = E;
  using unexpected_type = unexpected<E>;

  constexpr expected()
    requires std::is_default_constructible_v<T>
      : v_(std::in_place_index<0>) {}
  // Converts any argument T can be built from into a value; expected itself and in_place_t are
  // excluded so that they reach their own constructors.
  template <class U = T>
    requires(!std::is_same_v<std::remove_cvref_t<U>, expected> &&
             !std::is_same_v<std::remove_cvref_t<U>, std::in_place_t> &&
             std::is_constructible_v<T, U>)
  constexpr expected(U&& v) : v_(std::in_place_index<0>, std::forward<U>(v)) {}
  // Converts unexpected<G> into an error by building E from G.
  template <class G>
  constexpr expected(const unexpected<G>& u) : v_(std::in_place_index<1>, u.error()) {}
  template <class G>
  constexpr expected(unexpected<G>&& u) : v_(std::in_place_index<1>, std::move(u).error()) {}
  template <class... A>
  constexpr explicit expected(std::in_place_t, A&&... a)
      : v_(std::in_place_index<0>, std::forward<A>(a)...) {}
  template <class... A>
  constexpr explicit expected(unexpect_t, A&&... a)
      : v_(std::in_place_index<1>, std::forward<A>(a)...) {}

  constexpr bool has_value() const noexcept { return v_.index() == 0; }
  constexpr explicit operator bool() const noexcept { return has_value(); }

  // Throws bad_expected_access carrying a copy of the error when no value is held.
  constexpr T& value() & {
    check();
    return *std::get_if<0>(&v_);
  }
  constexpr const T& value() const& {
    check();
    return *std::get_if<0>(&v_);
  }
  constexpr T&& value() && {
    check();
    return std::move(*std::get_if<0>(&v_));
  }
  // Unchecked: requires has_value(); on an error get_if yields null.
  constexpr T& operator*() & noexcept { return *std::get_if<0>(&v_); }
  constexpr const T& operator*() const& noexcept { return *std::get_if<0>(&v_); }
  constexpr T&& operator*() && noexcept { return std::move(*std::get_if<0>(&v_)); }
  constexpr T* operator->() noexcept { return std::get_if<0>(&v_); }
  constexpr const T* operator->() const noexcept { return std::get_if<0>(&v_); }

  // Requires !has_value(), for the same reason.
  constexpr E& error() & noexcept { return *std::get_if<1>(&v_); }
  constexpr const E& error() const& noexcept { return *std::get_if<1>(&v_); }
  constexpr E&& error() && noexcept { return std::move(*std::get_if<1>(&v_)); }

  // Returns a copy of the value, or the fallback converted to T when an error is held.
  template <class U>
  constexpr T value_or(U&& fallback) const& {
    return has_value() ? **this : static_cast<T>(std::forward<U>(fallback));
  }
  template <class U>
  constexpr T value_or(U&& fallback) && {
    return has_value() ? std::move(**this) : static_cast<T>(std::forward<U>(fallback));
  }

  // Replaces whichever alternative is held, so an error becomes a value.
  template <class... A>
  constexpr T& emplace(A&&... a) {
    return v_.template emplace<0>(std::forward<A>(a)...);
  }

  // Objects in different states are never equal; otherwise the values or the errors are compared.
  friend constexpr bool operator==(const expected& a, const expected& b) {
    if (a.has_value() != b.has_value()) return false;
    return a.has_value() ? *a == *b : a.error() == b.error();
  }
  // An expected holding an error never equals a plain value.
  template <class U>
    requires(!std::is_same_v<std::remove_cvref_t<U>, expected>)
  friend constexpr bool operator==(const expected& a, const U& v) {
    return a.has_value() && *a == v;
  }
  template <class G>
  friend constexpr bool operator==(const expected& a, const unexpected<G>& u) {
    return !a.has_value() && a.error() == u.error();
  }

 private:
  constexpr void check() const {
    if (!has_value()) throw bad_expected_access<E>(*std::get_if<1>(&v_));
  }
  std::variant<T, E> v_;
};

// A void result stores only an optional error: an empty optional means success.
template <class E>
class expected<void, E> {
 public:
  using value_type = void;
  using error_type = E;
  using unexpected_type = unexpected<E>;

  // Default construction means success.
  constexpr expected() noexcept = default;
  template <class G>
  constexpr expected(const unexpected<G>& u) : error_(std::in_place, u.error()) {}
  template <class G>
  constexpr expected(unexpected<G>&& u) : error_(std::in_place, std::move(u).error()) {}
  template <class... A>
  constexpr explicit expected(unexpect_t, A&&... a) : error_(std::in_place, std::forward<A>(a)...) {}

  constexpr bool has_value() const noexcept { return !error_.has_value(); }
  constexpr explicit operator bool() const noexcept { return has_value(); }
  // No value to return; it exists only so that the code reads the same for void results.
  constexpr void operator*() const noexcept {}
  constexpr void value() const {
    if (error_) throw bad_expected_access<E>(*error_);
  }
  constexpr E& error() & noexcept { return *error_; }
  constexpr const E& error() const& noexcept { return *error_; }
  constexpr E&& error() && noexcept { return std::move(*error_); }
  // Clears any error, turning the result into a success.
  constexpr void emplace() noexcept { error_.reset(); }

  // Comparing the optionals covers both cases: two successes are equal, and two errors compare by
  // their error values.
  friend constexpr bool operator==(const expected& a, const expected& b) {
    return a.error_ == b.error_;
  }
  template <class G>
  friend constexpr bool operator==(const expected& a, const unexpected<G>& u) {
    return !a.has_value() && a.error() == u.error();
  }

 private:
  std::optional<E> error_;
};

}  // namespace pelora

#endif
