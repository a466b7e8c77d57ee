// Report entries for the statistics tests: one complete object per record
// kind, as ordered members with raw JSON values, changed one member at a time.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace webrtc::testing {

using Members = std::vector<std::pair<std::string, std::string>>;  // name, raw JSON

// Joins the members into one JSON object in their order, placing each name in quotes and each
// value raw with no escaping; for example {{"a","1"},{"b","\"x\""}} gives {"a":1,"b":"x"}, and an
// empty list gives {}.
inline std::string object(const Members& members) {
  std::string out = "{";
  for (const auto& [name, value] : members) {
    // `out` holds only "{" until the first member is added, so every member except the first is
    // preceded by a comma.
    if (out.size() > 1) out += ',';
    out += '"' + name + "\":" + value;
  }
  return out + "}";
}

// The members with `name` set to `value` (appended when absent).
inline Members with(Members m, const std::string& name, const std::string& value) {
  // `m` is a copy, so the caller's list is unchanged, and only the first member with that name is
  // replaced; later members with the same name keep their values.
  for (auto& member : m)
    if (member.first == name) {
      member.second = value;
      return m;
    }
  // A new member goes last, so object() also prints it at the end.
  m.emplace_back(name, value);
  return m;
}

// Removes every member with that name, duplicates included; a name that is absent leaves the copy
// as it was.
inline Members without(Members m, const std::string& name) {
  std::erase_if(m, [&](const auto& member) { return member.first == name; });
  return m;
}

// Joins already serialized entries into a JSON array in the given order; no entries give [], and
// the entries are not checked.
inline std::string report(const std::vector<std::string>& entries) {
  std::string out = "[";
  for (const auto& e : entries) {
    if (out.size() > 1) out += ',';
    out += e;
  }
  return out + "]";
}

// Transport "T01" is the transportId of every RTP entry below, so a changed id here breaks that
// link unless those entries change too.
inline const Members kTransport{
    {"type", "\"transport\""}, {"id", "\"T01\""}, {"timestamp", "1000000"},
    {"packetsSent", "10"}, {"packetsReceived", "11"}, {"bytesSent", "1000"},
    {"bytesReceived", "1100"}, {"iceRole", "\"controlling\""},
    {"iceLocalUsernameFragment", "\"ufrag\""}, {"dtlsState", "\"connected\""},
    {"iceState", "\"connected\""}, {"selectedCandidatePairId", "\"CP01\""},
    {"tlsVersion", "\"FEFD\""}, {"dtlsCipher", "\"TLS_AES\""}, {"dtlsRole", "\"client\""},
    {"srtpCipher", "\"AES_CM\""}, {"selectedCandidatePairChanges", "1"}};

// Holds only the type; tests add whatever members they need with with().
inline const Members kCandidatePair{{"type", "\"candidate-pair\""}};

// "MS0" is the mediaSourceId of kOutboundAudio, just as "MS1" below is that of kOutboundVideo.
inline const Members kMediaSourceAudio{
    {"type", "\"media-source\""}, {"kind", "\"audio\""}, {"timestamp", "1000000"},
    {"id", "\"MS0\""}, {"trackIdentifier", "\"track0\""}, {"audioLevel", "0.5"},
    {"echoReturnLoss", "-30"}, {"echoReturnLossEnhancement", "-30.5"},
    {"totalAudioEnergy", "1.5"}, {"totalSamplesDuration", "2.5"}};

inline const Members kMediaSourceVideo{{"type", "\"media-source\""}, {"kind", "\"video\""},
                                       {"timestamp", "1000000"}, {"id", "\"MS1\""}};

// The frame counts agree with one another: 30 frames received, 30 decoded and 0 dropped.
inline const Members kInboundVideo{
    {"type", "\"inbound-rtp\""}, {"kind", "\"video\""}, {"timestamp", "1000000"},
    {"ssrc", "7"}, {"id", "\"IV\""}, {"transportId", "\"T01\""}, {"jitter", "0.005"},
    {"packetsLost", "0"}, {"mid", "\"1\""}, {"packetsReceived", "100"},
    {"bytesReceived", "10000"}, {"headerBytesReceived", "1200"}, {"jitterBufferDelay", "0.1"},
    {"jitterBufferEmittedCount", "30"}, {"frameHeight", "720"}, {"frameWidth", "1280"},
    {"framesPerSecond", "30"}, {"framesReceived", "30"}, {"framesDropped", "0"},
    {"framesDecoded", "30"}, {"keyFramesDecoded", "1"}, {"pauseCount", "0"},
    {"totalPausesDuration", "0"}, {"freezeCount", "0"}, {"totalFreezesDuration", "0"},
    {"firCount", "0"}, {"pliCount", "0"}, {"nackCount", "0"}};

