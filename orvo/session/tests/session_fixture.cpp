/*
 * SetUp gives each test its own directory named after the process and the test, and trusts a fresh
 * test CA stored there. It then starts a wss signalling server with a certificate from that CA and
 * empties the log capture. The helpers join through the fixture's runtime and drain the capture
 * into logs_, which only grows during a test, so log indices stay valid. TearDown clears
 * SSL_CERT_FILE and deletes the directory.
 */
#include "orvo/session/tests/session_fixture.h"

#include <stdexcept>

namespace orvo::testing {

void SessionTest::SetUp() {
  dir_ = std::filesystem::temp_directory_path() /
         ("orvo_session_" + std::to_string(::getpid()) + "_" +
          ::testing::UnitTest::GetInstance()->current_test_info()->name());
  std::filesystem::create_directories(dir_);
  ca_.trust_in_process(dir_ / "ca.pem");
  server_ = std::make_unique<SignalServer>(ca_.issue({}));
  // Lines left over from earlier tests are discarded here, so log indices start at zero for each
  // test.
  mlog::testing::CaptureLog::get().take();
}

void SessionTest::TearDown() {
  ::unsetenv("SSL_CERT_FILE");
  std::filesystem::remove_all(dir_);
}

runner::Timings SessionTest::timings() {
  return {.reply_timeout = 10s, .silence_timeout = 10s, .connect_timeout = 10s,
          .close_timeout = 2s};
}

JoinResult SessionTest::join(runner::Timings t) {
  auto joined = rt_.run([&] {
    return OrvoClient::join("Ann", "u1", kUserToken, kRoomToken, SignalEnv::custom(server_->url()), t);
  });
  // Without a client the test cannot go on: the exception ends it as a failure.
  if (!joined) throw std::runtime_error("the join failed: " + joined.error().display());
  return std::move(*joined);
}

const std::vector<std::string>& SessionTest::logs() {
  // take() empties the capture, so each call appends what is new to logs_ to keep the test's whole
  // log.
  for (auto& l : mlog::testing::CaptureLog::get().take()) logs_.push_back(std::move(l));
  return logs_;
}

std::size_t SessionTest::count_logs(const std::string& line) {
  const auto& all = logs();
  // The match is exact equality, not a substring search as in find_log.
  return std::count(all.begin(), all.end(), line);
}

bool SessionTest::wait_log(const std::string& line, std::chrono::milliseconds timeout) {
  auto until = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < until) {
    if (count_logs(line) > 0) return true;
    std::this_thread::sleep_for(5ms);
  }
  return false;
}

void SessionTest::lose_connection(std::size_t ended_before) {
  server_->reset();
  auto until = std::chrono::steady_clock::now() + 5s;
  // The loop stops once more than ended_before services have quit, or after 5 s; on timeout it
  // returns without reporting anything.
  while (count_logs("INFO orvo::orvo_service orvo receiver run quited") <= ended_before &&
         std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(5ms);
}

long SessionTest::find_log(const std::string& part) {
  const auto& all = logs();
  for (std::size_t i = 0; i < all.size(); ++i)
    if (all[i].find(part) != std::string::npos) return static_cast<long>(i);
  return -1;
}

}  // namespace orvo::testing
