// Session descriptions and statistics reports of the connection model.
#include <fmt/format.h>

#include "platform/mova_rtc/peer_connection.h"

namespace mova {
namespace {

uint64_t elapsed_ms(const Pc& pc) {
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                   std::chrono::steady_clock::now() - pc.created)
                                   .count());
}

uint64_t now_us() {
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(
                                   std::chrono::system_clock::now().time_since_epoch())
                                   .count());
}

}  // namespace

std::string make_sdp(const Pc& pc, bool offer) {
  std::string bundle;
  for (size_t i = 0; i < pc.media.size(); ++i) bundle += fmt::format(" {}", i);
  std::string sdp = fmt::format(
      "v=0\r\no=- {} 2 IN IP4 127.0.0.1\r\ns=-\r\nt=0 0\r\na=group:BUNDLE{}\r\n"
      "a=msid-semantic: WMS\r\n",
      4611686018427387904ull + pc.pc_id, bundle);
  const char* direction = pc.publication ? (offer ? "sendonly" : "recvonly")
                                         : (offer ? "recvonly" : "recvonly");
  for (size_t i = 0; i < pc.media.size(); ++i) {
    bool audio = pc.media[i] == "audio";
    sdp += fmt::format(
        "m={} 9 UDP/TLS/RTP/SAVPF {}\r\nc=IN IP4 0.0.0.0\r\na=rtcp:9 IN IP4 0.0.0.0\r\n"
        "a=ice-ufrag:{}\r\na=ice-pwd:{:0>24}\r\na=ice-options:trickle\r\n"
        "a=fingerprint:sha-256 "
        "4A:1F:0C:9E:52:7B:33:D0:6E:A8:91:5C:2F:B4:70:0D:E3:18:6A:C5:99:42:7F:0B:31:D6:58:E2:A0:"
        "4C:17:8B\r\n"
        "a=setup:{}\r\na=mid:{}\r\na={}\r\na=rtcp-mux\r\n{}",
        pc.media[i], audio ? 111 : 96, pc.ufrag, pc.pc_id, offer ? "actpass" : "active", i,
        direction,
        audio ? "a=rtpmap:111 opus/48000/2\r\na=fmtp:111 minptime=10;useinbandfec=1\r\n"
              : "a=rtpmap:96 VP8/90000\r\na=rtcp-fb:96 nack\r\na=rtcp-fb:96 nack pli\r\n");
  }
  return sdp;
}

