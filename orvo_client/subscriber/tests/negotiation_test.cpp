// A negotiation-needed event that the connection no longer needs (a later
// exchange already covered it): nothing goes to the server, nothing is
// restarted, nothing is marked pending.
#include "orvo_client/subscriber/tests/media_subscriber_fixture.h"

namespace orvo_client::testing {
namespace {

TEST_F(MediaTest, AStaleNegotiationNeededEventSendsNothingAndMarksNothingPending) {
  struct Case {
    const char* name;
    MediaTarget target;
  } cases[] = {{"mixed audio", MediaTarget::audio()},
               {"screen", MediaTarget::screen("carol", "scr-1")},
               {"camera", MediaTarget::normal("bob", "cam-7", SpatialLayer::Mid)}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    journal_ = std::make_shared<Journal>();  // this case's owner's alone
    auto owner = make_owner(c.target);
    ASSERT_TRUE(start(owner));
    const auto pc = view(owner).pc_id.value();
    (void)wire(2);
    (void)calls();
    mova_test_script_pc(static_cast<std::uint32_t>(pc), "negotiation_needed", 0, 1);
    mova_test_emit_negotiation_needed(static_cast<std::uint32_t>(pc), 9);
    ASSERT_TRUE(journal_->wait_for("negotiation ok"));
    EXPECT_EQ(names(calls()), std::vector<std::string>{"negotiation_needed"}) << "asked, nothing restarted";
    EXPECT_TRUE(wire().empty());
    const auto v = view(owner);
    EXPECT_FALSE(v.negotiation_pending);
    EXPECT_EQ(v.pc_id, pc);
  }
}

}  // namespace
}  // namespace orvo_client::testing
