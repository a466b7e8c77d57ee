// Statistics reports of the connection model, on the test clock: the seven
// kinds the readers use, with the kinds they skip among them. Counters grow
// by each stream's rate with the connection's age.
#include <fmt/format.h>

#include "platform/mova_rtc/peer_connection.h"

namespace mova {
namespace {

// Base of every report timestamp, in microseconds: the test clock's milliseconds are added scaled
// by 1000, so two reports taken 5 ms apart differ by 5000.
constexpr uint64_t kEpochUs = 1700000000000000ull;

// One statistics object, members in the order added.
class Entry {
 public:
  // Starts the object with its type member, so every entry has type first.
  explicit Entry(const char* type) { add("type", std::string(type)); }
  Entry& add(const char* name, const std::string& v) { return raw(name, quote(v)); }
  Entry& add(const char* name, const char* v) { return add(name, std::string(v)); }
  Entry& add(const char* name, bool v) { return raw(name, v ? "true" : "false"); }
  // Doubles always get six decimals, e.g. 0.025 prints as 0.025000.
  Entry& add(const char* name, double v) { return raw(name, fmt::format("{:.6f}", v)); }
  // Integers of any width print in decimal; a bool takes the non-template overload above and
  // prints true or false.
  template <class T>
    requires std::is_integral_v<T>
  Entry& add(const char* name, T v) {
    return raw(name, std::to_string(v));
  }
  // Adds the member only when present is true, so optional members are left out of the object
  // rather than shown as null or zero.
  template <class T>
  Entry& maybe(bool present, const char* name, T v) {
    return present ? add(name, v) : *this;
  }
  // Appends one member whose value is already JSON text; a comma goes in only once something
  // follows the opening brace, and since the constructor always adds type, every later member gets
  // one.
  Entry& raw(const char* name, const std::string& json) {
    text_ += fmt::format("{}\"{}\":{}", text_.size() > 1 ? "," : "", name, json);
    return *this;
  }
  std::string done() const { return text_ + "}"; }

 private:
  // Puts a backslash before each quote and backslash.
  static std::string quote(const std::string& s) {
    std::string out = "\"";
    for (char c : s) {
      if (c == '"' || c == '\\') out += '\\';
      out += c;
    }
    return out + "\"";
  }
  std::string text_ = "{";
};

// Maps the ICE state number to its name by index 0 to 6; any larger value reads as new.
const char* ice_transport_state(uint32_t ice) {
  static const char* names[] = {"new", "checking", "connected", "completed",
                                "failed", "disconnected", "closed"};
  return ice < 7 ? names[ice] : "new";
}

struct Stream {
  uint64_t bytes = 0, packets = 0, lost = 0;
};

// Built once per make_stats call. The members below are initialized in declaration order, so
// settings, now, age, ts and seconds are all fixed from one clock reading before any entry is
// written, and every entry of one report shares that timestamp. age is zero when the clock is not
// yet past created_ms.
struct Report {
  explicit Report(const Pc& p) : pc(p) {}
  const Pc& pc;
  PcSettings settings = settings_of(pc.pc_id);
  uint64_t now = clock_ms();
  uint64_t age = now > pc.created_ms ? now - pc.created_ms : 0;
  uint64_t ts = kEpochUs + now * 1000;
  double seconds = static_cast<double>(age) / 1000.0;
  bool optional = settings.optional_stats;
  std::vector<std::string> entries;
  uint64_t sent_bytes = 0, sent_packets = 0, received_bytes = 0, received_packets = 0;

  // Counters grow linearly with age from per-second rates; a zero rate in the settings falls back
  // to 4000 bytes and 50 packets per second for audio, 125000 and 125 for video. E.g. video at age
  // 2000 ms gives 250000 bytes and 250 packets, and with loss 0.02, 5 lost. Every stream of the
  // same kind gets the same numbers.
  Stream stream(bool audio) const {
    uint64_t bps = settings.bytes_per_second ? settings.bytes_per_second : audio ? 4000 : 125000;
    uint64_t pps = settings.packets_per_second ? settings.packets_per_second : audio ? 50 : 125;
    Stream s{bps * age / 1000, pps * age / 1000, 0};
    s.lost = static_cast<uint64_t>(static_cast<double>(s.packets) * settings.loss);
    return s;
  }
  uint32_t ssrc(size_t line, size_t encoding) const {
    return 1000 * pc.pc_id + static_cast<uint32_t>(line * 10 + encoding);
  }

