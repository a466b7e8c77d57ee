// The erased handler under the byte stream: what it keeps of the handler it
// wraps (its allocator, continuation hint and cancellation filter), its one
// call, and its node when the handler's move throws.
#include <gtest/gtest.h>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/detail/handler_cont_helpers.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/beast/core/detail/filtering_cancellation_slot.hpp>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "base_websocket/byte_stream.h"

namespace base_websocket {
namespace {

namespace asio = boost::asio;
using ErasedIntHandler = ErasedHandler<asio::io_context::executor_type, int>;

// Two tallies shared by every allocator copy: allocations only ever rises and counts nodes ever
// made, while live rises on allocate and falls on deallocate, so zero live means every node has
// been given back.
struct NodeCounts {
  int allocations = 0;
  int live = 0;
};

// Every rebound copy keeps the same NodeCounts pointer, so whatever node type the erased handler
// rebinds it to still counts into the test's tallies.
template <class T>
struct CountingAllocator {
  using value_type = T;
  explicit CountingAllocator(NodeCounts* c) : counts(c) {}
  template <class U>
  CountingAllocator(const CountingAllocator<U>& other) : counts(other.counts) {}
  T* allocate(std::size_t n) {
    ++counts->allocations;
    ++counts->live;
    return std::allocator<T>().allocate(n);
  }
  void deallocate(T* p, std::size_t n) {
    --counts->live;
    std::allocator<T>().deallocate(p, n);
  }
  // Equality is by shared counter, which makes rebound copies compare equal, as allocator rules
  // require of copies that can free each other's memory.
  template <class U>
  bool operator==(const CountingAllocator<U>& other) const {
    return counts == other.counts;
  }
  NodeCounts* counts;
};

// A handler with an allocator and a continuation hint of its own. With
// `throw_in_node`, its move throws once a node of its allocator is live: the
// move into that node.
struct ProbeHandler {
  using allocator_type = CountingAllocator<void>;
  NodeCounts* counts;
  std::optional<int>* got;
  bool continuation = false;
  bool throw_in_node = false;
  int live_at_call = -1;

