/*
 * Reads one statistics report element into an RtcStats. read_rtc_stats splits the "type" tag off
 * the element against kTypeTable and dispatches on its position. The three types that carry a
 * "kind" go through read_kinded, which splits "kind" off what remains and hands the rest to one of
 * two record readers. Each record reader runs read::read_record over a constexpr description that
 * pairs a report member name with a struct field and a required, defaulted or optional marker. The
 * WireEnum specializations supply the texts for the enum-typed fields. Tag positions become
 * variant indexes directly, so every tag table must keep the order of the variant it fills.
 */
#include "webrtc/rtc_stats/read.h"

#include <array>
#include <string_view>
#include <utility>

#include "orvo/read/tagged.h"
#include "orvo/read/wire_enum.h"

namespace orvo::read {

// These texts are in the order of the IceRole enumerators in records.h. Each WireEnum
// specialization below likewise follows its enum's declaration order, so keep the two in step when
// either changes.
template <>
struct WireEnum<webrtc::IceRole> {
  static constexpr std::array<std::string_view, 3> texts{"unknown", "controlling", "controlled"};
};
template <>
struct WireEnum<webrtc::DtlsState> {
  static constexpr std::array<std::string_view, 5> texts{"new", "connecting", "connected",
                                                         "closed", "failed"};
};
// Closed comes first and connected last here too, matching IceTransportState rather than the order
// in which a connection passes through the states.
template <>
struct WireEnum<webrtc::IceTransportState> {
  static constexpr std::array<std::string_view, 7> texts{
      "closed", "failed", "disconnected", "new", "checking", "completed", "connected"};
};
// Unknown is last for DtlsRole, while IceRole puts its unknown text first; each list matches its
// own enum.
template <>
struct WireEnum<webrtc::DtlsRole> {
  static constexpr std::array<std::string_view, 3> texts{"client", "server", "unknown"};
};
template <>
struct WireEnum<webrtc::QualityLimitationReason> {
  // These are the lower-case report texts; display() in quality_limitation_reason.h writes
  // capitalized names for the same values.
  static constexpr std::array<std::string_view, 4> texts{"none", "cpu", "bandwidth", "other"};
};

}  // namespace orvo::read