  // The far end's view of one outbound stream, linked back by localId; it counts as received the
  // packets sent minus those lost.
  void remote_inbound(const std::string& id, const std::string& local_id, const char* kind,
                      uint32_t ssrc, const Stream& s) {
    entries.push_back(Entry("remote-inbound-rtp")
                          .add("timestamp", ts).add("ssrc", ssrc).add("id", id).add("kind", kind)
                          .add("transportId", "T01").add("codecId", std::string(kind) == "audio" ? "C111" : "C96")
                          .maybe(optional, "packetsReceived", static_cast<uint32_t>(s.packets - s.lost))
                          .add("packetsLost", s.lost).add("jitter", 0.002).add("localId", local_id)
                          .add("roundTripTime", 0.025).add("totalRoundTripTime", 0.025 * (seconds + 1))
                          .add("fractionLost", settings.loss)
                          .add("roundTripTimeMeasurements", age / 1000 + 1)
                          .done());
  }

  void send_audio(const MediaLine& line, size_t index) {
    const Stream s = stream(true);
    const std::string mid = line.mid;
    entries.push_back(Entry("media-source").add("kind", "audio").add("timestamp", ts)
                          .add("id", "MSA" + mid).add("trackIdentifier", "microphone")
                          .add("audioLevel", 0.1)
                          .maybe(optional, "echoReturnLoss", -30)
                          .maybe(optional, "echoReturnLossEnhancement", 12.5)
                          .add("totalAudioEnergy", 0.001 * seconds)
                          .add("totalSamplesDuration", seconds).done());
    entries.push_back(Entry("outbound-rtp").add("kind", "audio").add("id", "OA" + mid)
                          .add("timestamp", ts).add("ssrc", ssrc(index, 0)).add("transportId", "T01")
                          .add("codecId", "C111").add("packetsSent", s.packets).add("bytesSent", s.bytes)
                          .add("mid", mid).add("mediaSourceId", "MSA" + mid).add("remoteId", "RIA" + mid)
                          .add("headerBytesSent", s.packets * 12).add("retransmittedPacketsSent", 0)
                          .add("retransmittedBytesSent", 0).add("targetBitrate", 32000.0)
                          .add("totalPacketSendDelay", 0.0001 * static_cast<double>(s.packets))
                          .add("nackCount", 0).add("audioLevel", 0.1).add("active", true).done());
    // The sent totals feed the transport and selected candidate pair entries that make builds
    // after the media lines.
    sent_bytes += s.bytes;
    sent_packets += s.packets;
    remote_inbound("RIA" + mid, "OA" + mid, "audio", ssrc(index, 0), s);
  }

  // With several simulcast encodings each reads its own layers slot, encodings past the third
  // sharing slot 2; with one encoding it is active while any slot is nonzero. Slots start at -1,
  // so they count as active until set to 0.
  bool layer_active(size_t encoding) const {
    if (pc.encodings.size() > 1) return pc.layers[std::min<size_t>(encoding, 2)] != 0;
    return pc.layers[0] != 0 || pc.layers[1] != 0 || pc.layers[2] != 0;
  }

