// The member record: its rebuild from a reply, its lookups and stores, the
// derived device states and layer counts, and the user list.
#include <gtest/gtest.h>

#include <algorithm>

#include "orvo_client/conference/members.h"

namespace orvo_client {
namespace {

using orvo::data::ClientJoined;
using orvo::data::ClientStatus;
using orvo::data::DeviceType;
using orvo::data::JoinedClient;
using orvo::data::Label;
using orvo::data::MediaConfig;
using orvo::data::Mute;
using orvo::data::Publisher;
using orvo::data::PublisherId;
using orvo::data::PublisherType;
using orvo::data::Rectangle;
using orvo::data::ScreenShareParam;
using DeviceState = OrvoSdkRemoteDeviceState;

// A label JSON with device Macos, client id "c-" plus the name, and an optional substream count.
std::string label_text(const std::string& name, std::optional<uint32_t> substreams = {}) {
  return Label{name, "c-" + name, DeviceType::Macos, substreams}.to_json();
}

// Defaults to role HOST, status Wait and a readable label named "name of <id>".
JoinedClient client(std::string id, std::string role = "HOST", std::string label = {}) {
  if (label.empty()) label = label_text("name of " + id);
  return {UserId{std::move(id)}, std::move(role), ClientStatus::Wait, std::move(label)};
}

// By default both Mute entries are false and the trailing member is empty.
Publisher publisher(std::string user, std::string sid, PublisherType type, std::string label = {},
                    MediaConfig media = {Mute{false}, Mute{false}}) {
  return {PublisherId{std::move(sid)}, type, UserId{std::move(user)}, std::move(label), media, {}};
}

// Sorted, so the expectations do not depend on the container's iteration order.
std::vector<std::string> ids(const ConferenceMembers& m) {
  std::vector<std::string> out;
  for (const auto& [id, p] : m.participants()) out.push_back(id.value);
  std::sort(out.begin(), out.end());
  return out;
}

// ADD_FAILURE records the miss but returns a default user, so the test goes on to its comparison.
ConferenceUser user_of(const ConferenceMembers& m, const std::string& id) {
  for (auto& u : m.users())
    if (u.id == id) return u;
  ADD_FAILURE() << "no user " << id;
  return {};
}

// Skips the own user id and only the exact role "PARTICIPANT". "participant", "PARTICIPANTS" and "
// PARTICIPANT" are kept, leaving blank, host, longer and lower.
TEST(ConferenceMembers, ResetSkipsTheOwnUserAndTheParticipantRoleExactly) {
  ConferenceMembers m(UserId{"me"});
  reset_members(m,
                {client("me"), client("p", "PARTICIPANT"), client("lower", "participant"),
                 client("longer", "PARTICIPANTS"), client("blank", " PARTICIPANT"), client("host")},
                {});
  EXPECT_EQ(ids(m), (std::vector<std::string>{"blank", "host", "longer", "lower"}));
  // The role match is case-sensitive: "Participant" does not count.
  EXPECT_FALSE(is_participant_role(ClientJoined{UserId{"x"}, "Participant", "", ClientStatus::Joined}));
  EXPECT_TRUE(is_participant_role(ClientJoined{UserId{"x"}, "PARTICIPANT", "", ClientStatus::Joined}));

  // An empty reset clears every participant and every session lookup.
  reset_members(m, {}, {});
  EXPECT_TRUE(m.participants().empty());
  EXPECT_EQ(m.camera_publisher("any"), nullptr);
}

// Of two clients with one id, the later one wins: its name is "second". A publisher whose user has
// no kept client gets a participant made for it. That covers the own user "me" and the skipped
// "p", whose client had the PARTICIPANT role, as well as "stranger".
TEST(ConferenceMembers, ResetKeepsTheLaterOfTwoClientsAndMakesPublishersOwnersOnDemand) {
  ConferenceMembers m(UserId{"me"});
  m.set_camera_publisher(std::get<CameraPublisher>(
      PeerPublisher::from_publisher(publisher("old", "gone", PublisherType::Normal)).kind));
  reset_members(m, {client("dup", "HOST", label_text("first")), client("dup", "HOST", label_text("second")),
                    client("p", "PARTICIPANT")},
                {publisher("me", "mine", PublisherType::Audio), publisher("p", "ps", PublisherType::Normal),
                 publisher("stranger", "st", PublisherType::Screen)});
  EXPECT_EQ(ids(m), (std::vector<std::string>{"dup", "me", "p", "stranger"}));
  // The camera publisher stored before the reset is gone after it.
  EXPECT_EQ(m.camera_publisher("gone"), nullptr) << "the old record is forgotten";
  EXPECT_EQ(user_of(m, "dup").name, "second");

  // Made on demand: that user id, no label, JOINED, only that publication.
  auto* mine = m.participant(UserId{"me"}).value();
  EXPECT_EQ(mine->client_status, ClientStatus::Joined);
  EXPECT_FALSE(mine->label);
  EXPECT_TRUE(mine->audio && !mine->camera && !mine->screen);
  EXPECT_EQ(m.audio_publisher("mine")->user_id.value, "me");
  EXPECT_NE(m.camera_publisher("ps"), nullptr);
  EXPECT_NE(m.screen_publisher("st"), nullptr);
  // A participant made from a client keeps that client's status Wait, while one made on demand is
  // Joined.
  EXPECT_EQ(m.participant(UserId{"dup"}).value()->client_status, ClientStatus::Wait);
}

// Surrounding whitespace is accepted and a missing device reads as Unknown. Missing name and
// clientId, text that is not JSON, empty text and trailing text all give no label. Both client
// shapes read the label the same way.
TEST(ConferenceMembers, ClientLabelsReadSilentlyOrNotAtAll) {
  const std::vector<std::pair<std::string, std::optional<Label>>> cases{
      {R"({"name":"n","clientId":"c"})", Label{"n", "c", DeviceType::Unknown, std::nullopt}},
      {" \n{\"name\":\"n\",\"clientId\":\"c\",\"numSubstream\":2}\r\n ",
       Label{"n", "c", DeviceType::Unknown, 2}},
      {"{}", std::nullopt},
      {"not json", std::nullopt},
      {"", std::nullopt},
      {R"({"name":"n","clientId":"c"} x)", std::nullopt},
  };
  for (const auto& [text, label] : cases) {
    EXPECT_EQ(Participant::from_client(JoinedClient{UserId{"u"}, "HOST", ClientStatus::Wait, text}).label,
              label)
        << text;
    EXPECT_EQ(Participant::from_client(ClientJoined{UserId{"u"}, "HOST", text, ClientStatus::Wait}).label,
              label)
        << text;
  }
}

// device_state gives RemotePaused whenever video is false. With video, receive states 2, 3, 4 and
// 5 map to Connecting, Disconnected, Receiving and Paused, and every other value (0, 1, 6, 255)
// gives On.
TEST(ConferenceMembers, DeviceStatesAndLayerCounts) {
  const std::vector<std::tuple<bool, uint8_t, DeviceState>> states{
      {true, 0, DeviceState::On},          {true, 1, DeviceState::On},        {true, 2, DeviceState::Connecting},
      {true, 3, DeviceState::Disconnected}, {true, 4, DeviceState::Receiving}, {true, 5, DeviceState::Paused},
      {true, 6, DeviceState::On},          {true, 255, DeviceState::On},      {false, 4, DeviceState::RemotePaused},
      {false, 0, DeviceState::RemotePaused}};
  for (auto [video, receive, want] : states)
    EXPECT_EQ(device_state(video, receive), want) << video << " " << int(receive);

  // layer_count is 1 with no label, no substream count or a count of 0; otherwise it is the count,
  // so 3 gives 3.
  const std::vector<std::pair<std::optional<Label>, uint32_t>> layers{
      {std::nullopt, 1}, {Label{"n", "c", DeviceType::Ios, std::nullopt}, 1},
      {Label{"n", "c", DeviceType::Ios, 0}, 1}, {Label{"n", "c", DeviceType::Ios, 3}, 3}};
  for (const auto& [label, want] : layers) EXPECT_EQ(layer_count(label), want);
}

TEST(ConferenceMembers, UsersDescribeEachParticipant) {
  ConferenceMembers m(UserId{"me"});
  // full's camera has Mute{true} first and a label with 3 substreams. Its screen label is
  // unreadable, so the screen counts 1 layer and the user's name and device still come from the
  // client's label.
  reset_members(m, {client("bare"), client("full")},
                {publisher("full", "cam", PublisherType::Normal, label_text("cam label", 3),
                           {Mute{true}, Mute{}}),
                 publisher("full", "mic", PublisherType::Audio, "", {Mute{}, Mute{false}}),
                 // An unreadable label: layer count 1, the name still the client's.
                 publisher("full", "scr", PublisherType::Screen, "{broken", {Mute{false}, Mute{false}})});
  // Receive state 4 maps to Receiving. The camera still shows RemotePaused below because of its
  // Mute{true}.
  m.camera_publisher("cam")->receive_state = 4;
  m.screen_publisher("scr")->receive_state = 4;
  m.participant(UserId{"full"}).value()->update_screen_share_param(
      ScreenShareParam{PublisherId{"scr"}, Rectangle{1, 2, 3, 4}});

  // A participant with no publications has both states Off, layer counts 1 and no rectangle.
  EXPECT_EQ(user_of(m, "bare"), (ConferenceUser{"bare", "name of bare", DeviceType::Macos, DeviceState::Off,
                                                1, false, DeviceState::Off, 1, false, std::nullopt}));
  EXPECT_EQ(user_of(m, "full"),
            (ConferenceUser{"full", "name of full", DeviceType::Macos, DeviceState::RemotePaused, 3, true,
                            DeviceState::Receiving, 1, true, Rectangle{1, 2, 3, 4}}));
  // An unreadable client label gives an empty name and device Unknown.
  reset_members(m, {client("x", "HOST", "nope")}, {});
  EXPECT_EQ(user_of(m, "x"), (ConferenceUser{"x", "", DeviceType::Unknown, DeviceState::Off, 1, false, DeviceState::Off,
                                             1, false, std::nullopt}));
}

TEST(ConferenceMembers, ScreenShareParameterAndScreenPublication) {
  // Builds a screen publication for user "u" with an optional rectangle of its own.
  auto screen = [](std::string sid, std::optional<Rectangle> own = std::nullopt) {
    auto p = std::get<ScreenPublisher>(
        PeerPublisher::from_publisher(publisher("u", std::move(sid), PublisherType::Screen)).kind);
    p.rect = own;
    return p;
  };
  const Rectangle r{10, 20, 300, 400};
  ConferenceMembers m(UserId{"me"});
  // Without a parameter the publication has no rectangle.
  EXPECT_EQ(m.set_screen_publisher(screen("s1", Rectangle{9, 9, 9, 9})).rect, std::nullopt);

  auto& p = *m.participant(UserId{"u"}).value();
  p.update_screen_share_param(ScreenShareParam{PublisherId{"s2"}, r});
  // The parameter names s2 while the stored screen is s1, so the rectangle stays empty.
  EXPECT_EQ(p.screen->rect, std::nullopt) << "the parameter names another session";
  // A parameter that arrived first gives the publication of its session its rectangle.
  EXPECT_EQ(m.set_screen_publisher(screen("s2")).rect, r);
  // One naming another session: the publication keeps its own.
  p.update_screen_share_param(ScreenShareParam{PublisherId{"other"}, r});
  EXPECT_EQ(m.set_screen_publisher(screen("s3", Rectangle{5, 5, 5, 5})).rect, (Rectangle{5, 5, 5, 5}));

  // The parameter names the current screen s3, so its rectangle becomes r.
  p.update_screen_share_param(ScreenShareParam{PublisherId{"s3"}, r});
  EXPECT_EQ(p.screen->rect, r);
  p.screen->rect = Rectangle{7, 7, 7, 7};
  // An update equal to the stored parameter is skipped, even though the rectangle was edited in
  // between.
  p.update_screen_share_param(ScreenShareParam{PublisherId{"s3"}, r});
  EXPECT_EQ(p.screen->rect, (Rectangle{7, 7, 7, 7})) << "an equal parameter changes nothing";
  p.update_screen_share_param(ScreenShareParam{PublisherId{"s3"}, Rectangle{10, 20, 300, 401}});
  EXPECT_EQ(p.screen->rect, (Rectangle{10, 20, 300, 401})) << "only the height differed";
  // A parameter without a rectangle clears it; a missing parameter clears both the parameter and
  // the rectangle.
  p.update_screen_share_param(ScreenShareParam{PublisherId{"s3"}, std::nullopt});
  EXPECT_EQ(p.screen->rect, std::nullopt);
  p.update_screen_share_param(std::nullopt);
  EXPECT_FALSE(p.screen_share_param);
  EXPECT_EQ(p.screen->rect, std::nullopt);

  // Taking the publication the parameter names drops the parameter too.
  p.update_screen_share_param(ScreenShareParam{PublisherId{"s3"}, r});
  // Taking s3, the session the parameter names, also drops the parameter.
  ASSERT_TRUE(m.take_screen_publisher("s3"));
  EXPECT_FALSE(p.screen_share_param);
  m.set_screen_publisher(screen("s4"));
  p.update_screen_share_param(ScreenShareParam{PublisherId{"s5"}, r});
  ASSERT_TRUE(m.take_screen_publisher("s4"));
  EXPECT_TRUE(p.screen_share_param) << "it named another session";
}

// A second publication of the same kind replaces the first, so the old sessions are unreachable
// both by lookup and by take.
TEST(ConferenceMembers, ALookupOfAnOldSessionLeavesTheLivePublicationAlone) {
  ConferenceMembers m(UserId{"me"});
  reset_members(m, {client("u")},
                {publisher("u", "cam1", PublisherType::Normal), publisher("u", "mic1", PublisherType::Audio),
                 publisher("u", "scr1", PublisherType::Screen),
                 // Published again: the second publication replaces the first.
                 publisher("u", "cam2", PublisherType::Normal), publisher("u", "mic2", PublisherType::Audio),
                 publisher("u", "scr2", PublisherType::Screen)});
  EXPECT_EQ(m.camera_publisher("cam1"), nullptr);
  EXPECT_EQ(m.audio_publisher("mic1"), nullptr);
  EXPECT_EQ(m.screen_publisher("scr1"), nullptr);
  EXPECT_FALSE(m.take_camera_publisher("cam1"));
  EXPECT_FALSE(m.take_audio_publisher("mic1"));
  EXPECT_FALSE(m.take_screen_publisher("scr1"));
  EXPECT_EQ(m.camera_publisher("cam2")->session_id.value, "cam2");
  EXPECT_EQ(m.audio_publisher("mic2")->session_id.value, "mic2");
  EXPECT_EQ(m.screen_publisher("scr2")->session_id.value, "scr2");

  // Re-storing the same session keeps it reachable.
  m.set_camera_publisher(*m.camera_publisher("cam2"));
  EXPECT_NE(m.camera_publisher("cam2"), nullptr);
  // A take returns the publication and empties the participant's camera slot, so a second take of
  // the same session fails.
  auto taken = m.take_camera_publisher("cam2");
  ASSERT_TRUE(taken);
  EXPECT_EQ(taken->session_id.value, "cam2");
  EXPECT_FALSE(m.participant(UserId{"u"}).value()->camera);
  EXPECT_FALSE(m.take_camera_publisher("cam2")) << "taken once";
  EXPECT_FALSE(m.take_audio_publisher("unknown"));
  EXPECT_NE(m.audio_publisher("mic2"), nullptr) << "a miss changes nothing";
}

TEST(ConferenceMembers, AReplacedOrRemovedParticipantIsUnreachableThroughItsSessions) {
  ConferenceMembers m(UserId{"me"});
  reset_members(m, {client("u")},
                {publisher("u", "cam", PublisherType::Normal), publisher("u", "mic", PublisherType::Audio),
                 publisher("u", "scr", PublisherType::Screen)});
  auto fresh = Participant::from_client(client("u", "HOST", label_text("again")));
  fresh.audio = std::get<AudioPublisher>(
      PeerPublisher::from_publisher(publisher("u", "mic-new", PublisherType::Audio)).kind);
  // Adding a participant with an existing id replaces the whole record. The old sessions become
  // unreachable and the new record's publishers are entered.
  m.add_participant(std::move(fresh));
  EXPECT_EQ(m.camera_publisher("cam"), nullptr);
  EXPECT_EQ(m.audio_publisher("mic"), nullptr);
  EXPECT_EQ(m.screen_publisher("scr"), nullptr);
  EXPECT_FALSE(m.take_camera_publisher("cam"));
  EXPECT_NE(m.audio_publisher("mic-new"), nullptr) << "its own publishers are entered";
  EXPECT_EQ(user_of(m, "u").name, "again");

  // remove_participant returns the removed record, and its sessions become unreachable. A second
  // remove returns nothing, and the lookup's error reads "Cannot find user u".
  auto removed = m.remove_participant(UserId{"u"});
  ASSERT_TRUE(removed);
  EXPECT_EQ(removed->audio->session_id.value, "mic-new");
  EXPECT_EQ(m.audio_publisher("mic-new"), nullptr);
  EXPECT_FALSE(m.remove_participant(UserId{"u"}));
  auto missing = m.participant(UserId{"u"});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().display(), "Cannot find user u");
}

}  // namespace
}  // namespace orvo_client
