/*
 * Tests the registry API on the store under each test's own platform root. The cases cover names
 * matched without regard to case but kept as first spelled, the query buffer protocol, path and
 * flag checks, the key-depth limit, the rights a handle keeps, which hives a user may write, dead
 * handles after deletion, and enumeration in name order. PutSz and GetSz wrap REG_SZ values
 * through SzBytes and SzText. GetSz turns any error into "<absent>", so a failure shows up in the
 * compared text. The RegistryStores tests show that each root holds a separate registry.
 */
#include "platform/registry/registry.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/process/testing/scoped_platform_root.h"
#include "platform/registry/reg_sz.h"
#include "platform/registry/tests/key_chain.h"

namespace pelora::platform::registry {
namespace {

using testing::ScopedPlatformRoot;

constexpr std::string_view kClients =
    "Software\\Ostrel\\PeloraUpdate\\Clients\\{57311AB9-EBCF-48E0-B67A-E7C1659C24F7}";

// An ASSERT inside a void helper returns only from the helper, so the calling test keeps running
// after a failed write.
void PutSz(const Key& key, std::string_view name, std::string_view text) {
  ASSERT_EQ(SetValue(key, name, REG_SZ, SzBytes(text)), ERROR_SUCCESS);
}

std::string GetSz(const Key& key, std::string_view name) {
  ValueType type = REG_NONE;
  std::vector<std::uint8_t> data;
  if (GetValue(key, name, type, data) != ERROR_SUCCESS) return "<absent>";
  return SzText(data);
}

// Counts up from index 0 until EnumKey stops returning success, so ERROR_NO_MORE_ITEMS and any
// other error both end the list.
std::vector<std::string> SubkeyNames(const Key& key) {
  std::vector<std::string> names;
  std::string name;
  for (std::uint32_t i = 0; EnumKey(key, i, name) == ERROR_SUCCESS; ++i) names.push_back(name);
  return names;
}

class RegistryTest : public ::testing::Test {
 protected:
  ScopedPlatformRoot root_;
};

TEST_F(RegistryTest, NamesIgnoreCaseAndKeepTheirSpelling) {
  Key created;
  Disposition disposition{};
  ASSERT_EQ(CreateKey(Hive::kLocalMachine, kClients, KEY_ALL_ACCESS, created, &disposition),
            ERROR_SUCCESS);
  // The first create of the path reports kCreatedNewKey; the later create of "software\\ostrel"
  // reports kOpenedExistingKey.
  EXPECT_EQ(disposition, Disposition::kCreatedNewKey);
  PutSz(created, "pv", "1.2.3.4");

  Key opened;
  // The all-capitals path with the braced part in lower case still finds the key created above.
  ASSERT_EQ(
      OpenKey(Hive::kLocalMachine,
              "SOFTWARE\\OSTREL\\PELORAUPDATE\\CLIENTS\\{57311ab9-ebcf-48e0-b67a-e7c1659c24f7}",
              KEY_READ | KEY_SET_VALUE, opened),
      ERROR_SUCCESS);
  EXPECT_EQ(GetSz(opened, "PV"), "1.2.3.4");
  // Overwriting under another spelling keeps the first one.
  PutSz(opened, "Pv", "5.6.7.8");
  // Index 0 is the only value; its name is still "pv" as first spelled, while its data is the text
  // written under "Pv".
  ValueEntry entry;
  ASSERT_EQ(EnumValue(created, 0, entry), ERROR_SUCCESS);
  EXPECT_EQ(entry.name, "pv");
  EXPECT_EQ(SzText(entry.data), "5.6.7.8");

  Key again;
  ASSERT_EQ(CreateKey(Hive::kLocalMachine, "software\\ostrel", KEY_READ, again, &disposition),
            ERROR_SUCCESS);
  EXPECT_EQ(disposition, Disposition::kOpenedExistingKey);
  // The spelling returned is the one the key was created with, not the lower case used to reopen
  // its parent.
  EXPECT_EQ(SubkeyNames(again), std::vector<std::string>{"PeloraUpdate"});
}

TEST_F(RegistryTest, QueryFollowsTheBufferProtocol) {
  Key key;
  ASSERT_EQ(CreateKey(Hive::kLocalMachine, kClients, KEY_ALL_ACCESS, key), ERROR_SUCCESS);
  // Stored without a terminator: the reader gets exactly these bytes.
  const std::vector<std::uint8_t> raw{'1', 0, '.', 0, '2', 0};
  // raw is three UTF-16 code units in 6 bytes with no terminator, and the reported size stays 6,
  // so nothing is added on read.
  ASSERT_EQ(SetValue(key, "pv", REG_SZ, raw), ERROR_SUCCESS);
  ASSERT_EQ(SetValue(key, "failures", REG_DWORD, DwordBytes(7)), ERROR_SUCCESS);

  ValueType type = REG_NONE;
  std::uint32_t size = 0;
  // With a null data pointer the call reports only the type and the size needed.
  EXPECT_EQ(QueryValue(key, "pv", &type, nullptr, &size), ERROR_SUCCESS);
  EXPECT_EQ(type, REG_SZ);
  EXPECT_EQ(size, 6u);

  // A 4-byte buffer cannot hold 6 bytes: the call returns ERROR_MORE_DATA, sets size to the needed
  // 6 and copies nothing, which the 0xEE marker shows.
  std::uint8_t small[4] = {0xEE, 0xEE, 0xEE, 0xEE};
  size = sizeof small;
  EXPECT_EQ(QueryValue(key, "pv", nullptr, small, &size), ERROR_MORE_DATA);
  EXPECT_EQ(size, 6u);
  EXPECT_EQ(small[0], 0xEE);  // nothing copied

  std::uint8_t big[16] = {};
  // size goes in as the capacity, 16, and comes back as the 6 bytes written.
  size = sizeof big;
  EXPECT_EQ(QueryValue(key, "pv", &type, big, &size), ERROR_SUCCESS);
  EXPECT_EQ(size, 6u);
  EXPECT_EQ(std::vector<std::uint8_t>(big, big + 6), raw);

  std::uint8_t dword[4];
  size = 4;
  EXPECT_EQ(QueryValue(key, "failures", &type, dword, &size), ERROR_SUCCESS);
  EXPECT_EQ(type, REG_DWORD);
  EXPECT_EQ(DwordValue(dword), 7u);

  EXPECT_EQ(QueryValue(key, "missing", &type, nullptr, &size), ERROR_FILE_NOT_FOUND);
  // A data buffer without a size pointer is refused, since its capacity is unknown.
  EXPECT_EQ(QueryValue(key, "pv", &type, big, nullptr), ERROR_INVALID_PARAMETER);

  // A failed open leaves the Key closed, and a query through a closed Key gives
  // ERROR_INVALID_HANDLE rather than not found.
  Key absent;
  EXPECT_EQ(OpenKey(Hive::kLocalMachine, "Software\\Nowhere", KEY_READ, absent),
            ERROR_FILE_NOT_FOUND);
  EXPECT_FALSE(absent.is_open());
  EXPECT_EQ(QueryValue(absent, "pv", &type, nullptr, &size), ERROR_INVALID_HANDLE);

  // An empty value and the default value (empty name) are values too.
  ASSERT_EQ(SetValue(key, "", REG_BINARY, {}), ERROR_SUCCESS);
  // The empty name stands for the default value; a zero-length REG_BINARY is still found, with
  // size 0.
  EXPECT_EQ(QueryValue(key, "", &type, nullptr, &size), ERROR_SUCCESS);
  EXPECT_EQ(type, REG_BINARY);
  EXPECT_EQ(size, 0u);
}

TEST_F(RegistryTest, PathsAndFlagsAreChecked) {
  Key key;
  struct Case {
    std::string_view path;
    Access access;
    Win32Error expected;
  };
  // long_name is one character over kMaxKeyNameLength and is refused; the last case drops one
  // character, lands exactly on the limit and succeeds.
  const std::string long_name(kMaxKeyNameLength + 1, 'k');
  // A leading backslash, an empty part between two backslashes and a trailing backslash each give
  // ERROR_BAD_PATHNAME; asking for both view flags at once gives ERROR_INVALID_PARAMETER.
  const Case cases[] = {
      {"\\Software", KEY_ALL_ACCESS, ERROR_BAD_PATHNAME},
      {"Software\\\\Ostrel", KEY_ALL_ACCESS, ERROR_BAD_PATHNAME},
      {"Software\\", KEY_ALL_ACCESS, ERROR_BAD_PATHNAME},
      {long_name, KEY_ALL_ACCESS, ERROR_INVALID_PARAMETER},
      {"Software", KEY_ALL_ACCESS | KEY_WOW64_32KEY | KEY_WOW64_64KEY, ERROR_INVALID_PARAMETER},
      {std::string_view(long_name).substr(1), KEY_ALL_ACCESS, ERROR_SUCCESS},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CreateKey(Hive::kLocalMachine, c.path, c.access, key), c.expected) << c.path;
  }
  // The two view flags name the same keys.
  Key wide, narrow;
  // The key is written through KEY_WOW64_64KEY and read back through KEY_WOW64_32KEY.
  ASSERT_EQ(
      CreateKey(Hive::kLocalMachine, "Software\\View", KEY_ALL_ACCESS | KEY_WOW64_64KEY, wide),
      ERROR_SUCCESS);
  PutSz(wide, "v", "one");
  ASSERT_EQ(OpenKey(Hive::kLocalMachine, "Software\\View", KEY_READ | KEY_WOW64_32KEY, narrow),
            ERROR_SUCCESS);
  EXPECT_EQ(GetSz(narrow, "v"), "one");
}

using testing::Chain;

TEST_F(RegistryTest, KeysDeeperThanTheLimitAreNotCreated) {
  Key key;
  // Refused as a whole: no part of the path is left behind.
  EXPECT_EQ(CreateKey(Hive::kCurrentUser, Chain(12000), KEY_ALL_ACCESS, key),
            ERROR_INVALID_PARAMETER);
  // The 12000-level path was refused whole, so not even its first key, k, exists.
  EXPECT_EQ(OpenKey(Hive::kCurrentUser, "k", KEY_READ, key), ERROR_FILE_NOT_FOUND);

  // Depth counts from the hive, whichever key the path starts from; the
  // user's hive is the same below HKEY_CURRENT_USER and HKEY_USERS\<SID>.
  Key half;
  // The depth of a path given relative to half adds half's own depth, so kMaxKeyDepth / 2 + 1 more
  // levels are refused while kMaxKeyDepth / 2 more are accepted.
  ASSERT_EQ(CreateKey(Hive::kCurrentUser, Chain(kMaxKeyDepth / 2), KEY_ALL_ACCESS, half),
            ERROR_SUCCESS);
  EXPECT_EQ(CreateKey(half, Chain(kMaxKeyDepth / 2 + 1), KEY_ALL_ACCESS, key),
            ERROR_INVALID_PARAMETER);
  ASSERT_EQ(CreateKey(half, Chain(kMaxKeyDepth / 2), KEY_ALL_ACCESS, key), ERROR_SUCCESS);
  // key is now at full depth, so one more level is refused even when asked for from the handle.
  EXPECT_EQ(CreateKey(key, "k", KEY_ALL_ACCESS, key), ERROR_INVALID_PARAMETER);
  // The SID level under HKEY_USERS does not count toward depth: this reaches the full-depth key
  // made through HKEY_CURRENT_USER, and one more level is refused there as well.
  const std::string user_path = CurrentUserSid() + "\\" + Chain(kMaxKeyDepth);
  EXPECT_EQ(OpenKey(Hive::kUsers, user_path, KEY_READ, key), ERROR_SUCCESS);
  EXPECT_EQ(CreateKey(Hive::kUsers, user_path + "\\k", KEY_ALL_ACCESS, key),
            ERROR_INVALID_PARAMETER);
  EXPECT_EQ(CreateKey(Hive::kLocalMachine, Chain(kMaxKeyDepth), KEY_ALL_ACCESS, key),
            ERROR_SUCCESS);
  EXPECT_EQ(CreateKey(Hive::kLocalMachine, Chain(kMaxKeyDepth + 1), KEY_ALL_ACCESS, key),
            ERROR_INVALID_PARAMETER);
  // One DeleteTree call removes the whole full-depth chain.
  EXPECT_EQ(DeleteTree(Hive::kCurrentUser, "k"), ERROR_SUCCESS);
  EXPECT_EQ(OpenKey(Hive::kCurrentUser, "k", KEY_READ, key), ERROR_FILE_NOT_FOUND);
}

TEST_F(RegistryTest, HandlesKeepTheRightsTheyWereOpenedWith) {
  Key key;
  ASSERT_EQ(CreateKey(Hive::kLocalMachine, kClients, KEY_ALL_ACCESS, key), ERROR_SUCCESS);
  PutSz(key, "pv", "1.2.3.4");
  Key reader, writer;
  // Each handle is checked against the access it was opened with: KEY_QUERY_VALUE alone cannot set
  // or delete values or enumerate subkeys, and KEY_SET_VALUE alone cannot query.
  ASSERT_EQ(OpenKey(Hive::kLocalMachine, kClients, KEY_QUERY_VALUE, reader), ERROR_SUCCESS);
  ASSERT_EQ(OpenKey(Hive::kLocalMachine, kClients, KEY_SET_VALUE, writer), ERROR_SUCCESS);
  EXPECT_EQ(SetValue(reader, "pv", REG_SZ, SzBytes("x")), ERROR_ACCESS_DENIED);
  EXPECT_EQ(DeleteValue(reader, "pv"), ERROR_ACCESS_DENIED);
  std::string name;
  EXPECT_EQ(EnumKey(reader, 0, name), ERROR_ACCESS_DENIED);
  std::uint32_t size = 0;
  EXPECT_EQ(QueryValue(writer, "pv", nullptr, nullptr, &size), ERROR_ACCESS_DENIED);
  EXPECT_EQ(GetSz(reader, "pv"), "1.2.3.4");
}

TEST_F(RegistryTest, UsersWriteOnlyTheirOwnHive) {
  const std::string other_sid = "S-1-5-21-9-9-9-2002";
  Key seed;
  // Before BecomeUser the process can still write another user's hive and HKLM, so the seed data
  // is made first.
  ASSERT_EQ(CreateKey(Hive::kUsers, other_sid + "\\Software", KEY_ALL_ACCESS, seed), ERROR_SUCCESS);
  ASSERT_EQ(CreateKey(Hive::kLocalMachine, kClients, KEY_ALL_ACCESS, seed), ERROR_SUCCESS);
  PutSz(seed, "pv", "1.2.3.4");

  const std::string sid = "S-1-5-21-1-2-3-1001";
  // As this user the process may read HKLM but may not create keys there, open them for writing,
  // set values or delete, nor write another user's hive.
  ScopedPlatformRoot::BecomeUser(sid);
  Key key;
  EXPECT_EQ(CreateKey(Hive::kLocalMachine, "Software\\Mine", KEY_ALL_ACCESS, key),
            ERROR_ACCESS_DENIED);
  EXPECT_EQ(OpenKey(Hive::kLocalMachine, kClients, KEY_SET_VALUE, key), ERROR_ACCESS_DENIED);
  EXPECT_EQ(SetValue(Hive::kLocalMachine, "v", REG_SZ, SzBytes("x")), ERROR_ACCESS_DENIED);
  EXPECT_EQ(DeleteTree(Hive::kLocalMachine, "Software"), ERROR_ACCESS_DENIED);
  EXPECT_EQ(CreateKey(Hive::kUsers, other_sid + "\\Software\\X", KEY_ALL_ACCESS, key),
            ERROR_ACCESS_DENIED);
  ASSERT_EQ(OpenKey(Hive::kLocalMachine, kClients, KEY_READ, key), ERROR_SUCCESS);
  EXPECT_EQ(GetSz(key, "pv"), "1.2.3.4");

  // HKEY_CURRENT_USER is the user's subkey of HKEY_USERS, which the user may write.
  ASSERT_EQ(CreateKey(Hive::kCurrentUser, "Software\\Pelora", KEY_ALL_ACCESS, key), ERROR_SUCCESS);
  PutSz(key, "dr", "1");
  // The key written through HKEY_CURRENT_USER is reached here by SID and lower-case names under
  // HKEY_USERS.
  ASSERT_EQ(OpenKey(Hive::kUsers, sid + "\\software\\pelora", KEY_ALL_ACCESS, key), ERROR_SUCCESS);
  EXPECT_EQ(GetSz(key, "dr"), "1");
  // Both SIDs are listed in name order; "S-1-5-21-1-..." sorts before "S-1-5-21-9-...".
  EXPECT_EQ(SubkeyNames(Hive::kUsers), (std::vector<std::string>{sid, other_sid}));
}

TEST_F(RegistryTest, DeletingKeys) {
  Key top, leaf;
  ASSERT_EQ(CreateKey(Hive::kLocalMachine, "Software\\Top\\Mid\\Leaf", KEY_ALL_ACCESS, leaf),
            ERROR_SUCCESS);
  PutSz(leaf, "v", "x");
  ASSERT_EQ(OpenKey(Hive::kLocalMachine, "Software\\Top", KEY_ALL_ACCESS, top), ERROR_SUCCESS);
  // DeleteKey removes only a key with no subkeys; Mid still holds Leaf, so the call is refused.
  EXPECT_EQ(DeleteKey(top, "Mid"), ERROR_ACCESS_DENIED);  // still has a subkey
  EXPECT_EQ(DeleteKey(top, "Mid\\Nothing"), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(DeleteValue(leaf, "absent"), ERROR_FILE_NOT_FOUND);
  // A relative path in any case deletes Leaf together with its value.
  EXPECT_EQ(DeleteKey(top, "MID\\LEAF"), ERROR_SUCCESS);
  // A handle to a deleted key stays dead, even when the name comes back.
  EXPECT_EQ(GetSz(leaf, "v"), "<absent>");
  std::uint32_t size = 0;
  // A handle to a deleted key reports ERROR_KEY_DELETED rather than not found.
  EXPECT_EQ(QueryValue(leaf, "v", nullptr, nullptr, &size), ERROR_KEY_DELETED);
  Key reborn;
  // Recreating Mid\Leaf makes a new key; the old handle stays tied to the deleted one, so writes
  // and creates through it still fail.
  ASSERT_EQ(CreateKey(top, "Mid\\Leaf", KEY_ALL_ACCESS, reborn), ERROR_SUCCESS);
  EXPECT_EQ(SetValue(leaf, "v", REG_SZ, SzBytes("y")), ERROR_KEY_DELETED);
  EXPECT_EQ(CreateKey(leaf, "Below", KEY_ALL_ACCESS, reborn), ERROR_KEY_DELETED);

  EXPECT_EQ(DeleteTree(Hive::kLocalMachine, "Software\\Top"), ERROR_SUCCESS);
  EXPECT_EQ(OpenKey(Hive::kLocalMachine, "Software\\Top", KEY_READ, top), ERROR_FILE_NOT_FOUND);
  // The hive root, named by the empty path, cannot be deleted.
  EXPECT_EQ(DeleteKey(Hive::kLocalMachine, ""), ERROR_ACCESS_DENIED);
}

TEST_F(RegistryTest, EnumerationIsInNameOrderWithoutRegardToCase) {
  Key key, child;
  ASSERT_EQ(CreateKey(Hive::kLocalMachine, "Software\\List", KEY_ALL_ACCESS, key), ERROR_SUCCESS);
  for (const char* name : {"beta", "Alpha", "GAMMA"}) {
    ASSERT_EQ(CreateKey(key, name, KEY_ALL_ACCESS, child), ERROR_SUCCESS);
  }
  ASSERT_EQ(SetValue(key, "b", REG_DWORD, DwordBytes(1)), ERROR_SUCCESS);
  ASSERT_EQ(SetValue(key, "A-long-name", REG_BINARY, std::vector<std::uint8_t>(9, 1)),
            ERROR_SUCCESS);
  // Ignoring case gives Alpha, beta, GAMMA; plain byte order would give Alpha, GAMMA, beta,
  // because 'G' sorts before 'b'.
  EXPECT_EQ(SubkeyNames(key), (std::vector<std::string>{"Alpha", "beta", "GAMMA"}));
  ValueEntry entry;
  ASSERT_EQ(EnumValue(key, 0, entry), ERROR_SUCCESS);
  EXPECT_EQ(entry.name, "A-long-name");
  // Values sort the same way, so "A-long-name" comes before "b", and index 2 is past the two
  // values.
  EXPECT_EQ(EnumValue(key, 2, entry), ERROR_NO_MORE_ITEMS);
  KeyInfo info;
  // max_subkey_length is 5 from Alpha and GAMMA, max_value_name_length is 11 from "A-long-name",
  // and max_value_length is 9 from its 9 bytes, longer than the 4-byte DWORD.
  ASSERT_EQ(QueryInfoKey(key, info), ERROR_SUCCESS);
  EXPECT_EQ(info.subkeys, 3u);
  EXPECT_EQ(info.max_subkey_length, 5u);
  EXPECT_EQ(info.values, 2u);
  EXPECT_EQ(info.max_value_name_length, 11u);
  EXPECT_EQ(info.max_value_length, 9u);
}

// The first root's scope ends before the second begins, and the key made under the first is not
// found under the second.
TEST(RegistryStores, EachRootIsItsOwnRegistry) {
  Key key;
  {
    ScopedPlatformRoot first;
    ASSERT_EQ(CreateKey(Hive::kLocalMachine, "Software\\Only", KEY_ALL_ACCESS, key), ERROR_SUCCESS);
  }
  ScopedPlatformRoot second;
  Key other;
  EXPECT_EQ(OpenKey(Hive::kLocalMachine, "Software\\Only", KEY_READ, other), ERROR_FILE_NOT_FOUND);
}

// Hive names parse in short or full form without regard to case, and HiveName gives the full form;
// HKCR is not accepted.
TEST(RegistryStores, HiveNames) {
  Hive hive{};
  EXPECT_TRUE(ParseHiveName("hklm", hive));
  EXPECT_EQ(hive, Hive::kLocalMachine);
  EXPECT_TRUE(ParseHiveName("HKEY_USERS", hive));
  EXPECT_EQ(hive, Hive::kUsers);
  EXPECT_TRUE(ParseHiveName("HKCU", hive));
  EXPECT_EQ(HiveName(hive), "HKEY_CURRENT_USER");
  EXPECT_FALSE(ParseHiveName("HKCR", hive));
}

}  // namespace
}  // namespace pelora::platform::registry