  void send_video(const MediaLine& line, size_t index) {
    const std::string mid = line.mid;
    // Without a desktop capturer the source is taken as 30 frames per second over the connection's
    // age; with one, the shared counters kept by the capture side give frames and size, and the
    // number of frame times kept for the last second gives the rate, all read under the shared
    // mutex.
    uint64_t source_frames = age * 30 / 1000;
    int width = 1280, height = 720;
    double source_fps = 30.0;
    if (pc.desktop_source.capturer) {
      std::lock_guard lock(pc.shared->mutex);
      source_frames = pc.shared->source_frames;
      width = pc.shared->source_width;
      height = pc.shared->source_height;
      source_fps = static_cast<double>(pc.shared->source_frame_times.size());
    }
    entries.push_back(Entry("media-source").add("kind", "video").add("timestamp", ts)
                          .add("id", "MSV" + mid).add("width", static_cast<uint32_t>(width))
                          .add("height", static_cast<uint32_t>(height))
                          .add("frames", static_cast<uint32_t>(source_frames))
                          .add("framesPerSecond", source_fps).done());
    // The reason from the settings puts all elapsed seconds into its own slot of
    // qualityLimitationDurations and zero into the others; a reason outside the four names leaves
    // every slot zero. Any reason other than none also reports one resolution change.
    const std::string& reason = settings.quality_limitation;
    for (size_t e = 0; e < pc.encodings.size(); ++e) {
      const Encoding& enc = pc.encodings[e];
      const Stream s = stream(false);
      const bool active = layer_active(e);
      // An inactive layer still reports bytes and packets, but zero frames and a zero frame rate.
      const uint32_t frames = static_cast<uint32_t>(active ? source_frames : 0);
      const std::string id = "OV" + mid + enc.rid;
      std::string durations = fmt::format(R"({{"none":{:.3f},"cpu":{:.3f},"bandwidth":{:.3f},"other":{:.3f}}})",
                                          reason == "none" ? seconds : 0.0, reason == "cpu" ? seconds : 0.0,
                                          reason == "bandwidth" ? seconds : 0.0, reason == "other" ? seconds : 0.0);
      // A desktop capture's actual size takes precedence over the encoding's configured size.
      const int w = pc.desktop_source.capturer ? width : enc.width;
      const int h = pc.desktop_source.capturer ? height : enc.height;
      entries.push_back(Entry("outbound-rtp").add("kind", "video").add("id", id).add("timestamp", ts)
                            .add("ssrc", ssrc(index, e)).add("transportId", "T01").add("codecId", "C96")
                            .add("packetsSent", s.packets).add("bytesSent", s.bytes).add("mid", mid)
                            .maybe(!enc.rid.empty(), "rid", enc.rid)
                            .add("mediaSourceId", "MSV" + mid).add("remoteId", "RIV" + mid + enc.rid)
                            .add("headerBytesSent", s.packets * 12).add("retransmittedPacketsSent", 0)
                            .add("retransmittedBytesSent", 0)
                            .maybe(optional, "rtxSsrc", ssrc(index, e) + 500)
                            .add("targetBitrate", 1000000.0).add("totalEncodedBytesTarget", s.bytes)
                            .add("frameWidth", static_cast<uint32_t>(w))
                            .add("frameHeight", static_cast<uint32_t>(h))
                            .add("framesPerSecond", active ? source_fps : 0.0)
                            .add("framesSent", frames).add("hugeFramesSent", 0).add("framesEncoded", frames)
                            .add("keyFramesEncoded", frames / 90 + 1).add("qpSum", uint64_t{frames} * 30)
                            .add("totalEncodeTime", 0.004 * frames)
                            .add("totalPacketSendDelay", 0.0001 * static_cast<double>(s.packets))
                            .add("qualityLimitationReason", reason)
                            .raw("qualityLimitationDurations", durations)
                            .add("qualityLimitationResolutionChanges", reason == "none" ? 0 : 1)
                            .add("nackCount", 0).add("firCount", 0).add("pliCount", 0)
                            .add("active", active)
                            .maybe(pc.svc, "scalabilityMode", pc.svc_mode)
                            .done());
      sent_bytes += s.bytes;
      sent_packets += s.packets;
      remote_inbound("RIV" + mid + enc.rid, id, "video", ssrc(index, e), s);
    }
  }

