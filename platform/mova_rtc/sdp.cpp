// Remote descriptions as a conference server writes them, for tests that play
// the server's side of an exchange with the model.
#include <fmt/format.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/mova_rtc/peer_connection.h"

namespace mova {
namespace {

constexpr const char* kServerFingerprint =
    "9C:3E:71:A2:05:D8:4B:16:E0:5F:C7:28:93:BA:6D:41:0E:F5:82:37:CA:1B:64:D9:70:AE:13:58:2C:"
    "E6:9F:04";

// Writes the session part: the origin line carries the given session id, and the BUNDLE group
// lists every mid with a space before each, so an empty list gives a bare a=group:BUNDLE line.
std::string session_header(const std::vector<std::string>& mids, uint64_t session_id) {
  std::string bundle;
  for (const auto& mid : mids) bundle += " " + mid;
  return fmt::format(
      "v=0\r\no=- {} 2 IN IP4 127.0.0.1\r\ns=-\r\nt=0 0\r\na=group:BUNDLE{}\r\n"
      "a=msid-semantic: WMS\r\n",
      session_id, bundle);
}

// One server media section, using payload 111 for audio and 96 for video; the ICE username
// fragment is srv plus the mid, or srv0 when the mid is empty.
std::string server_media(const std::string& kind, const std::string& mid,
                         const std::string& direction, const std::string& setup) {
  const bool audio = kind == "audio";
  return fmt::format(
      "m={} 9 UDP/TLS/RTP/SAVPF {}\r\nc=IN IP4 0.0.0.0\r\na=rtcp:9 IN IP4 0.0.0.0\r\n"
      "a=ice-ufrag:srv{}\r\na=ice-pwd:srvpassword0123456789abc\r\na=ice-options:trickle\r\n"
      "a=fingerprint:sha-256 {}\r\na=setup:{}\r\na=mid:{}\r\na={}\r\na=rtcp-mux\r\n{}",
      kind, audio ? 111 : 96, mid.empty() ? "0" : mid, kServerFingerprint, setup, mid, direction,
      audio ? "a=rtpmap:111 opus/48000/2\r\na=fmtp:111 minptime=10;useinbandfec=1\r\n"
            : "a=rtpmap:96 VP8/90000\r\na=rtcp-fb:96 nack\r\na=rtcp-fb:96 nack pli\r\n");
}

// The direction that answers one offered by the far side: what the offerer receives, this side
// sends, and what it sends or may send, this side only receives.
std::string answer_direction(const std::string& offered) {
  if (offered == "recvonly") return "sendonly";
  if (offered == "inactive") return "inactive";
  return "recvonly";  // sendonly, sendrecv, or no direction (sendrecv by default)
}

constexpr const char* kLocalFingerprint =
    "4A:1F:0C:9E:52:7B:33:D0:6E:A8:91:5C:2F:B4:70:0D:E3:18:6A:C5:99:42:7F:0B:31:D6:58:E2:A0:"
    "4C:17:8B";

// One local media section carrying the connection's ICE credentials; video uses VP9 on payload 98
// when svc is set and VP8 on 96 otherwise. An offer sets setup to actpass, an answer to active.
std::string local_media(const Pc& pc, const MediaLine& line, bool offer) {
  const bool audio = line.kind == "audio";
  std::string codec = audio ? "111" : pc.svc ? "98" : "96";
  std::string sdp = fmt::format(
      "m={} 9 UDP/TLS/RTP/SAVPF {}\r\nc=IN IP4 0.0.0.0\r\na=rtcp:9 IN IP4 0.0.0.0\r\n"
      "a=ice-ufrag:{}\r\na=ice-pwd:{}\r\na=ice-options:trickle\r\n"
      "a=fingerprint:sha-256 {}\r\na=setup:{}\r\na=mid:{}\r\na={}\r\na=rtcp-mux\r\n",
      line.kind, codec, pc.ufrag, pc.pwd, kLocalFingerprint, offer ? "actpass" : "active", line.mid,
      line.direction);
  if (audio) {
    sdp += "a=rtpmap:111 opus/48000/2\r\na=fmtp:111 minptime=10;useinbandfec=1\r\n";
  } else {
    sdp += fmt::format("a=rtpmap:{} {}/90000\r\na=rtcp-fb:{} nack\r\na=rtcp-fb:{} nack pli\r\n",
                       codec, pc.svc ? "VP9" : "VP8", codec, codec);
  }
  // Simulcast: one rid per substream of the sending video line.
  if (!audio && offer && pc.publication && pc.encodings.size() > 1) {
    std::string rids;
    for (const auto& e : pc.encodings) {
      sdp += fmt::format("a=rid:{} send\r\n", e.rid);
      rids += (rids.empty() ? "" : ";") + e.rid;
    }
    sdp += fmt::format("a=simulcast:send {}\r\n", rids);
  }
  return sdp;
}

}  // namespace

// An offer lists the connection's own lines, all sendonly for a publication and recvonly
// otherwise; an answer mirrors the lines of the stored remote description in order, turning each
// direction with answer_direction. The session id is offset by pc_id, so each connection's
// descriptions differ.
std::string make_sdp(const Pc& pc, bool offer) {
  std::vector<MediaLine> lines;
  if (offer) {
    for (const auto& l : pc.lines)
      lines.push_back({l.kind, l.mid, pc.publication ? "sendonly" : "recvonly"});
  } else {
    for (const auto& l : media_lines(pc.remote_sdp))
      lines.push_back({l.kind, l.mid, answer_direction(l.direction)});
  }
  std::vector<std::string> mids;
  for (const auto& l : lines) mids.push_back(l.mid);
  std::string sdp = session_header(mids, 4611686018427387904ull + pc.pc_id);
  for (const auto& l : lines) sdp += local_media(pc, l, offer);
  return sdp;
}

// Reads lines ending in either CRLF or a bare LF. Each m= line opens a media line whose kind is
// the text up to the first space, with direction sendrecv until an attribute says otherwise; a=mid
// and direction attributes apply to the latest m-line, and any before the first m-line are
// ignored.
std::vector<MediaLine> media_lines(const std::string& sdp) {
  std::vector<MediaLine> lines;
  size_t pos = 0;
  while (pos < sdp.size()) {
    size_t end = sdp.find('\n', pos);
    if (end == std::string::npos) end = sdp.size();
    std::string line = sdp.substr(pos, end - pos);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    pos = end + 1;
    if (line.rfind("m=", 0) == 0) {
      lines.push_back({line.substr(2, line.find(' ') - 2), "", "sendrecv"});
    } else if (!lines.empty() && line.rfind("a=mid:", 0) == 0) {
      lines.back().mid = line.substr(6);
    } else if (!lines.empty() && (line == "a=sendonly" || line == "a=recvonly" ||
                                  line == "a=sendrecv" || line == "a=inactive")) {
      lines.back().direction = line.substr(2);
    }
  }
  return lines;
}

// A null pointer reads as not a description.
bool is_sdp(const char* text) { return text && std::strncmp(text, "v=0", 3) == 0; }

}  // namespace mova

