// The byte stream under a websocket: plain TCP or TLS behind one type.
//
// Beast's websocket operations nest the operations of every layer below
// them, once for each completion handler they are given, and a stream type
// per kind of connection doubles that again: over the concrete streams one
// translation unit compiled for more than ten minutes. Over this type the
// websocket operations are compiled once for both kinds, and each concrete
// layer's reads and writes once, for the one handler type they are given
// here. Only the strand-bound executor's concrete type crosses it, so work
// guards and completions take no type erasure; each operation's handler
// sits in a node of its own allocator (asio's recycling one by default).
#pragma once

#include <boost/asio/associated_allocator.hpp>
#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/handler_continuation_hook.hpp>
#include <boost/asio/recycling_allocator.hpp>
#include <boost/assert.hpp>
#include <boost/beast/core/detail/filtering_cancellation_slot.hpp>
#include <boost/beast/core/role.hpp>
#include <boost/system/error_code.hpp>

#include <array>
#include <cstddef>
#include <memory>
#include <span>
#include <type_traits>
#include <utility>

namespace base_websocket {

// A completion handler of one signature behind one type. It keeps the
// wrapped handler's executor (in the concrete `Executor`), its cancellation
// slot with the kinds of cancellation that slot lets through, and its
// continuation hint, so that the layer below completes and cancels as it
// would for the handler itself. Beast's operations hand their layer below a
// slot that passes terminal cancellation alone: held as a plain slot, a
// partial or total cancellation of a websocket read would reach the socket
// and fail the stream.
//
// The node that holds the handler comes from the handler's allocator (asio's
// recycling one for the default, as asio's own operations do). The layer
// below allocates through asio's default: an allocator's type cannot cross
// the erasure, and one erased in turn would cost every allocation there a
// call through a pointer for handlers that, here, all use the default.
template <class Executor, class... Args>
class ErasedHandler {
 public:
  using executor_type = Executor;
  using cancellation_slot_type =
      boost::beast::detail::filtering_cancellation_slot<boost::asio::cancellation_slot>;

  template <class Handler>
  ErasedHandler(Handler handler, const Executor& fallback)
      : executor_(boost::asio::get_associated_executor(handler, fallback)),
        slot_(filtered(boost::asio::get_associated_cancellation_slot(handler))),
        node_(Node<Handler>::make(std::move(handler))) {}
  ErasedHandler(ErasedHandler&& other) noexcept
      : executor_(std::move(other.executor_)),
        slot_(other.slot_),
        node_(std::exchange(other.node_, nullptr)) {}
  ErasedHandler& operator=(ErasedHandler&&) = delete;
  ~ErasedHandler() {
    if (node_) node_->destroy(node_);
  }

  executor_type get_executor() const noexcept { return executor_; }
  cancellation_slot_type get_cancellation_slot() const noexcept { return slot_; }

  void operator()(Args... args) {
    BOOST_ASSERT_MSG(node_, "an erased handler called twice, or after its move");
    Base* node = std::exchange(node_, nullptr);
    node->invoke(node, std::move(args)...);
  }

  friend bool asio_handler_is_continuation(ErasedHandler* self) {
    return self->node_ && self->node_->continues(self->node_);
  }

 private:
  struct Base {
    void (*invoke)(Base*, Args...);
    void (*destroy)(Base*);
    bool (*continues)(Base*);
  };
  template <class Handler>
  struct Node : Base {
    explicit Node(Handler&& h) : Base{&call, &drop, &is_continuation}, handler(std::move(h)) {}
    Handler handler;

    using HandlerAllocator = boost::asio::associated_allocator_t<Handler>;
    static constexpr bool kDefaultAllocator =
        std::is_same_v<HandlerAllocator, std::allocator<void>>;
    using Allocator = std::conditional_t<
        kDefaultAllocator, boost::asio::recycling_allocator<Node>,
        typename std::allocator_traits<HandlerAllocator>::template rebind_alloc<Node>>;
    static Allocator allocator_of(const Handler& handler) {
      if constexpr (kDefaultAllocator) {
        return {};
      } else {
        return Allocator(boost::asio::get_associated_allocator(handler));
      }
    }

    static Base* make(Handler&& handler) {
      Allocator allocator = allocator_of(handler);
      Node* node = std::allocator_traits<Allocator>::allocate(allocator, 1);
      try {
        return new (node) Node(std::move(handler));
      } catch (...) {
        std::allocator_traits<Allocator>::deallocate(allocator, node, 1);
        throw;
      }
    }
    static void release(Node* node, Allocator allocator) {
      node->~Node();
      std::allocator_traits<Allocator>::deallocate(allocator, node, 1);
    }
    // The node goes before the handler runs, so that what the handler
    // starts may take its memory again. The allocator is taken first: a
    // moved-from handler's may be gone.
    static void call(Base* base, Args... args) {
      auto* node = static_cast<Node*>(base);
      Allocator allocator = allocator_of(node->handler);
      Handler handler(std::move(node->handler));
      release(node, std::move(allocator));
      std::move(handler)(std::move(args)...);
    }
    static void drop(Base* base) {
      auto* node = static_cast<Node*>(base);
      release(node, allocator_of(node->handler));
    }
    static bool is_continuation(Base* base) {
      using boost::asio::asio_handler_is_continuation;
      return asio_handler_is_continuation(std::addressof(static_cast<Node*>(base)->handler));
    }
  };