  // Receivers report inbound streams at the settings' frame rate; the video size is always
  // reported as 320 by 180, whatever the remote description says.
  void receive(const MediaLine& line, size_t index) {
    const bool audio = line.kind == "audio";
    const Stream s = stream(audio);
    const std::string mid = line.mid;
    const std::string id = (audio ? "IA" : "IV") + mid;
    // E.g. age 3000 ms at 30 frames per second gives 90 frames, so keyFramesDecoded is 2.
    const uint32_t frames = static_cast<uint32_t>(age * settings.frame_rate / 1000);
    if (audio) {
      entries.push_back(Entry("inbound-rtp").add("kind", "audio").add("timestamp", ts).add("id", id)
                            .add("ssrc", ssrc(index, 0)).add("transportId", "T01").add("jitter", 0.002)
                            .add("packetsLost", s.lost).add("mid", mid)
                            .add("packetsReceived", s.packets - s.lost).add("packetsDiscarded", 0)
                            .add("fecPacketsReceived", 0).add("fecPacketsDiscarded", 0)
                            .maybe(optional, "fecBytesReceived", 0)
                            .add("bytesReceived", s.bytes).add("headerBytesReceived", s.packets * 12)
                            .add("jitterBufferDelay", 0.02 * static_cast<double>(s.packets))
                            .add("jitterBufferTargetDelay", 0.02 * static_cast<double>(s.packets))
                            .add("jitterBufferMinimumDelay", 0.01 * static_cast<double>(s.packets))
                            .add("jitterBufferEmittedCount", s.packets * 960)
                            .add("totalSamplesReceived", age * 48).add("concealedSamples", s.lost * 960)
                            .add("silentConcealedSamples", 0).add("concealmentEvents", s.lost)
                            .add("insertedSamplesForDeceleration", 0).add("removedSamplesForAcceleration", 0)
                            .add("totalAudioEnergy", 0.001 * seconds).add("totalSamplesDuration", seconds)
                            .maybe(optional, "totalProcessingDelay", 0.001 * static_cast<double>(s.packets))
                            .add("relativePacketArrivalDelay", 0.0).add("audioLevel", 0.1)
                            .add("delayedPacketOutageSamples", 0).done());
    } else {
      entries.push_back(Entry("inbound-rtp").add("kind", "video").add("timestamp", ts)
                            .add("ssrc", ssrc(index, 0)).add("id", id).add("transportId", "T01")
                            .add("jitter", 0.003).add("packetsLost", s.lost).add("mid", mid)
                            .add("packetsReceived", s.packets - s.lost).add("bytesReceived", s.bytes)
                            .add("headerBytesReceived", s.packets * 12)
                            .add("jitterBufferDelay", 0.03 * frames)
                            .maybe(optional, "jitterBufferTargetDelay", 0.03 * frames)
                            .maybe(optional, "jitterBufferMinimumDelay", 0.02 * frames)
                            .add("jitterBufferEmittedCount", uint64_t{frames})
                            .add("frameHeight", 180).add("frameWidth", 320)
                            .add("framesPerSecond", static_cast<double>(settings.frame_rate))
                            .add("framesReceived", frames).add("framesDropped", 0).add("framesDecoded", frames)
                            .add("keyFramesDecoded", frames / 90 + 1).add("pauseCount", 0)
                            .add("totalPausesDuration", 0.0).add("freezeCount", 0)
                            .add("totalFreezesDuration", 0.0).add("firCount", 0).add("pliCount", 0)
                            .add("nackCount", static_cast<uint32_t>(s.lost))
                            .maybe(optional, "qpSum", frames * 30)
                            .maybe(optional, "powerEfficientDecoder", false)
                            .maybe(optional, "retransmittedBytesReceived", uint64_t{0})
                            .maybe(optional, "retransmittedPacketsReceived", uint64_t{0})
                            .maybe(optional, "estimatedPlayoutTimestamp", static_cast<double>(ts) / 1000.0)
                            .done());
    }
    // Each received stream also gets the sender's report of it, sharing the inbound ssrc and
    // linked back by localId.
    entries.push_back(Entry("remote-outbound-rtp").add("timestamp", ts).add("ssrc", ssrc(index, 0))
                          .add("id", "RO" + id).add("kind", line.kind).add("transportId", "T01")
                          .add("codecId", audio ? "C111" : "C96").add("packetsSent", s.packets)
                          .add("bytesSent", s.bytes).add("localId", id)
                          .add("remoteTimestamp", ts / 1000).add("reportsSent", age / 1000)
                          .maybe(optional, "roundTripTime", 0.025)
                          .add("totalRoundTripTime", 0.025 * (seconds + 1))
                          .add("roundTripTimeMeasurements", age / 1000 + 1).done());
    received_bytes += s.bytes;
    received_packets += s.packets;
  }

