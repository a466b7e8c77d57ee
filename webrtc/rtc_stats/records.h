// The records of a peer connection's statistics report, one per statistics
// type the system uses, with the report's members in declaration order (which
// is also the order of an entry's array form and of a record's text form).
// Counters are unsigned; "timestamp" counts microseconds.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <variant>

namespace webrtc {

// The enums in this file are read from their report texts through the WireEnum tables in read.cpp,
// which list the texts in each enum's declaration order.
enum class IceRole : std::uint8_t { Unknown, Controlling, Controlled };
enum class DtlsState : std::uint8_t { New, Connecting, Connected, Closed, Failed };
// Closed first, connected last.
enum class IceTransportState : std::uint8_t {
  Closed,
  Failed,
  Disconnected,
  New,
  Checking,
  Completed,
  Connected,
};
enum class DtlsRole : std::uint8_t { Client, Server, Unknown };
// None is the starting value of the sender figures. collect_send_stats takes the first reason
// among video entries that differs from None, so a later Cpu does not replace an earlier
// Bandwidth.
enum class QualityLimitationReason : std::uint8_t { None, Cpu, Bandwidth, Other };

// Time spent in each quality limitation state, keyed as the report writes it.
using QualityLimitationDurations = std::unordered_map<std::string, double>;

struct Transport {
  std::string id;
  std::uint64_t timestamp = 0;
  // 32-bit here, unlike the same counters of the pair and the RTP entries.
  std::uint32_t packets_sent = 0;
  std::uint32_t packets_received = 0;
  std::uint32_t bytes_sent = 0;
  std::uint32_t bytes_received = 0;
  IceRole ice_role = IceRole::Unknown;
  std::string ice_local_username_fragment;
  DtlsState dtls_state = DtlsState::New;
  IceTransportState ice_state = IceTransportState::Closed;
  // Both collect methods take the pair id from the first transport in the report whose id here is
  // non-empty. They scan the whole report, so the pair may come before its transport.
  std::string selected_candidate_pair_id;
  std::string tls_version;
  std::string dtls_cipher;
  DtlsRole dtls_role = DtlsRole::Client;
  std::string srtp_cipher;
  std::uint32_t selected_candidate_pair_changes = 0;
  friend bool operator==(const Transport&, const Transport&) = default;
};

struct CandidatePair {
  // This id is matched against the transport's selected_candidate_pair_id; only that pair's
  // round-trip time reaches the figures.
  std::string id;
  bool nominated = false;
  std::string state;
  // take_rtt multiplies by 1000 and rounds half away from zero: 0.0456 s gives 46 ms, and NaN or a
  // negative value gives 0.
  double current_round_trip_time = 0.0;  // seconds
  double total_round_trip_time = 0.0;
  double available_outgoing_bitrate = 0.0;
  std::uint64_t bytes_received = 0;
  std::uint64_t bytes_sent = 0;
  std::uint64_t packets_received = 0;
  std::uint64_t packets_sent = 0;
  friend bool operator==(const CandidatePair&, const CandidatePair&) = default;
};

struct MediaSourceAudio {
  std::uint64_t timestamp = 0;
  std::string id;
  std::string track_identifier;
  double audio_level = 0.0;
  std::optional<std::int32_t> echo_return_loss;
  std::optional<double> echo_return_loss_enhancement;
  double total_audio_energy = 0.0;
  double total_samples_duration = 0.0;
  friend bool operator==(const MediaSourceAudio&, const MediaSourceAudio&) = default;
};

struct MediaSourceVideo {
  std::uint64_t timestamp = 0;
  std::string id;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t frames = 0;
  float frames_per_second = 0.0f;
  friend bool operator==(const MediaSourceVideo&, const MediaSourceVideo&) = default;
};

struct InboundRtpVideo {
  std::uint64_t timestamp = 0;
  std::uint32_t ssrc = 0;
  std::string id;
  std::string transport_id;
  double jitter = 0.0;  // seconds
  // The receive figures add this total across entries, saturating at the largest uint64_t value,
  // and take the loss share from its growth against the previous report.
  std::uint64_t packets_lost = 0;
  std::string mid;
  // Loss share example: packets_received going from 1,000 to 1,095 and packets_lost from 10 to 15
  // gives 5 / (95 + 5) = 0.05. fraction_lost keeps the largest share of any entry.
  std::uint64_t packets_received = 0;
  // Rate example: bytes_received going from 1,000,000 to 1,250,000 while timestamp advances
  // 2,000,000 microseconds adds 125,000 bytes per second. If either value fails to grow, the entry
  // adds nothing.
  std::uint64_t bytes_received = 0;
  std::uint64_t header_bytes_received = 0;
  double jitter_buffer_delay = 0.0;
  std::optional<double> jitter_buffer_target_delay;
  std::optional<double> jitter_buffer_minimum_delay;
  std::uint64_t jitter_buffer_emitted_count = 0;
  // The receive figures take width, height and fps from the entry with the tallest frame.
  // frames_per_second is rounded, so 29.97 reports 30.
  std::uint32_t frame_height = 0;
  std::uint32_t frame_width = 0;
  double frames_per_second = 0.0;
  std::uint32_t frames_received = 0;
  std::uint32_t frames_dropped = 0;
  std::uint32_t frames_decoded = 0;
  std::uint32_t key_frames_decoded = 0;
  std::uint32_t pause_count = 0;
  double total_pauses_duration = 0.0;
  std::uint32_t freeze_count = 0;
  double total_freezes_duration = 0.0;
  std::uint32_t fir_count = 0;
  std::uint32_t pli_count = 0;
  std::uint32_t nack_count = 0;
  std::optional<std::uint32_t> qp_sum;
  std::optional<bool> power_efficient_decoder;
  std::optional<std::uint64_t> retransmitted_bytes_received;
  std::optional<std::uint64_t> retransmitted_packets_received;
  std::optional<double> estimated_playout_timestamp;
  friend bool operator==(const InboundRtpVideo&, const InboundRtpVideo&) = default;
};

struct InboundRtpAudio {
  std::uint64_t timestamp = 0;
  std::string id;
  std::uint32_t ssrc = 0;
  std::string transport_id;
  // This value is multiplied by 1000 into jitter_ms, and the largest over all audio and video
  // entries is kept.
  double jitter = 0.0;  // seconds
  std::uint64_t packets_lost = 0;
  std::string mid;
  std::uint64_t packets_received = 0;
  std::uint64_t packets_discarded = 0;
  std::uint64_t fec_packets_received = 0;
  std::uint64_t fec_packets_discarded = 0;
  std::optional<std::uint64_t> fec_bytes_received;
  std::uint64_t bytes_received = 0;
  std::uint64_t header_bytes_received = 0;
  double jitter_buffer_delay = 0.0;
  double jitter_buffer_target_delay = 0.0;
  double jitter_buffer_minimum_delay = 0.0;
  std::uint64_t jitter_buffer_emitted_count = 0;
  std::uint64_t total_samples_received = 0;
  std::uint64_t concealed_samples = 0;
  std::uint64_t silent_concealed_samples = 0;
  std::uint64_t concealment_events = 0;
  std::uint64_t inserted_samples_for_deceleration = 0;
  std::uint64_t removed_samples_for_acceleration = 0;
  double total_audio_energy = 0.0;
  double total_samples_duration = 0.0;
  std::optional<double> total_processing_delay;
  double relative_packet_arrival_delay = 0.0;
  double audio_level = 0.0;
  std::uint64_t delayed_packet_outage_samples = 0;
  friend bool operator==(const InboundRtpAudio&, const InboundRtpAudio&) = default;
};

struct OutboundRtpAudio {
  std::string id;
  std::uint64_t timestamp = 0;
  std::uint32_t ssrc = 0;
  std::string transport_id;
  std::string codec_id;
  std::uint64_t packets_sent = 0;
  // Both outbound kinds add their bytes_sent growth per second, against the previous report's
  // entry with the same id, into one bytes_per_second figure. A new id, or a counter that did not
  // grow, adds nothing.
  std::uint64_t bytes_sent = 0;
  std::string mid;
  std::string media_source_id;
  std::string remote_id;
  std::uint64_t header_bytes_sent = 0;
  std::uint64_t retransmitted_packets_sent = 0;
  std::uint64_t retransmitted_bytes_sent = 0;
  double target_bitrate = 0.0;
  double total_packet_send_delay = 0.0;
  std::uint32_t nack_count = 0;
  double audio_level = 0.0;
  bool active = false;
  friend bool operator==(const OutboundRtpAudio&, const OutboundRtpAudio&) = default;
};

struct OutboundRtpVideo {
  std::string id;
  std::uint64_t timestamp = 0;
  std::uint32_t ssrc = 0;
  std::string transport_id;
  std::string codec_id;
  std::uint64_t packets_sent = 0;
  std::uint64_t bytes_sent = 0;
  std::string mid;
  std::optional<std::string> rid;
  std::string media_source_id;
  std::string remote_id;
  std::uint64_t header_bytes_sent = 0;
  std::uint64_t retransmitted_packets_sent = 0;
  std::uint64_t retransmitted_bytes_sent = 0;
  std::optional<std::uint32_t> rtx_ssrc;
  double target_bitrate = 0.0;
  std::uint64_t total_encoded_bytes_target = 0;
  std::uint32_t frame_width = 0;
  // Only entries with active set compete for the frame size; the tallest of them gives width,
  // height and the rounded fps.
  std::uint32_t frame_height = 0;
  double frames_per_second = 0.0;
  std::uint32_t frames_sent = 0;
  std::uint32_t huge_frames_sent = 0;
  std::uint32_t frames_encoded = 0;
  std::uint32_t key_frames_encoded = 0;
  std::uint64_t qp_sum = 0;
  double total_encode_time = 0.0;
  double total_packet_send_delay = 0.0;
  QualityLimitationReason quality_limitation_reason = QualityLimitationReason::None;
  QualityLimitationDurations quality_limitation_durations;
  std::uint32_t quality_limitation_resolution_changes = 0;
  std::uint32_t nack_count = 0;
  std::uint32_t fir_count = 0;
  std::uint32_t pli_count = 0;
  bool active = false;
  std::optional<std::string> scalability_mode;
  friend bool operator==(const OutboundRtpVideo&, const OutboundRtpVideo&) = default;
};

// What the remote receiver reported of a stream this side sends.
struct RemoteInboundRtp {
  std::uint64_t timestamp = 0;
  std::uint32_t ssrc = 0;
  std::string id;
  std::string kind;  // as the report writes it; not a tag here
  std::string transport_id;
  std::string codec_id;
  std::optional<std::uint32_t> packets_received;
  // This count is added into packets_lost, with saturation, over all remote inbound entries, while
  // fraction_lost and jitter keep their largest values.
  std::uint64_t packets_lost = 0;
  double jitter = 0.0;  // seconds
  std::string local_id;
  double round_trip_time = 0.0;
  double total_round_trip_time = 0.0;
  double fraction_lost = 0.0;
  std::uint64_t round_trip_time_measurements = 0;
  friend bool operator==(const RemoteInboundRtp&, const RemoteInboundRtp&) = default;
};

// What the remote sender reported of a stream this side receives.
struct RemoteOutboundRtp {
  std::uint64_t timestamp = 0;
  std::uint32_t ssrc = 0;
  std::string id;
  std::string kind;
  std::string transport_id;
  std::string codec_id;
  std::uint64_t packets_sent = 0;
  std::uint64_t bytes_sent = 0;
  std::string local_id;
  std::uint64_t remote_timestamp = 0;
  std::uint64_t reports_sent = 0;
  std::optional<double> round_trip_time;
  double total_round_trip_time = 0.0;
  std::uint64_t round_trip_time_measurements = 0;
  friend bool operator==(const RemoteOutboundRtp&, const RemoteOutboundRtp&) = default;
};

// The entries tagged again by "kind"; each union's own variant order is also
// the order of its kind indexes.
using MediaSource = std::variant<MediaSourceAudio, MediaSourceVideo>;
using InboundRtp = std::variant<InboundRtpVideo, InboundRtpAudio>;
using OutboundRtp = std::variant<OutboundRtpAudio, OutboundRtpVideo>;

}  // namespace webrtc
