// The server program over its pipes: its port line, its script, and a
// client joining it.
#include "tests/support/child_process.h"
#include "tests/support/tests/signal_fixture.h"

namespace pelora::tests::testing {
namespace {

// The program with its standard input and output on pipes.
class ServerProgram {
 public:
  explicit ServerProgram(std::vector<std::string> args)
      : process_(PELORA_SIGNAL_SERVER, std::move(args)) {}

  // Its next output line; empty at its end.
  std::string line() { return process_.read_line().value_or(""); }
  // One command and its answer.
  std::string command(const std::string& text) {
    if (!process_.write_line(text)) return {};
    return line();
  }
  // Ends its input; its exit status.
  int finish() { return process_.finish(); }

 private:
  ChildProcess process_;
};

TEST_F(SignalTest, TheProgramTakesItsScriptOverAPipe) {
  const auto ca_file = dir_ / "program-ca.pem";
  ServerProgram program({"--ca", ca_file.string()});
  const std::string first = program.line();
  ASSERT_TRUE(first.starts_with("port ")) << first;
  // Its own CA, not the fixture's.
  ::setenv("SSL_CERT_FILE", ca_file.c_str(), 1);
  const std::string url = "wss://127.0.0.1:" + first.substr(5) + "/signal";

  EXPECT_EQ(program.command("refuse-upgrades 1 503"), "ok");
  EXPECT_FALSE(try_join("u1", url));
  EXPECT_EQ(program.command("publisher cam-7 bob normal"), "ok");
  EXPECT_EQ(program.command("reply PUBLISH error 4007 1"), "ok");
  auto joined = try_join("u1", url);
  ASSERT_TRUE(joined) << joined.error().display();
  ASSERT_EQ(joined->joined.publishers.size(), 1u);
  EXPECT_EQ(joined->joined.publishers[0].session_id.value, "cam-7");

  auto refused = request(joined->client, data::req::Publish{data::PublisherType::Normal, {}, {}, "{}"});
  ASSERT_FALSE(refused);
  ASSERT_TRUE(refused.error().server_error());
  EXPECT_EQ(refused.error().server_error()->code(), 4007u);
  const std::string frame = program.command("wait PUBLISH");
  EXPECT_TRUE(frame.starts_with("frame {\"event\":\"PUBLISH\"")) << frame;
  EXPECT_EQ(program.command("connections"), "connections 1");

  EXPECT_EQ(program.command("push 0 {\"event\":\"KICKED\"}"), "ok");
  EXPECT_EQ(next_event(joined->stream).tag(), "KICKED");
  EXPECT_TRUE(program.command("reply PUBLISH sometimes").starts_with("error "));
  EXPECT_TRUE(program.command("nonsense").starts_with("error "));
  EXPECT_EQ(program.finish(), 0);
}

}  // namespace
}  // namespace pelora::tests::testing