  // The four fixed entries go first among entries; each line then yields send or receive entries
  // by its index, and a publication line with no source of its kind yields none.
  std::string make() {
    entries.push_back(R"({"type":"peer-connection","id":"P","timestamp":0,"dataChannelsOpened":0})");
    entries.push_back(R"({"type":"certificate","id":"CF01","fingerprint":"4A:1F","fingerprintAlgorithm":"sha-256"})");
    entries.push_back(R"({"type":"codec","id":"C111","mimeType":"audio/opus","payloadType":111,"clockRate":48000})");
    entries.push_back(R"({"type":"codec","id":"C96","mimeType":"video/VP8","payloadType":96,"clockRate":90000})");
    for (size_t i = 0; i < pc.lines.size(); ++i) {
      const MediaLine& line = pc.lines[i];
      if (!pc.publication) receive(line, i);
      else if (line.kind == "audio" && pc.has_audio_source()) send_audio(line, i);
      else if (line.kind == "video" && pc.has_video_source()) send_video(line, i);
    }
    const uint32_t ice = pc.shared->ice_state.load();
    // ICE states 2 and 3, connected and completed, count as connected; this switches the DTLS
    // state, the selected pair id and its change count.
    const bool connected = ice == 2 || ice == 3;
    // The transport, candidate and pair entries need the totals summed by the loop above, so they
    // are built after it and then inserted at the front.
    std::vector<std::string> head;
    head.push_back(Entry("transport").add("id", "T01").add("timestamp", ts)
                       .add("packetsSent", static_cast<uint32_t>(sent_packets + age / 100))
                       .add("packetsReceived", static_cast<uint32_t>(received_packets + age / 100))
                       .add("bytesSent", static_cast<uint32_t>(sent_bytes + age))
                       .add("bytesReceived", static_cast<uint32_t>(received_bytes + age))
                       .add("iceRole", pc.publication ? "controlling" : "controlled")
                       .add("iceLocalUsernameFragment", pc.ufrag)
                       .add("dtlsState", connected ? "connected" : "new")
                       .add("iceState", ice_transport_state(ice))
                       .add("selectedCandidatePairId", connected ? "CP01" : "")
                       .add("tlsVersion", "FEFD")
                       .add("dtlsCipher", "TLS_ECDHE_ECDSA_WITH_AES_128_GCM_SHA256")
                       .add("dtlsRole", pc.publication ? "server" : "client")
                       .add("srtpCipher", "AES_CM_128_HMAC_SHA1_80")
                       .add("selectedCandidatePairChanges", connected ? 1 : 0).done());
    head.push_back(R"({"type":"local-candidate","id":"LC01","address":"127.0.0.1","port":40000,"protocol":"udp","candidateType":"host"})");
    head.push_back(R"({"type":"remote-candidate","id":"RC01","address":"127.0.0.1","port":50000,"protocol":"udp","candidateType":"host"})");
    // Two pairs are listed, but only CP01 is nominated and carries the media totals; CP02 stays
    // waiting with zero counters.
    for (const char* id : {"CP02", "CP01"}) {
      const bool selected = std::string(id) == "CP01";
      head.push_back(Entry("candidate-pair").add("id", id).add("nominated", selected)
                         .add("state", selected ? "succeeded" : "waiting")
                         .add("currentRoundTripTime", selected ? 0.025 : 0.5)
                         .add("totalRoundTripTime", 0.025 * (seconds + 1))
                         .add("availableOutgoingBitrate", 1500000.0)
                         .add("bytesReceived", selected ? received_bytes : 0)
                         .add("bytesSent", selected ? sent_bytes : 0)
                         .add("packetsReceived", selected ? received_packets : 0)
                         .add("packetsSent", selected ? sent_packets : 0).done());
    }
    entries.insert(entries.begin(), head.begin(), head.end());
    std::string report = "[";
    // Entries are joined into one JSON array with no whitespace between them.
    for (size_t i = 0; i < entries.size(); ++i) report += (i ? "," : "") + entries[i];
    return report + "]";
  }
};

}  // namespace

std::string make_stats(const Pc& pc) { return Report(pc).make(); }

}  // namespace mova
