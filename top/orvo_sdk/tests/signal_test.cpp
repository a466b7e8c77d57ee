/*
 * Tests the keyed signal. Slots run in connection order, and a key, compared by address, owns
 * every slot connected under it. Slots may connect, disconnect or even destroy the signal during
 * an emission. A subscriber base lets signal and subscriber each drop their record of the other,
 * whichever ends first, with the subscriber's address as its key.
 */
#include "top/orvo_sdk/src/zutil/signal.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

namespace zutil {
namespace {

// Three keys standing for three subscribers.
const int k1 = 0, k2 = 0, k3 = 0;

TEST(Signal, SlotsRunInConnectionOrderAndKeysDisconnectTheirs) {
  signal<> s;
  std::string calls;
  // k1 owns two slots, so disconnecting it removes both "1" and "3". Disconnecting k3, never
  // connected, does nothing.
  s.connect(&k1, [&] { calls += "1"; });
  s.connect(&k2, [&] { calls += "2"; });
  s.connect(&k1, [&] { calls += "3"; });
  s.emit();
  EXPECT_EQ(calls, "123");
  s.disconnect(&k1);
  s.disconnect(&k3);  // unknown: nothing
  calls.clear();
  s.emit();
  EXPECT_EQ(calls, "2");
  EXPECT_EQ(s.size(), 1u);
  EXPECT_FALSE(s.connected(&k1));
}

TEST(Signal, ChangesDuringAnEmission) {
  struct Case {
    const char* name;
    // Connects the slots of the case on s, appending to calls.
    void (*setup)(signal<>& s, std::string& calls);
    const char* first;
    const char* second;
  };
  const Case cases[] = {
      {"a slot disconnects its own key",
       [](signal<>& s, std::string& c) {
         s.connect(&k1, [&s, &c] {
           s.disconnect(&k1);
           c += "1";  // still runs to its end, its callable kept alive
         });
         s.connect(&k2, [&c] { c += "2"; });
       },
       "12", "2"},
      {"a slot disconnects a later key",
       [](signal<>& s, std::string& c) {
         s.connect(&k1, [&s, &c] {
           c += "1";
           // k2 is skipped in the very emission in which it was disconnected, before it ran.
           s.disconnect(&k2);
         });
         s.connect(&k2, [&c] { c += "2"; });
         s.connect(&k3, [&c] { c += "3"; });
       },
       "13", "13"},
      {"a slot that is not last connects one",
       [](signal<>& s, std::string& c) {
         s.connect(&k1, [&s, &c] {
           c += "1";
           // Connected from the first slot, k3 runs in the same emission after k2.
           if (!s.connected(&k3)) s.connect(&k3, [&c] { c += "3"; });
         });
         s.connect(&k2, [&c] { c += "2"; });
       },
       "123", "123"},
      {"the last slot connects one",
       [](signal<>& s, std::string& c) {
         s.connect(&k1, [&c] { c += "1"; });
         s.connect(&k2, [&s, &c] {
           c += "2";
           // Connected from the last slot, k3 misses this emission but runs in the next, giving
           // "12" then "124".
           if (!s.connected(&k3)) s.connect(&k3, [&c] { c += "4"; });
         });
       },
       "12", "124"},
      {"a slot disconnects all",
       [](signal<>& s, std::string& c) {
         s.connect(&k1, [&s, &c] {
           c += "1";
           // The running slot finishes but k2 is skipped, and the signal stays empty afterwards.
           s.disconnect_all();
         });
         s.connect(&k2, [&c] { c += "2"; });
       },
       "1", ""},
  };
  for (const auto& c : cases) {
    signal<> s;
    std::string calls;
    c.setup(s, calls);
    s.emit();
    EXPECT_EQ(calls, c.first) << c.name;
    calls.clear();
    s.emit();
    EXPECT_EQ(calls, c.second) << c.name;
  }
}

// A slot resets the optional, destroying the signal mid-emission. That slot runs to its end and no
// later slot runs. The flag taken from alive() beforehand outlives the signal and reads false.
TEST(Signal, ASlotMayDestroyTheSignal) {
  std::optional<signal<>> s(std::in_place);
  std::string calls;
  auto alive = s->alive();
  s->connect(&k1, [&] {
    calls += "1";
    s.reset();
    calls += "!";
  });
  s->connect(&k2, [&] { calls += "2"; });
  s->emit();
  EXPECT_EQ(calls, "1!");
  EXPECT_FALSE(*alive);
}

TEST(Signal, EachSlotGetsItsOwnReferenceAndAllAreGivenBack) {
  signal<std::shared_ptr<int>> s;
  auto frame = std::make_shared<int>(7);
  std::vector<long> counts;
  for (const int* key : {&k1, &k2})
    s.connect(key, [&](std::shared_ptr<int> f) { counts.push_back(f.use_count()); });
  s.emit(frame);
  // The caller's, the emission's own copy and the slot's.
  EXPECT_EQ(counts, (std::vector<long>{3, 3}));
  // Every copy made for the emission is released once it returns.
  EXPECT_EQ(frame.use_count(), 1);
}

// A slot's captured state lives until its node is removed, by disconnect or by the signal's
// destruction.
TEST(Signal, SlotsAreDestroyedWithTheirNodes) {
  auto held = std::make_shared<int>(0);
  {
    signal<> s;
    s.connect(&k1, [held] {});
    s.connect(&k2, [held] {});
    EXPECT_EQ(held.use_count(), 3);
    s.disconnect(&k1);
    EXPECT_EQ(held.use_count(), 2);
  }
  EXPECT_EQ(held.use_count(), 1);
}

// Deriving from subscriber lets a signal connect it by reference and track it.
struct Renderer : subscriber {};

TEST(TrackedSubscriber, WhicheverGoesFirstLeavesTheOthersRecord) {
  std::string calls;
  {
    // The subscriber goes first: its slots go with it.
    signal<> s;
    auto r = std::make_unique<Renderer>();
    s.connect(*r, [&] { calls += "r"; });
    s.connect(*r, [&] { calls += "R"; });
    s.connect(&k1, [&] { calls += "1"; });
    EXPECT_TRUE(s.tracks(*r));
    EXPECT_TRUE(r->connected_to(s));
    // A tracked connection is keyed by the subscriber's address, so that key must be gone once the
    // subscriber ends.
    const void* key = r.get();
    // Destroying the subscriber removes both its slots before the next emission.
    r.reset();
    s.emit();
    EXPECT_EQ(calls, "1");
    EXPECT_FALSE(s.connected(key));
    EXPECT_EQ(s.size(), 1u);
  }
  {
    // The signals go first: the subscriber forgets them and its own end
    // touches neither.
    Renderer r;
    auto a = std::make_unique<signal<>>();
    auto b = std::make_unique<signal<int>>();
    a->connect(r, [] {});
    b->connect(r, [](int) {});
    EXPECT_EQ(r.signal_count(), 2u);
    // Destroying a signal takes it off the subscriber's count.
    a.reset();
    EXPECT_EQ(r.signal_count(), 1u);
    EXPECT_TRUE(r.connected_to(*b));
    b->disconnect(&r);  // a disconnect of its key does the same
    EXPECT_EQ(r.signal_count(), 0u);
    EXPECT_FALSE(b->tracks(r));
  }
  {
    // A subscriber may leave every signal itself.
    signal<> a, b;
    Renderer r;
    a.connect(r, [&] { calls += "a"; });
    b.connect(r, [&] { calls += "b"; });
    // The subscriber's own disconnect_all removes its slots from both signals, and both forget it.
    r.disconnect_all();
    calls.clear();
    a.emit();
    b.emit();
    EXPECT_EQ(calls, "");
    EXPECT_TRUE(a.empty() && b.empty());
    EXPECT_FALSE(a.tracks(r) || b.tracks(r));
  }
}

// Clearing the list destroys slots whose destruction has side effects. The first subscriber is
// owned only by its slot, so it ends during the clear. The second subscriber's slot connects it
// again from its destructor. The third simply goes.
TEST(TrackedSubscriber, DisconnectAllLetsSlotsEndOrReconnectTheirSubscribers) {
  signal<> s;
  // One subscriber is owned by its slot and ends while the list is cleared;
  // another is connected again by the end of its old slot.
  auto owned = std::make_shared<std::unique_ptr<Renderer>>(std::make_unique<Renderer>());
  Renderer& dying = **owned;
  s.connect(dying, [owned] {});
  owned.reset();
  Renderer staying;
  struct Reconnect {
    signal<>* s;
    Renderer* r;
    bool armed = true;
    Reconnect(signal<>* s, Renderer* r) : s(s), r(r) {}
    // The move disarms the source, so only the copy held by the signal reconnects.
    Reconnect(Reconnect&& o) noexcept : s(o.s), r(o.r), armed(std::exchange(o.armed, false)) {}
    ~Reconnect() {
      if (armed) s->connect(*r, [] {});
    }
    void operator()() const {}
  };
  s.connect(staying, Reconnect(&s, &staying));
  Renderer leaving;
  s.connect(leaving, [] {});
  s.disconnect_all();
  // The connection made during the clear survives it, so only staying remains tracked.
  EXPECT_EQ(s.size(), 1u);
  EXPECT_TRUE(s.tracks(staying));
  EXPECT_TRUE(staying.connected_to(s));
  EXPECT_FALSE(s.tracks(leaving));
  EXPECT_EQ(leaving.signal_count(), 0u);
}

TEST(TrackedSubscriber, ASlotMayEndItsOwnSubscriberDuringAnEmission) {
  signal<> s;
  std::string calls;
  auto r = std::make_unique<Renderer>();
  s.connect(*r, [&] {
    calls += "r";
    // The slot ends its own subscriber while running. That slot finishes and k1 still runs; the
    // next emission runs only k1.
    r.reset();
  });
  s.connect(&k1, [&] { calls += "1"; });
  s.emit();
  s.emit();
  EXPECT_EQ(calls, "r11");
  EXPECT_EQ(s.size(), 1u);
}

TEST(Signal, BadWeakNamesItself) { EXPECT_STREQ(BadWeak().what(), "BadWeak"); }

}  // namespace
}  // namespace zutil