// Paired with kRemoteOutbound, which carries the same ssrc 8 and names "IA" as its localId.
inline const Members kInboundAudio{
    {"type", "\"inbound-rtp\""}, {"kind", "\"audio\""}, {"timestamp", "1000000"},
    {"id", "\"IA\""}, {"ssrc", "8"}, {"transportId", "\"T01\""}, {"jitter", "0.02"},
    {"packetsLost", "0"}, {"mid", "\"0\""}, {"packetsReceived", "100"},
    {"packetsDiscarded", "0"}, {"fecPacketsReceived", "0"}, {"fecPacketsDiscarded", "0"},
    {"bytesReceived", "10000"}, {"headerBytesReceived", "1200"}, {"jitterBufferDelay", "0.1"},
    {"jitterBufferTargetDelay", "0.1"}, {"jitterBufferMinimumDelay", "0.05"},
    {"jitterBufferEmittedCount", "4800"}, {"totalSamplesReceived", "4800"},
    {"concealedSamples", "0"}, {"silentConcealedSamples", "0"}, {"concealmentEvents", "0"},
    {"insertedSamplesForDeceleration", "0"}, {"removedSamplesForAcceleration", "0"},
    {"totalAudioEnergy", "0.5"}, {"totalSamplesDuration", "1.0"},
    {"relativePacketArrivalDelay", "0.2"}, {"delayedPacketOutageSamples", "0"}};

// Paired with kRemoteInbound, which has id "RI0" (this entry's remoteId), ssrc 9 and localId "OA".
inline const Members kOutboundAudio{
    {"type", "\"outbound-rtp\""}, {"kind", "\"audio\""}, {"id", "\"OA\""},
    {"timestamp", "1000000"}, {"ssrc", "9"}, {"transportId", "\"T01\""},
    {"codecId", "\"C111\""}, {"packetsSent", "50"}, {"bytesSent", "10000"}, {"mid", "\"0\""},
    {"mediaSourceId", "\"MS0\""}, {"remoteId", "\"RI0\""}, {"headerBytesSent", "600"},
    {"retransmittedPacketsSent", "0"}, {"retransmittedBytesSent", "0"},
    {"targetBitrate", "32000.0"}, {"totalPacketSendDelay", "0.01"}, {"nackCount", "0"},
    {"active", "true"}};

// qualityLimitationDurations is a nested object written as its raw JSON text, which object()
// copies in unchanged.
inline const Members kOutboundVideo{
    {"type", "\"outbound-rtp\""}, {"kind", "\"video\""}, {"id", "\"OV\""},
    {"timestamp", "1000000"}, {"ssrc", "10"}, {"transportId", "\"T01\""},
    {"codecId", "\"C96\""}, {"packetsSent", "50"}, {"bytesSent", "10000"}, {"mid", "\"1\""},
    {"mediaSourceId", "\"MS1\""}, {"remoteId", "\"RI1\""}, {"headerBytesSent", "600"},
    {"retransmittedPacketsSent", "0"}, {"retransmittedBytesSent", "0"},
    {"targetBitrate", "1000000.0"}, {"totalEncodedBytesTarget", "9000"},
    {"frameWidth", "1280"}, {"frameHeight", "720"}, {"framesPerSecond", "30.0"},
    {"framesSent", "30"}, {"hugeFramesSent", "0"}, {"framesEncoded", "30"},
    {"keyFramesEncoded", "1"}, {"qpSum", "900"}, {"totalEncodeTime", "0.1"},
    {"totalPacketSendDelay", "0.01"}, {"qualityLimitationReason", "\"none\""},
    {"qualityLimitationDurations", "{\"none\":1.0}"},
    {"qualityLimitationResolutionChanges", "0"}, {"nackCount", "0"}, {"firCount", "0"},
    {"pliCount", "0"}, {"active", "true"}};

// The numbers agree with kOutboundAudio: 48 received plus 2 lost equals its 50 packets sent, and
// fractionLost 0.04 is 2/50.
inline const Members kRemoteInbound{
    {"type", "\"remote-inbound-rtp\""}, {"timestamp", "1000000"}, {"ssrc", "9"},
    {"id", "\"RI0\""}, {"kind", "\"audio\""}, {"transportId", "\"T01\""},
    {"codecId", "\"C111\""}, {"packetsReceived", "48"}, {"packetsLost", "2"},
    {"jitter", "0.015"}, {"localId", "\"OA\""}, {"roundTripTime", "0.025"},
    {"totalRoundTripTime", "0.5"}, {"fractionLost", "0.04"},
    {"roundTripTimeMeasurements", "20"}};

// Refers back to the audio inbound entry through ssrc 8 and localId "IA".
inline const Members kRemoteOutbound{
    {"type", "\"remote-outbound-rtp\""}, {"timestamp", "1000000"}, {"ssrc", "8"},
    {"id", "\"RO0\""}, {"kind", "\"audio\""}, {"transportId", "\"T01\""},
    {"codecId", "\"C111\""}, {"localId", "\"IA\""}, {"totalRoundTripTime", "0.5"},
    {"roundTripTimeMeasurements", "20"}};

}  // namespace webrtc::testing