using namespace mova;

extern "C" {

// Builds a server offer with audio before video, mids numbered from 0 in that order, both
// sendonly; with neither flag it is the session part alone. The text comes from strdup and is
// given back through mova_test_free_text.
char* mova_test_make_remote_offer(int with_audio, int with_video) {
  std::vector<std::string> kinds;
  if (with_audio) kinds.push_back("audio");
  if (with_video) kinds.push_back("video");
  std::vector<std::string> mids;
  for (size_t i = 0; i < kinds.size(); ++i) mids.push_back(std::to_string(i));
  std::string sdp = session_header(mids, 7205759403792793600ull);
  for (size_t i = 0; i < kinds.size(); ++i)
    sdp += server_media(kinds[i], mids[i], "sendonly", "actpass");
  return strdup(sdp.c_str());
}

// Answers an offer line for line, with the server in the passive setup role; returns null when the
// text does not start with v=0.
char* mova_test_make_remote_answer(const char* offer) {
  if (!is_sdp(offer)) return nullptr;
  auto lines = media_lines(offer);
  std::vector<std::string> mids;
  for (const auto& l : lines) mids.push_back(l.mid);
  std::string sdp = session_header(mids, 7205759403792793601ull);
  for (const auto& l : lines)
    sdp += server_media(l.kind, l.mid, answer_direction(l.direction), "passive");
  return strdup(sdp.c_str());
}

void mova_test_free_text(char* text) { std::free(text); }

}  // extern "C"
