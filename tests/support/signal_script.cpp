/*
 * Runs one line of the text control language that drives a SignalServer from outside the test
 * process. The first word picks the command and the rest are whitespace-separated arguments,
 * checked for count and parsed as numbers where needed. Each line is applied at once and answered
 * with "ok", a result line such as "frame …", "timeout" or a count, or a line starting with
 * "error".
 */
#include "tests/support/signal_script.h"

#include <charconv>
#include <optional>
#include <sstream>
#include <vector>

namespace pelora::tests {
namespace {

template <class N>
std::optional<N> number(const std::string& text) {
  N value{};
  const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The whole text must be a number: "12x" and "" are rejected, as is "-1" for an unsigned type.
  if (ec != std::errc{} || ptr != text.data() + text.size()) return std::nullopt;
  return value;
}

std::vector<std::string> split_list(const std::string& text) {
  std::vector<std::string> out;
  // A lone "-" stands for an empty list, since an empty argument cannot be written between spaces.
  if (text == "-") return out;
  std::istringstream in(text);
  for (std::string item; std::getline(in, item, ',');) {
    // Empty items are dropped, so "VP8,,H264" gives two codecs.
    if (!item.empty()) out.push_back(item);
  }
  return out;
}

std::optional<Answer> answer_named(const std::string& name) {
  static const std::pair<const char*, Answer> kNames[] = {
      {"normal", Answer::Normal},         {"success", Answer::Success},
      {"error", Answer::Error},           {"wrong-kind", Answer::WrongKind},
      {"disconnected", Answer::Disconnected}, {"silence", Answer::Silence},
      {"drop", Answer::Drop}};
  for (const auto& [text, answer] : kNames) {
    if (name == text) return answer;
  }
  return std::nullopt;
}

}  // namespace

std::string run_script_line(SignalServer& server, std::string_view line) {
  std::istringstream in{std::string(line)};
  std::string command;
  in >> command;
  std::vector<std::string> args;
  for (std::string word; in >> word;) args.push_back(word);
  const auto arg = [&](std::size_t i) { return i < args.size() ? args[i] : std::string(); };

  // Form: reply KIND ANSWER [CODE [TIMES]]; the reason stays the default "scripted".
  if (command == "reply" && args.size() >= 2) {
    auto answer = answer_named(args[1]);
    if (!answer) return "error unknown answer " + args[1];
    Reply reply{*answer};
    if (args.size() > 2) {
      auto code = number<std::uint32_t>(args[2]);
      if (!code) return "error bad code";
      reply.code = *code;
    }
    std::size_t times = kAlways;
    if (args.size() > 3) {
      auto n = number<std::size_t>(args[3]);
      if (!n) return "error bad count";
      times = *n;
    }
    server.set_reply(args[0], reply, times);
    return "ok";
  }
  if (command == "publisher" && args.size() >= 2) {
    // Arguments are session id then user id, in Publication's member order.
    Publication p{args[0], args[1]};
    if (args.size() > 2) p.publisher_type = args[2];
    server.add_publisher(std::move(p));
    return "ok";
  }
  if (command == "client" && (args.size() == 1 || args.size() == 2)) {
    Participant c{args[0]};
    if (args.size() == 2) c.role = args[1];
    server.add_client(std::move(c));
    return "ok";
  }
  if (command == "talker" && args.size() == 3) {
    Talker t{args[0], args[1]};
    std::istringstream level(args[2]);
    if (!(level >> t.audio_level)) return "error bad level";
    server.add_talker(std::move(t));
    return "ok";
  }
  if (command == "rule" && args.size() == 2) {
    server.set_rule({split_list(args[0]), split_list(args[1])});
    return "ok";
  }
  if (command == "recovered" && args.size() <= 1) {
    // With no argument, RECOVER is scripted to list no sessions at all, not returned to the
    // default listing.
    server.set_recovered_sessions(split_list(arg(0).empty() ? "-" : arg(0)));
    return "ok";
  }
  if (command == "refuse-upgrades" && args.size() == 2) {
    auto n = number<std::size_t>(args[0]);
    auto status = number<int>(args[1]);
    if (!n || !status) return "error bad number";
    server.refuse_upgrade(*status, {}, *n);
    return "ok";
  }
  if (command == "ping-interval" && args.size() == 1) {
    auto ms = number<long>(args[0]);
    if (!ms) return "error bad number";
    server.set_ping_interval(std::chrono::milliseconds(*ms));
    return "ok";
  }
  if (command == "push" && !args.empty()) {
    auto connection = number<std::size_t>(args[0]);
    // The JSON is taken from the raw line at its first '{', or at the first '[' if there is none,
    // so it may contain spaces; words after the connection number are otherwise ignored.
    const auto json_at = line.find('{') != std::string_view::npos ? line.find('{') : line.find('[');
    if (!connection || json_at == std::string_view::npos) return "error bad push";
    server.push(*connection, std::string(line.substr(json_at)));
    return "ok";
  }
  if (command == "wait" && !args.empty()) {
    // Without a second argument the count defaults to 0.
    auto n = number<std::size_t>(args.size() > 1 ? args[1] : "0");
    if (!n) return "error bad number";
    auto frame = server.wait_request(args[0], *n);
    return frame ? "frame " + *frame : "timeout";
  }
  if (command == "frames" && args.empty()) return "frames " + std::to_string(server.frames().size());
  if (command == "connections" && args.empty())
    return "connections " + std::to_string(server.connections());
  return "error unknown command: " + std::string(line);
}

}  // namespace pelora::tests
