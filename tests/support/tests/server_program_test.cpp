// The server program over its pipes: its port line, its script, and a
// client joining it.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "tests/support/tests/signal_fixture.h"

extern char** environ;

namespace pelora::tests::testing {
namespace {

// The program with its standard input and output on pipes.
class ServerProgram {
 public:
  explicit ServerProgram(std::vector<std::string> args) {
    int to_child[2];
    int from_child[2];
    if (::pipe2(to_child, O_CLOEXEC) != 0 || ::pipe2(from_child, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, to_child[0], 0);
    posix_spawn_file_actions_adddup2(&actions, from_child[1], 1);
    std::string program = PELORA_SIGNAL_SERVER;
    std::vector<char*> argv{program.data()};
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (::posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), environ) != 0)
      pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(to_child[0]);
    ::close(from_child[1]);
    in_ = to_child[1];
    out_ = from_child[0];
  }
  ~ServerProgram() {
    finish();
    ::close(out_);
  }

  // Its next output line; empty at its end.
  std::string line() {
    for (;;) {
      if (auto nl = pending_.find('\n'); nl != std::string::npos) {
        std::string l = pending_.substr(0, nl);
        pending_.erase(0, nl + 1);
        return l;
      }
      char buf[4096];
      const ssize_t n = ::read(out_, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return {};
      pending_.append(buf, static_cast<std::size_t>(n));
    }
  }
  // One command and its answer.
  std::string command(const std::string& text) {
    const std::string data = text + "\n";
    if (::write(in_, data.data(), data.size()) != static_cast<ssize_t>(data.size())) return {};
    return line();
  }
  // Ends its input; its exit status.
  int finish() {
    if (in_ >= 0) ::close(in_);
    in_ = -1;
    if (pid_ <= 0) return -1;
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

 private:
  pid_t pid_ = -1;
  int in_ = -1;
  int out_ = -1;
  std::string pending_;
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