  // The slot under any filters of the handler's slot, behind one filter
  // that lets through what they all would.
  static cancellation_slot_type filtered(const boost::asio::cancellation_slot& slot) {
    return {boost::asio::cancellation_type::all, slot};
  }
  template <class Inner>
  static cancellation_slot_type filtered(
      const boost::beast::detail::filtering_cancellation_slot<Inner>& slot) {
    cancellation_slot_type inner = filtered(static_cast<const Inner&>(slot));
    inner.type = inner.type & slot.type;
    return inner;
  }

  Executor executor_;
  cancellation_slot_type slot_;
  Base* node_;
};

template <class Executor>
class ByteStream {
 public:
  using executor_type = Executor;
  using IoHandler = ErasedHandler<Executor, boost::system::error_code, std::size_t>;
  using DoneHandler = ErasedHandler<Executor, boost::system::error_code>;

  // One concrete stream under the websocket.
  class Layer {
   public:
    virtual ~Layer() = default;
    virtual void read_some(std::span<const boost::asio::mutable_buffer> buffers,
                           IoHandler handler) = 0;
    virtual void write_some(std::span<const boost::asio::const_buffer> buffers,
                            IoHandler handler) = 0;
    // The websocket's closing step for this kind of stream.
    virtual void teardown(boost::beast::role_type role, DoneHandler handler) = 0;
    // Closes the socket at once (a timed-out or failed websocket).
    virtual void close() = 0;
    // Lifts the deadline set for the opening.
    virtual void expires_never() = 0;
  };

  ByteStream(Executor executor, std::unique_ptr<Layer> layer)
      : executor_(std::move(executor)), layer_(std::move(layer)) {}

  executor_type get_executor() const noexcept { return executor_; }
  Layer& layer() { return *layer_; }

  template <class MutableBuffers, class Token>
  auto async_read_some(const MutableBuffers& buffers, Token&& token) {
    return boost::asio::async_initiate<Token, void(boost::system::error_code, std::size_t)>(
        [this](auto handler, const MutableBuffers& b) {
          const std::size_t n = gather(b, read_buffers_);
          layer_->read_some({read_buffers_.data(), n}, IoHandler(std::move(handler), executor_));
        },
        token, buffers);
  }

  template <class ConstBuffers, class Token>
  auto async_write_some(const ConstBuffers& buffers, Token&& token) {
    return boost::asio::async_initiate<Token, void(boost::system::error_code, std::size_t)>(
        [this](auto handler, const ConstBuffers& b) {
          const std::size_t n = gather(b, write_buffers_);
          layer_->write_some({write_buffers_.data(), n},
                             IoHandler(std::move(handler), executor_));
        },
        token, buffers);
  }

  // Found by Beast's websocket through argument-dependent lookup.
  friend void beast_close_socket(ByteStream& s) { s.layer_->close(); }
  template <class Handler>
  friend void async_teardown(boost::beast::role_type role, ByteStream& s, Handler&& handler) {
    s.layer_->teardown(role, DoneHandler(std::forward<Handler>(handler), s.executor_));
  }
  // Only the blocking close would take this step; it closes outright.
  friend void teardown(boost::beast::role_type, ByteStream& s, boost::system::error_code& ec) {
    s.layer_->close();
    ec = {};
  }

 private:
  // At most this many buffers of a sequence go to one read or write: doing
  // part of its buffers is what a read_some or write_some may do.
  static constexpr std::size_t kMaxBuffers = 16;

  template <class Sequence, class Buffer>
  static std::size_t gather(const Sequence& sequence, std::array<Buffer, kMaxBuffers>& out) {
    std::size_t n = 0;
    auto it = boost::asio::buffer_sequence_begin(sequence);
    const auto end = boost::asio::buffer_sequence_end(sequence);
    for (; it != end && n < kMaxBuffers; ++it) {
      Buffer buffer(*it);
      if (buffer.size() != 0) out[n++] = buffer;
    }
    return n;
  }

  Executor executor_;
  std::unique_ptr<Layer> layer_;
  // One read and one write at a time: the websocket never starts a second
  // of either before the first completes.
  std::array<boost::asio::mutable_buffer, kMaxBuffers> read_buffers_;
  std::array<boost::asio::const_buffer, kMaxBuffers> write_buffers_;
};

}  // namespace base_websocket
