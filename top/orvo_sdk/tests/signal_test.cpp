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
           if (!s.connected(&k3)) s.connect(&k3, [&c] { c += "4"; });
         });
       },
       "12", "124"},
      {"a slot disconnects all",
       [](signal<>& s, std::string& c) {
         s.connect(&k1, [&s, &c] {
           c += "1";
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
  EXPECT_EQ(frame.use_count(), 1);
}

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

TEST(Signal, BadWeakNamesItself) { EXPECT_STREQ(BadWeak().what(), "BadWeak"); }

}  // namespace
}  // namespace zutil