// A report in the layout of the statistics identifiers: transport, candidate
// pair, and per transceiver the RTP entries of its direction. Counters grow
// with the connection's age.
std::string make_stats(const Pc& pc) {
  const uint64_t ms = elapsed_ms(pc);
  const uint64_t ts = now_us();
  const uint64_t packets = ms / 20;
  const uint64_t bytes = ms * 125;
  std::vector<std::string> entries;
  entries.push_back(fmt::format(
      R"({{"type":"transport","id":"T01","timestamp":{},"packetsSent":{},"packetsReceived":{},)"
      R"("bytesSent":{},"bytesReceived":{},"iceRole":"controlling","iceLocalUsernameFragment":"{}",)"
      R"("dtlsState":"connected","iceState":"connected","selectedCandidatePairId":"CP01",)"
      R"("tlsVersion":"FEFD","dtlsCipher":"TLS_ECDHE_ECDSA_WITH_AES_128_GCM_SHA256",)"
      R"("dtlsRole":"client","srtpCipher":"AES_CM_128_HMAC_SHA1_80","selectedCandidatePairChanges":1}})",
      ts, static_cast<uint32_t>(packets), static_cast<uint32_t>(packets),
      static_cast<uint32_t>(bytes), static_cast<uint32_t>(bytes), pc.ufrag));
  entries.push_back(fmt::format(
      R"({{"type":"candidate-pair","id":"CP01","nominated":true,"state":"succeeded",)"
      R"("currentRoundTripTime":0.025,"totalRoundTripTime":{:.3f},"availableOutgoingBitrate":1500000.0,)"
      R"("bytesReceived":{},"bytesSent":{},"packetsReceived":{},"packetsSent":{}}})",
      0.025 * static_cast<double>(ms / 1000 + 1), bytes, bytes, packets, packets));
  for (size_t i = 0; i < pc.media.size(); ++i) {
    const bool audio = pc.media[i] == "audio";
    const uint32_t ssrc = 1000 * pc.pc_id + static_cast<uint32_t>(i);
    const uint64_t frames = ms * 30 / 1000;
    if (pc.publication) {
      if (audio) {
        entries.push_back(fmt::format(
            R"({{"type":"media-source","kind":"audio","timestamp":{},"id":"MS{}","trackIdentifier":"track{}",)"
            R"("audioLevel":0.1,"totalAudioEnergy":{:.3f},"totalSamplesDuration":{:.3f}}})",
            ts, i, i, 0.001 * static_cast<double>(ms), 0.001 * static_cast<double>(ms)));
        entries.push_back(fmt::format(
            R"({{"type":"outbound-rtp","kind":"audio","id":"OA{}","timestamp":{},"ssrc":{},"transportId":"T01",)"
            R"("codecId":"C111","packetsSent":{},"bytesSent":{},"mid":"{}","mediaSourceId":"MS{}",)"
            R"("remoteId":"RI{}","headerBytesSent":{},"retransmittedPacketsSent":0,)"
            R"("retransmittedBytesSent":0,"targetBitrate":32000.0,"totalPacketSendDelay":{:.3f},)"
            R"("nackCount":0,"audioLevel":0.1,"active":true}})",
            i, ts, ssrc, packets, bytes / 8, i, i, i, packets * 12,
            0.0001 * static_cast<double>(packets)));
      } else {
        entries.push_back(fmt::format(
            R"({{"type":"media-source","kind":"video","timestamp":{},"id":"MS{}","width":1280,"height":720,)"
            R"("frames":{},"framesPerSecond":30.0}})",
            ts, i, frames));
        entries.push_back(fmt::format(
            R"({{"type":"outbound-rtp","kind":"video","id":"OV{}","timestamp":{},"ssrc":{},"transportId":"T01",)"
            R"("codecId":"C96","packetsSent":{},"bytesSent":{},"mid":"{}","mediaSourceId":"MS{}",)"
            R"("remoteId":"RI{}","headerBytesSent":{},"retransmittedPacketsSent":0,"retransmittedBytesSent":0,)"
            R"("targetBitrate":1000000.0,"totalEncodedBytesTarget":{},"frameWidth":1280,"frameHeight":720,)"
            R"("framesPerSecond":30.0,"framesSent":{},"hugeFramesSent":0,"framesEncoded":{},)"
            R"("keyFramesEncoded":{},"qpSum":{},"totalEncodeTime":{:.3f},"totalPacketSendDelay":{:.3f},)"
            R"("qualityLimitationReason":"none","qualityLimitationDurations":{{"none":{:.3f},"cpu":0.0,)"
            R"("bandwidth":0.0,"other":0.0}},"qualityLimitationResolutionChanges":0,"nackCount":0,)"
            R"("firCount":0,"pliCount":0,"active":true}})",
            i, ts, ssrc, packets, bytes, i, i, i, packets * 12, bytes, frames, frames,
            frames / 90 + 1, frames * 30, 0.004 * static_cast<double>(frames),
            0.0001 * static_cast<double>(packets), 0.001 * static_cast<double>(ms)));
      }
      entries.push_back(fmt::format(
          R"({{"type":"remote-inbound-rtp","timestamp":{},"ssrc":{},"id":"RI{}","kind":"{}",)"
          R"("transportId":"T01","codecId":"{}","packetsReceived":{},"packetsLost":0,"jitter":0.002,)"
          R"("localId":"{}{}","roundTripTime":0.025,"totalRoundTripTime":{:.3f},"fractionLost":0.0,)"
          R"("roundTripTimeMeasurements":{}}})",
          ts, ssrc, i, pc.media[i], audio ? "C111" : "C96", static_cast<uint32_t>(packets),
          audio ? "OA" : "OV", i, 0.025 * static_cast<double>(ms / 1000 + 1), ms / 1000 + 1));
    } else if (audio) {
      entries.push_back(fmt::format(
          R"({{"type":"inbound-rtp","kind":"audio","timestamp":{},"id":"IA{}","ssrc":{},"transportId":"T01",)"
          R"("jitter":0.002,"packetsLost":0,"mid":"{}","packetsReceived":{},"packetsDiscarded":0,)"
          R"("fecPacketsReceived":0,"fecPacketsDiscarded":0,"bytesReceived":{},"headerBytesReceived":{},)"
          R"("jitterBufferDelay":{:.3f},"jitterBufferTargetDelay":{:.3f},"jitterBufferMinimumDelay":{:.3f},)"
          R"("jitterBufferEmittedCount":{},"totalSamplesReceived":{},"concealedSamples":0,)"
          R"("silentConcealedSamples":0,"concealmentEvents":0,"insertedSamplesForDeceleration":0,)"
          R"("removedSamplesForAcceleration":0,"totalAudioEnergy":{:.3f},"totalSamplesDuration":{:.3f},)"
          R"("relativePacketArrivalDelay":0.0,"audioLevel":0.1,"delayedPacketOutageSamples":0}})",
          ts, i, ssrc, i, packets, bytes / 8, packets * 12, 0.02 * static_cast<double>(packets),
          0.02 * static_cast<double>(packets), 0.01 * static_cast<double>(packets), packets * 960,
          ms * 48, 0.001 * static_cast<double>(ms), 0.001 * static_cast<double>(ms)));
    } else {
      entries.push_back(fmt::format(
          R"({{"type":"inbound-rtp","kind":"video","timestamp":{},"ssrc":{},"id":"IV{}","transportId":"T01",)"
          R"("jitter":0.003,"packetsLost":0,"mid":"{}","packetsReceived":{},"bytesReceived":{},)"
          R"("headerBytesReceived":{},"jitterBufferDelay":{:.3f},"jitterBufferEmittedCount":{},)"
          R"("frameHeight":720,"frameWidth":1280,"framesPerSecond":30.0,"framesReceived":{},)"
          R"("framesDropped":0,"framesDecoded":{},"keyFramesDecoded":{},"pauseCount":0,)"
          R"("totalPausesDuration":0.0,"freezeCount":0,"totalFreezesDuration":0.0,"firCount":0,)"
          R"("pliCount":0,"nackCount":0}})",
          ts, ssrc, i, i, packets, bytes, packets * 12, 0.03 * static_cast<double>(frames), frames,
          frames, frames, frames / 90 + 1));
    }
  }
  std::string report = "[";
  for (size_t i = 0; i < entries.size(); ++i) report += (i ? "," : "") + entries[i];
  return report + "]";
}

}  // namespace mova