  ProbeHandler(NodeCounts* c, std::optional<int>* g, bool cont = false, bool throws = false)
      : counts(c), got(g), continuation(cont), throw_in_node(throws) {}
  // The throw depends on live, not on a move count: moves into the constructor's argument happen
  // while no node exists and pass, and only the move made after the node is allocated throws.
  ProbeHandler(ProbeHandler&& o)
      : counts(o.counts), got(o.got), continuation(o.continuation), throw_in_node(o.throw_in_node) {
    if (throw_in_node && counts->live > 0) throw std::runtime_error("move");
  }
  allocator_type get_allocator() const noexcept { return allocator_type(counts); }
  void operator()(int v) {
    // Checks the order the test name states: the node must already be freed when the wrapped
    // handler runs.
    EXPECT_EQ(counts->live, 0) << "the node was still there when the handler ran";
    *got = v;
  }
  // Found by argument-dependent lookup through the handler pointer, so the continuation flag
  // becomes visible to Asio's hook lookup.
  friend bool asio_handler_is_continuation(ProbeHandler* h) { return h->continuation; }
};

class ErasedHandlerTest : public ::testing::Test {
 protected:
  asio::io_context io_;
  NodeCounts counts_;
  std::optional<int> got_;
};

// One node per erased handler, traced: constructing allocates (1 made, 1 live), moving hands the
// node over without a second allocation, and the call frees it (0 live).
TEST_F(ErasedHandlerTest, NodeComesFromTheHandlersAllocatorAndGoesBeforeItRuns) {
  {
    ErasedIntHandler called(ProbeHandler(&counts_, &got_), io_.get_executor());
    EXPECT_EQ(counts_.allocations, 1);
    EXPECT_EQ(counts_.live, 1);
    ErasedIntHandler moved(std::move(called));
    EXPECT_EQ(counts_.allocations, 1);
    moved(7);
    EXPECT_EQ(got_, 7);
    EXPECT_EQ(counts_.live, 0);
  }
  {
    // Destroyed without being called: its node still has to be freed, giving 2 made and 0 live at
    // the end.
    ErasedIntHandler dropped(ProbeHandler(&counts_, &got_), io_.get_executor());
    EXPECT_EQ(counts_.live, 1);
  }
  EXPECT_EQ(counts_.allocations, 2);
  EXPECT_EQ(counts_.live, 0);
}

TEST_F(ErasedHandlerTest, KeepsTheContinuationHint) {
  for (const bool continuation : {true, false}) {
    ErasedIntHandler erased(ProbeHandler(&counts_, &got_, continuation), io_.get_executor());
    EXPECT_EQ(boost_asio_handler_cont_helpers::is_continuation(erased), continuation);
  }
  // A lambda has no continuation hook of its own, so the erased handler falls back to false.
  auto plain = [](int) {};
  ErasedIntHandler erased(plain, io_.get_executor());
  EXPECT_FALSE(boost_asio_handler_cont_helpers::is_continuation(erased));
}

// One allocation shows the throw came after the node existed, and zero live shows the node was
// freed while the exception left the constructor.
TEST_F(ErasedHandlerTest, ThrowingMoveIntoTheNodeLeavesNoNode) {
  EXPECT_THROW(ErasedIntHandler(ProbeHandler(&counts_, &got_, false, true), io_.get_executor()),
               std::runtime_error);
  EXPECT_EQ(counts_.allocations, 1) << "the move did not throw where this test means it to";
  EXPECT_EQ(counts_.live, 0);
}

TEST_F(ErasedHandlerTest, SecondCallAsserts) {
#ifdef NDEBUG
  // The double-call check is an assertion, so a release build has nothing to test.
  GTEST_SKIP() << "assertions are compiled out";
#else
  // The threadsafe style runs the death statement in a freshly started child process, which suits
  // a process where threads may already exist.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  ErasedIntHandler erased([](int) {}, io_.get_executor());
  erased(1);
  EXPECT_DEATH(erased(2), "an erased handler called twice");
#endif
}

// The layer below sees the wrapped handler's slot with the filters on it
// (Beast's lets terminal cancellation alone through), nested ones together.
TEST_F(ErasedHandlerTest, CancellationPassesOnlyWhatTheHandlersSlotLetsThrough) {
  using asio::cancellation_type;
  using Filtering = boost::beast::detail::filtering_cancellation_slot<asio::cancellation_slot>;
  using Nested = boost::beast::detail::filtering_cancellation_slot<Filtering>;
  struct Case {
    const char* name;
    cancellation_type emitted;
    bool reaches;
  };
  // Each case gets a fresh signal and erased handler; a listener is assigned to the erased
  // handler's slot, as the layer below would, and reaches says whether emitting on the outer
  // signal gets to it.
  const auto check = [&](const char* slot_kind, auto make_handler,
                         std::initializer_list<Case> cases) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(slot_kind) + ", " + c.name);
      asio::cancellation_signal signal;
      ErasedIntHandler erased(make_handler(signal.slot()), io_.get_executor());
      std::optional<cancellation_type> seen;
      erased.get_cancellation_slot().assign([&](cancellation_type t) { seen = t; });
      signal.emit(c.emitted);
      EXPECT_EQ(seen.has_value(), c.reaches);
      if (seen) {
        EXPECT_EQ(*seen, c.emitted);
      }
    }
  };
  const auto noop = [](int) {};
  check("plain slot",
        [&](asio::cancellation_slot s) { return asio::bind_cancellation_slot(s, noop); },
        {{"terminal", cancellation_type::terminal, true},
         {"partial", cancellation_type::partial, true},
         {"total", cancellation_type::total, true}});
  check("terminal filter",
        [&](asio::cancellation_slot s) {
          return asio::bind_cancellation_slot(Filtering(cancellation_type::terminal, s), noop);
        },
        {{"terminal", cancellation_type::terminal, true},
         {"partial", cancellation_type::partial, false},
         {"total", cancellation_type::total, false}});
  // With one filter inside another, a type passes only if both allow it: partial is in both sets,
  // terminal only in the inner one and total only in the outer one.
  check("terminal and partial filter under a partial and total one",
        [&](asio::cancellation_slot s) {
          return asio::bind_cancellation_slot(
              Nested(cancellation_type::partial | cancellation_type::total,
                     cancellation_type::terminal | cancellation_type::partial, s),
              noop);
        },
        {{"terminal", cancellation_type::terminal, false},
         {"partial", cancellation_type::partial, true},
         {"total", cancellation_type::total, false}});
}

}  // namespace
}  // namespace base_websocket
