/*
 * Tests the per-thread apartment counting and the IUnknown base: models stay fixed until every
 * successful initialisation is undone, and the reference count decides deletion.
 */
#include "platform/com/apartment.h"
#include "platform/com/unknown.h"

#include <gtest/gtest.h>

#include <thread>

namespace pelora::com {
namespace {

TEST(Apartment, ModelIsFixedUntilEveryInitialisationIsBalanced) {
  // Runs on its own thread, so the apartment starts empty and the main thread's stays untouched.
  std::thread([] {
    EXPECT_FALSE(ApartmentModel().has_value());
    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), win::S_OK);
    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), win::S_FALSE);
    // The extra flag does not matter: the apartment-threaded bit alone makes this the other model.
    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE),
              RPC_E_CHANGED_MODE);
    EXPECT_EQ(ApartmentInitCount(), 2);
    EXPECT_EQ(ApartmentModel(), COINIT_MULTITHREADED);
    CoUninitialize();
    EXPECT_EQ(ApartmentModel(), COINIT_MULTITHREADED);
    CoUninitialize();
    CoUninitialize();  // unbalanced: nothing left to leave
    EXPECT_EQ(ApartmentInitCount(), 0);
    // Left the apartment: the other model may be chosen now.
    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), win::S_OK);
    EXPECT_EQ(ApartmentModel(), COINIT_APARTMENTTHREADED);
  }).join();
  // Each thread has its own apartment.
  EXPECT_EQ(ApartmentInitCount(), 0);
}

struct IFirst : IUnknown {
  // Arbitrary distinct ids, used only to tell the two interfaces apart.
  static constexpr IID kIid{1, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}};
  virtual int First() = 0;
};
struct ISecond : IUnknown {
  static constexpr IID kIid{9, 9, 9, {9, 9, 9, 9, 9, 9, 9, 9}};
  virtual int Second() = 0;
};

int g_destroyed = 0;

class Both : public Object<IFirst, ISecond> {
 public:
  int First() override { return 1; }
  int Second() override { return 2; }
  ~Both() override { ++g_destroyed; }
};

TEST(Unknown, QueryInterfaceCountsAndTheLastReleaseDeletes) {
  g_destroyed = 0;  // counted from this test's start: it may run repeatedly
  auto* both = new Both;
  void* out = nullptr;
  ASSERT_EQ(both->QueryInterface(iid_of<ISecond>, &out), win::S_OK);
  auto* second = static_cast<ISecond*>(out);
  EXPECT_EQ(second->Second(), 2);
  ASSERT_EQ(second->QueryInterface(IID_IUnknown, &out), win::S_OK);
  auto* unknown = static_cast<IUnknown*>(out);
  ASSERT_EQ(unknown->QueryInterface(iid_of<IFirst>, &out), win::S_OK);
  EXPECT_EQ(static_cast<IFirst*>(out)->First(), 1);
  EXPECT_EQ(both->QueryInterface(IID{7}, &out), win::E_NOINTERFACE);
  // A failed query also nulls the out pointer and adds no reference.
  EXPECT_EQ(out, nullptr);

  // The count was 1 from new, then 4 after three successful queries; each Release returns what is
  // left.
  EXPECT_EQ(second->Release(), 3u);
  EXPECT_EQ(unknown->Release(), 2u);
  EXPECT_EQ(both->Release(), 1u);
  EXPECT_EQ(g_destroyed, 0);
  // The Release through IFirst reaches the same shared count; it drops to 0 and deletes the
  // object.
  EXPECT_EQ(static_cast<IFirst*>(both)->Release(), 0u);
  EXPECT_EQ(g_destroyed, 1);
}

}  // namespace
}  // namespace pelora::com