namespace webrtc {

namespace read = orvo::read;
using read::defaulted;
using read::optional;
using read::required;

namespace {

// A type text's position is both its case label in read_rtc_stats and the alternative index that
// entry<I> builds, so the RtcStats alternatives must follow this order. For example,
// "outbound-rtp" is position 4 and becomes alternative 4, holding an OutboundRtp.
constexpr std::array<std::string_view, 7> kTypes{
    "transport",   "candidate-pair",     "media-source",       "inbound-rtp",
    "outbound-rtp", "remote-inbound-rtp", "remote-outbound-rtp"};
// Only read_rtc_stats uses this table, for the outer "type" tag; the kind tables below serve the
// second, inner tag.
constexpr read::TagTable kTypeTable{"internally tagged enum RtcStats", kTypes};

// Two orders exist because the variants differ: MediaSource and OutboundRtp hold audio first,
// while InboundRtp holds video first. read_kinded uses a kind's table position as the variant
// index.
constexpr std::array<std::string_view, 2> kAudioFirst{"audio", "video"};
constexpr std::array<std::string_view, 2> kVideoFirst{"video", "audio"};
constexpr read::TagTable kMediaSourceKinds{"internally tagged enum MediaSource", kAudioFirst};
// Inbound uses the video-first table to match InboundRtp. "audio" sits at position 1, is read
// through read_inbound_rtp_audio and lands in alternative 1, InboundRtpAudio.
constexpr read::TagTable kInboundRtpKinds{"internally tagged enum InboundRtp", kVideoFirst};
constexpr read::TagTable kOutboundRtpKinds{"internally tagged enum OutboundRtp", kAudioFirst};

// Every Transport member is required, unlike CandidatePair below. The history finds the selected
// pair through the selectedCandidatePairId read here.
constexpr auto kTransport = read::record(
    "Transport", required("id", &Transport::id), required("timestamp", &Transport::timestamp),
    required("packetsSent", &Transport::packets_sent),
    required("packetsReceived", &Transport::packets_received),
    required("bytesSent", &Transport::bytes_sent),
    required("bytesReceived", &Transport::bytes_received),
    required("iceRole", &Transport::ice_role),
    required("iceLocalUsernameFragment", &Transport::ice_local_username_fragment),
    required("dtlsState", &Transport::dtls_state), required("iceState", &Transport::ice_state),
    required("selectedCandidatePairId", &Transport::selected_candidate_pair_id),
    required("tlsVersion", &Transport::tls_version),
    required("dtlsCipher", &Transport::dtls_cipher), required("dtlsRole", &Transport::dtls_role),
    required("srtpCipher", &Transport::srtp_cipher),
    required("selectedCandidatePairChanges", &Transport::selected_candidate_pair_changes));

// All pair members are defaulted. The history compares id with the transport's selected pair id
// and turns currentRoundTripTime, which is in seconds, into milliseconds.
constexpr auto kCandidatePair = read::record(
    "CandidatePair", defaulted("id", &CandidatePair::id),
    defaulted("nominated", &CandidatePair::nominated), defaulted("state", &CandidatePair::state),
    defaulted("currentRoundTripTime", &CandidatePair::current_round_trip_time),
    defaulted("totalRoundTripTime", &CandidatePair::total_round_trip_time),
    defaulted("availableOutgoingBitrate", &CandidatePair::available_outgoing_bitrate),
    defaulted("bytesReceived", &CandidatePair::bytes_received),
    defaulted("bytesSent", &CandidatePair::bytes_sent),
    defaulted("packetsReceived", &CandidatePair::packets_received),
    defaulted("packetsSent", &CandidatePair::packets_sent));

// Members are listed in struct declaration order, timestamp before id. echoReturnLoss and
// echoReturnLossEnhancement are optional and fill std::optional fields.
constexpr auto kMediaSourceAudio = read::record(
    "MediaSourceAudio", required("timestamp", &MediaSourceAudio::timestamp),
    required("id", &MediaSourceAudio::id),
    required("trackIdentifier", &MediaSourceAudio::track_identifier),
    defaulted("audioLevel", &MediaSourceAudio::audio_level),
    optional("echoReturnLoss", &MediaSourceAudio::echo_return_loss),
    optional("echoReturnLossEnhancement", &MediaSourceAudio::echo_return_loss_enhancement),
    required("totalAudioEnergy", &MediaSourceAudio::total_audio_energy),
    required("totalSamplesDuration", &MediaSourceAudio::total_samples_duration));

// Only timestamp and id are required; the size, frame count and rate members are defaulted.
constexpr auto kMediaSourceVideo = read::record(
    "MediaSourceVideo", required("timestamp", &MediaSourceVideo::timestamp),
    required("id", &MediaSourceVideo::id), defaulted("width", &MediaSourceVideo::width),
    defaulted("height", &MediaSourceVideo::height), defaulted("frames", &MediaSourceVideo::frames),
    defaulted("framesPerSecond", &MediaSourceVideo::frames_per_second));

// The history reads jitter, packetsLost, packetsReceived, bytesReceived, frameHeight, frameWidth
// and framesPerSecond from this record. The frame members are defaulted, while the counters are
// required.
constexpr auto kInboundRtpVideo = read::record(
    "InboundRtpVideo", required("timestamp", &InboundRtpVideo::timestamp),
    required("ssrc", &InboundRtpVideo::ssrc), required("id", &InboundRtpVideo::id),
    required("transportId", &InboundRtpVideo::transport_id),
    required("jitter", &InboundRtpVideo::jitter),
    required("packetsLost", &InboundRtpVideo::packets_lost), required("mid", &InboundRtpVideo::mid),
    required("packetsReceived", &InboundRtpVideo::packets_received),
    required("bytesReceived", &InboundRtpVideo::bytes_received),
    required("headerBytesReceived", &InboundRtpVideo::header_bytes_received),
    required("jitterBufferDelay", &InboundRtpVideo::jitter_buffer_delay),
    optional("jitterBufferTargetDelay", &InboundRtpVideo::jitter_buffer_target_delay),
    optional("jitterBufferMinimumDelay", &InboundRtpVideo::jitter_buffer_minimum_delay),
    required("jitterBufferEmittedCount", &InboundRtpVideo::jitter_buffer_emitted_count),
    defaulted("frameHeight", &InboundRtpVideo::frame_height),
    defaulted("frameWidth", &InboundRtpVideo::frame_width),
    defaulted("framesPerSecond", &InboundRtpVideo::frames_per_second),
    required("framesReceived", &InboundRtpVideo::frames_received),
    required("framesDropped", &InboundRtpVideo::frames_dropped),
    required("framesDecoded", &InboundRtpVideo::frames_decoded),
    required("keyFramesDecoded", &InboundRtpVideo::key_frames_decoded),
    required("pauseCount", &InboundRtpVideo::pause_count),
    required("totalPausesDuration", &InboundRtpVideo::total_pauses_duration),
    required("freezeCount", &InboundRtpVideo::freeze_count),
    required("totalFreezesDuration", &InboundRtpVideo::total_freezes_duration),
    required("firCount", &InboundRtpVideo::fir_count),
    required("pliCount", &InboundRtpVideo::pli_count),
    required("nackCount", &InboundRtpVideo::nack_count),
    optional("qpSum", &InboundRtpVideo::qp_sum),
    optional("powerEfficientDecoder", &InboundRtpVideo::power_efficient_decoder),
    optional("retransmittedBytesReceived", &InboundRtpVideo::retransmitted_bytes_received),
    optional("retransmittedPacketsReceived", &InboundRtpVideo::retransmitted_packets_received),
    optional("estimatedPlayoutTimestamp", &InboundRtpVideo::estimated_playout_timestamp));

// This record lists timestamp, id, ssrc, unlike the video record's timestamp, ssrc, id; each
// follows its own struct's declaration order.
constexpr auto kInboundRtpAudio = read::record(
    "InboundRtpAudio", required("timestamp", &InboundRtpAudio::timestamp),
    required("id", &InboundRtpAudio::id), required("ssrc", &InboundRtpAudio::ssrc),
    required("transportId", &InboundRtpAudio::transport_id),
    required("jitter", &InboundRtpAudio::jitter),
    required("packetsLost", &InboundRtpAudio::packets_lost), required("mid", &InboundRtpAudio::mid),
    required("packetsReceived", &InboundRtpAudio::packets_received),
    required("packetsDiscarded", &InboundRtpAudio::packets_discarded),
    required("fecPacketsReceived", &InboundRtpAudio::fec_packets_received),
    required("fecPacketsDiscarded", &InboundRtpAudio::fec_packets_discarded),
    optional("fecBytesReceived", &InboundRtpAudio::fec_bytes_received),
    required("bytesReceived", &InboundRtpAudio::bytes_received),
    required("headerBytesReceived", &InboundRtpAudio::header_bytes_received),
    required("jitterBufferDelay", &InboundRtpAudio::jitter_buffer_delay),
    required("jitterBufferTargetDelay", &InboundRtpAudio::jitter_buffer_target_delay),
    required("jitterBufferMinimumDelay", &InboundRtpAudio::jitter_buffer_minimum_delay),
    required("jitterBufferEmittedCount", &InboundRtpAudio::jitter_buffer_emitted_count),
    required("totalSamplesReceived", &InboundRtpAudio::total_samples_received),
    required("concealedSamples", &InboundRtpAudio::concealed_samples),
    required("silentConcealedSamples", &InboundRtpAudio::silent_concealed_samples),
    required("concealmentEvents", &InboundRtpAudio::concealment_events),
    required("insertedSamplesForDeceleration", &InboundRtpAudio::inserted_samples_for_deceleration),
    required("removedSamplesForAcceleration", &InboundRtpAudio::removed_samples_for_acceleration),
    required("totalAudioEnergy", &InboundRtpAudio::total_audio_energy),
    required("totalSamplesDuration", &InboundRtpAudio::total_samples_duration),
    optional("totalProcessingDelay", &InboundRtpAudio::total_processing_delay),
    required("relativePacketArrivalDelay", &InboundRtpAudio::relative_packet_arrival_delay),
    defaulted("audioLevel", &InboundRtpAudio::audio_level),
    required("delayedPacketOutageSamples", &InboundRtpAudio::delayed_packet_outage_samples));

// In both outbound records id comes before timestamp, again as in the structs. bytesSent feeds the
// sender's bytes-per-second figure.
constexpr auto kOutboundRtpAudio = read::record(
    "OutboundRtpAudio", required("id", &OutboundRtpAudio::id),
    required("timestamp", &OutboundRtpAudio::timestamp), required("ssrc", &OutboundRtpAudio::ssrc),
    required("transportId", &OutboundRtpAudio::transport_id),
    required("codecId", &OutboundRtpAudio::codec_id),
    required("packetsSent", &OutboundRtpAudio::packets_sent),
    required("bytesSent", &OutboundRtpAudio::bytes_sent), required("mid", &OutboundRtpAudio::mid),
    required("mediaSourceId", &OutboundRtpAudio::media_source_id),
    required("remoteId", &OutboundRtpAudio::remote_id),
    required("headerBytesSent", &OutboundRtpAudio::header_bytes_sent),
    required("retransmittedPacketsSent", &OutboundRtpAudio::retransmitted_packets_sent),
    required("retransmittedBytesSent", &OutboundRtpAudio::retransmitted_bytes_sent),
    required("targetBitrate", &OutboundRtpAudio::target_bitrate),
    required("totalPacketSendDelay", &OutboundRtpAudio::total_packet_send_delay),
    required("nackCount", &OutboundRtpAudio::nack_count),
    defaulted("audioLevel", &OutboundRtpAudio::audio_level),
    required("active", &OutboundRtpAudio::active));

// qualityLimitationReason goes through the WireEnum texts above. qualityLimitationDurations fills
// a map keyed as the report writes it.
constexpr auto kOutboundRtpVideo = read::record(
    "OutboundRtpVideo", required("id", &OutboundRtpVideo::id),
    required("timestamp", &OutboundRtpVideo::timestamp), required("ssrc", &OutboundRtpVideo::ssrc),
    required("transportId", &OutboundRtpVideo::transport_id),
    required("codecId", &OutboundRtpVideo::codec_id),
    required("packetsSent", &OutboundRtpVideo::packets_sent),
    required("bytesSent", &OutboundRtpVideo::bytes_sent), required("mid", &OutboundRtpVideo::mid),
    optional("rid", &OutboundRtpVideo::rid),
    required("mediaSourceId", &OutboundRtpVideo::media_source_id),
    required("remoteId", &OutboundRtpVideo::remote_id),
    required("headerBytesSent", &OutboundRtpVideo::header_bytes_sent),
    required("retransmittedPacketsSent", &OutboundRtpVideo::retransmitted_packets_sent),
    required("retransmittedBytesSent", &OutboundRtpVideo::retransmitted_bytes_sent),
    optional("rtxSsrc", &OutboundRtpVideo::rtx_ssrc),
    required("targetBitrate", &OutboundRtpVideo::target_bitrate),
    required("totalEncodedBytesTarget", &OutboundRtpVideo::total_encoded_bytes_target),
    defaulted("frameWidth", &OutboundRtpVideo::frame_width),
    defaulted("frameHeight", &OutboundRtpVideo::frame_height),
    defaulted("framesPerSecond", &OutboundRtpVideo::frames_per_second),
    required("framesSent", &OutboundRtpVideo::frames_sent),
    required("hugeFramesSent", &OutboundRtpVideo::huge_frames_sent),
    required("framesEncoded", &OutboundRtpVideo::frames_encoded),
    required("keyFramesEncoded", &OutboundRtpVideo::key_frames_encoded),
    required("qpSum", &OutboundRtpVideo::qp_sum),
    required("totalEncodeTime", &OutboundRtpVideo::total_encode_time),
    required("totalPacketSendDelay", &OutboundRtpVideo::total_packet_send_delay),
    required("qualityLimitationReason", &OutboundRtpVideo::quality_limitation_reason),
    required("qualityLimitationDurations", &OutboundRtpVideo::quality_limitation_durations),
    required("qualityLimitationResolutionChanges",
             &OutboundRtpVideo::quality_limitation_resolution_changes),
    required("nackCount", &OutboundRtpVideo::nack_count),
    required("firCount", &OutboundRtpVideo::fir_count),
    required("pliCount", &OutboundRtpVideo::pli_count),
    required("active", &OutboundRtpVideo::active),
    optional("scalabilityMode", &OutboundRtpVideo::scalability_mode));

// Here "kind" is read as a plain string field, not split against a tag table, so it selects no
// record. fractionLost and jitter feed the sender's figures, which keep the largest value over all
// entries.
constexpr auto kRemoteInboundRtp = read::record(
    "RemoteInboundRtp", required("timestamp", &RemoteInboundRtp::timestamp),
    required("ssrc", &RemoteInboundRtp::ssrc), required("id", &RemoteInboundRtp::id),
    required("kind", &RemoteInboundRtp::kind),
    required("transportId", &RemoteInboundRtp::transport_id),
    required("codecId", &RemoteInboundRtp::codec_id),
    optional("packetsReceived", &RemoteInboundRtp::packets_received),
    required("packetsLost", &RemoteInboundRtp::packets_lost),
    required("jitter", &RemoteInboundRtp::jitter), required("localId", &RemoteInboundRtp::local_id),
    defaulted("roundTripTime", &RemoteInboundRtp::round_trip_time),
    required("totalRoundTripTime", &RemoteInboundRtp::total_round_trip_time),
    required("fractionLost", &RemoteInboundRtp::fraction_lost),
    required("roundTripTimeMeasurements", &RemoteInboundRtp::round_trip_time_measurements));

// roundTripTime is optional here but defaulted in RemoteInboundRtp, matching a
// std::optional<double> against a plain double in the two structs.
constexpr auto kRemoteOutboundRtp = read::record(
    "RemoteOutboundRtp", required("timestamp", &RemoteOutboundRtp::timestamp),
    required("ssrc", &RemoteOutboundRtp::ssrc), required("id", &RemoteOutboundRtp::id),
    required("kind", &RemoteOutboundRtp::kind),
    required("transportId", &RemoteOutboundRtp::transport_id),
    required("codecId", &RemoteOutboundRtp::codec_id),
    defaulted("packetsSent", &RemoteOutboundRtp::packets_sent),
    defaulted("bytesSent", &RemoteOutboundRtp::bytes_sent),
    required("localId", &RemoteOutboundRtp::local_id),
    defaulted("remoteTimestamp", &RemoteOutboundRtp::remote_timestamp),
    defaulted("reportsSent", &RemoteOutboundRtp::reports_sent),
    optional("roundTripTime", &RemoteOutboundRtp::round_trip_time),
    required("totalRoundTripTime", &RemoteOutboundRtp::total_round_trip_time),
    required("roundTripTimeMeasurements", &RemoteOutboundRtp::round_trip_time_measurements));

// Each count equals the number of members of its struct in records.h. A member added to a struct
// needs an entry in its description and a new count here.
static_assert(kTransport.kFieldCount == 16 && kCandidatePair.kFieldCount == 10);
static_assert(kMediaSourceAudio.kFieldCount == 8 && kMediaSourceVideo.kFieldCount == 6);
static_assert(kInboundRtpVideo.kFieldCount == 33 && kInboundRtpAudio.kFieldCount == 30);
static_assert(kOutboundRtpAudio.kFieldCount == 18 && kOutboundRtpVideo.kFieldCount == 35);
static_assert(kRemoteInboundRtp.kFieldCount == 14 && kRemoteOutboundRtp.kFieldCount == 14);

// Takes "kind" from what "type" left and reads the record it chooses, one
// reader per kind index.
template <class U, class Read0, class Read1>
ReadResult<U> read_kinded(const Content& content, const read::TagTable& kinds, Read0 read0,
                      Read1 read1) {
  // Splits "kind" off the content that "type" left, giving the kind's position in the table and
  // the rest of the content.
  auto tagged = read::split_tag(content, kinds, "kind");
  // Errors pass out unchanged, and no partial record is built.
  if (!tagged) return pelora::unexpected(std::move(tagged.error()));
  // Each kind table has two texts, so any position other than 0 takes the second reader.
  if (tagged->position == 0) {
    auto r = read0(tagged->content);
    if (!r) return pelora::unexpected(std::move(r.error()));
    // The table position becomes the alternative index. For OutboundRtp, "video" is position 1, is
    // read by read_outbound_rtp_video and is stored as alternative 1, OutboundRtpVideo.
    return U(std::in_place_index<0>, std::move(*r));
  }
  auto r = read1(tagged->content);
  if (!r) return pelora::unexpected(std::move(r.error()));
  return U(std::in_place_index<1>, std::move(*r));
}

template <std::size_t I, class T>
ReadResult<RtcStats> entry(ReadResult<T>&& r) {
  if (!r) return pelora::unexpected(std::move(r.error()));
  return RtcStats(std::in_place_index<I>, std::move(*r));
}

}  // namespace

// Each reader without a kind runs one description over the content that "type" left.
ReadResult<Transport> read_transport(const Content& c) { return read::read_record(kTransport, c); }
ReadResult<CandidatePair> read_candidate_pair(const Content& c) {
  return read::read_record(kCandidatePair, c);
}
ReadResult<RemoteInboundRtp> read_remote_inbound_rtp(const Content& c) {
  return read::read_record(kRemoteInboundRtp, c);
}
ReadResult<RemoteOutboundRtp> read_remote_outbound_rtp(const Content& c) {
  return read::read_record(kRemoteOutboundRtp, c);
}

// These use the same tables that read_kinded splits against, so a kind read here gives the index
// that read_kinded would use.
ReadResult<std::size_t> read_media_source_kind(Value kind) {
  return read::read_tag(kind, kMediaSourceKinds);
}
ReadResult<std::size_t> read_inbound_rtp_kind(Value kind) {
  return read::read_tag(kind, kInboundRtpKinds);
}
ReadResult<std::size_t> read_outbound_rtp_kind(Value kind) {
  return read::read_tag(kind, kOutboundRtpKinds);
}

ReadResult<MediaSourceAudio> read_media_source_audio(const Content& c) {
  return read::read_record(kMediaSourceAudio, c);
}
ReadResult<MediaSourceVideo> read_media_source_video(const Content& c) {
  return read::read_record(kMediaSourceVideo, c);
}
ReadResult<InboundRtpVideo> read_inbound_rtp_video(const Content& c) {
  return read::read_record(kInboundRtpVideo, c);
}
ReadResult<InboundRtpAudio> read_inbound_rtp_audio(const Content& c) {
  return read::read_record(kInboundRtpAudio, c);
}
ReadResult<OutboundRtpAudio> read_outbound_rtp_audio(const Content& c) {
  return read::read_record(kOutboundRtpAudio, c);
}
ReadResult<OutboundRtpVideo> read_outbound_rtp_video(const Content& c) {
  return read::read_record(kOutboundRtpVideo, c);
}

// The audio reader comes first, matching MediaSource and kMediaSourceKinds.
ReadResult<MediaSource> read_media_source(const Content& c) {
  return read_kinded<MediaSource>(c, kMediaSourceKinds, &read_media_source_audio,
                                  &read_media_source_video);
}
// The video reader comes first, because InboundRtp and kInboundRtpKinds both put video at index 0.
ReadResult<InboundRtp> read_inbound_rtp(const Content& c) {
  return read_kinded<InboundRtp>(c, kInboundRtpKinds, &read_inbound_rtp_video,
                                 &read_inbound_rtp_audio);
}
ReadResult<OutboundRtp> read_outbound_rtp(const Content& c) {
  return read_kinded<OutboundRtp>(c, kOutboundRtpKinds, &read_outbound_rtp_audio,
                                  &read_outbound_rtp_video);
}

// Dispatches on the "type" position; any failure, from the tag or from a record, returns as the
// result's error.
ReadResult<RtcStats> read_rtc_stats(Value element) {
  // Accepts the element as an object or as an array; what remains after "type" goes to the chosen
  // reader.
  auto tagged = read::split_tag(element, kTypeTable, read::TagForms::ObjectOrArray, "type");
  if (!tagged) return pelora::unexpected(std::move(tagged.error()));
  const Content& c = tagged->content;
  switch (tagged->position) {
    case 0: return entry<0>(read_transport(c));
    case 1: return entry<1>(read_candidate_pair(c));
    case 2: return entry<2>(read_media_source(c));
    case 3: return entry<3>(read_inbound_rtp(c));
    case 4: return entry<4>(read_outbound_rtp(c));
    case 5: return entry<5>(read_remote_inbound_rtp(c));
    // Takes position 6, "remote-outbound-rtp", the last entry of kTypes.
    default: return entry<6>(read_remote_outbound_rtp(c));
  }
}

}  // namespace webrtc
