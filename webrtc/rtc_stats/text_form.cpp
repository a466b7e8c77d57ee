/*
 * Turns the statistics records into their logged text. Each fmt_debug overload appends one record
 * to the caller's string through an orvo Record builder, which takes the type name and then one
 * field call per member, so the text lists the members in exactly the order the calls are written.
 * The quality limitation reason has a display name and a fmt_debug overload built on it, so the
 * same name appears wherever it is logged. The functions keep no state and only append to out,
 * never clearing it, so several records can be written into one string in turn.
 */
#include "webrtc/rtc_stats/text_form.h"

#include <array>

#include "orvo/debug/debug_text.h"

namespace webrtc {

using orvo::debug::Record;

// The enumerator's integer value indexes the table, so the names must stay in the enumerators'
// order and count; for example a reason with value 2 shows as "Bandwidth".
std::string_view display(QualityLimitationReason reason) {
  static constexpr std::array<std::string_view, 4> kNames{"None", "Cpu", "Bandwidth", "Other"};
  return kNames[static_cast<std::size_t>(reason)];
}

// Appends the display name alone, without quotes, so a reason reads the same inside a record as in
// the listener's output.
void fmt_debug(std::string& out, QualityLimitationReason reason) { out += display(reason); }

// The audio receive record: it alone has the FEC, sample, concealment and audio energy counters,
// and it writes id before ssrc.
void fmt_debug(std::string& out, const InboundRtpAudio& v) {
  Record(out, "InboundRtpAudio")
      .field("timestamp", v.timestamp)
      .field("id", v.id)
      .field("ssrc", v.ssrc)
      .field("transport_id", v.transport_id)
      .field("jitter", v.jitter)
      .field("packets_lost", v.packets_lost)
      .field("mid", v.mid)
      .field("packets_received", v.packets_received)
      .field("packets_discarded", v.packets_discarded)
      .field("fec_packets_received", v.fec_packets_received)
      .field("fec_packets_discarded", v.fec_packets_discarded)
      .field("fec_bytes_received", v.fec_bytes_received)
      .field("bytes_received", v.bytes_received)
      .field("header_bytes_received", v.header_bytes_received)
      .field("jitter_buffer_delay", v.jitter_buffer_delay)
      .field("jitter_buffer_target_delay", v.jitter_buffer_target_delay)
      .field("jitter_buffer_minimum_delay", v.jitter_buffer_minimum_delay)
      .field("jitter_buffer_emitted_count", v.jitter_buffer_emitted_count)
      .field("total_samples_received", v.total_samples_received)
      .field("concealed_samples", v.concealed_samples)
      .field("silent_concealed_samples", v.silent_concealed_samples)
      .field("concealment_events", v.concealment_events)
      .field("inserted_samples_for_deceleration", v.inserted_samples_for_deceleration)
      .field("removed_samples_for_acceleration", v.removed_samples_for_acceleration)
      .field("total_audio_energy", v.total_audio_energy)
      .field("total_samples_duration", v.total_samples_duration)
      .field("total_processing_delay", v.total_processing_delay)
      .field("relative_packet_arrival_delay", v.relative_packet_arrival_delay)
      .field("audio_level", v.audio_level)
      .field("delayed_packet_outage_samples", v.delayed_packet_outage_samples);
}

// The video receive record writes ssrc before id, so the two inbound records differ in field order
// as well as in fields; any expected logged text must follow the order of these calls.
void fmt_debug(std::string& out, const InboundRtpVideo& v) {
  Record(out, "InboundRtpVideo")
      .field("timestamp", v.timestamp)
      .field("ssrc", v.ssrc)
      .field("id", v.id)
      .field("transport_id", v.transport_id)
      .field("jitter", v.jitter)
      .field("packets_lost", v.packets_lost)
      .field("mid", v.mid)
      .field("packets_received", v.packets_received)
      .field("bytes_received", v.bytes_received)
      .field("header_bytes_received", v.header_bytes_received)
      .field("jitter_buffer_delay", v.jitter_buffer_delay)
      .field("jitter_buffer_target_delay", v.jitter_buffer_target_delay)
      .field("jitter_buffer_minimum_delay", v.jitter_buffer_minimum_delay)
      .field("jitter_buffer_emitted_count", v.jitter_buffer_emitted_count)
      .field("frame_height", v.frame_height)
      .field("frame_width", v.frame_width)
      .field("frames_per_second", v.frames_per_second)
      .field("frames_received", v.frames_received)
      .field("frames_dropped", v.frames_dropped)
      .field("frames_decoded", v.frames_decoded)
      .field("key_frames_decoded", v.key_frames_decoded)
      .field("pause_count", v.pause_count)
      .field("total_pauses_duration", v.total_pauses_duration)
      .field("freeze_count", v.freeze_count)
      .field("total_freezes_duration", v.total_freezes_duration)
      .field("fir_count", v.fir_count)
      .field("pli_count", v.pli_count)
      .field("nack_count", v.nack_count)
      .field("qp_sum", v.qp_sum)
      .field("power_efficient_decoder", v.power_efficient_decoder)
      .field("retransmitted_bytes_received", v.retransmitted_bytes_received)
      .field("retransmitted_packets_received", v.retransmitted_packets_received)
      .field("estimated_playout_timestamp", v.estimated_playout_timestamp);
}

// The audio send record carries audio_level and active but none of the frame, encoder or quality
// limitation fields of the video one.
void fmt_debug(std::string& out, const OutboundRtpAudio& v) {
  Record(out, "OutboundRtpAudio")
      .field("id", v.id)
      .field("timestamp", v.timestamp)
      .field("ssrc", v.ssrc)
      .field("transport_id", v.transport_id)
      .field("codec_id", v.codec_id)
      .field("packets_sent", v.packets_sent)
      .field("bytes_sent", v.bytes_sent)
      .field("mid", v.mid)
      .field("media_source_id", v.media_source_id)
      .field("remote_id", v.remote_id)
      .field("header_bytes_sent", v.header_bytes_sent)
      .field("retransmitted_packets_sent", v.retransmitted_packets_sent)
      .field("retransmitted_bytes_sent", v.retransmitted_bytes_sent)
      .field("target_bitrate", v.target_bitrate)
      .field("total_packet_send_delay", v.total_packet_send_delay)
      .field("nack_count", v.nack_count)
      .field("audio_level", v.audio_level)
      .field("active", v.active);
}

// rid, rtx_ssrc and the quality limitation fields exist only on this send record;
// quality_limitation_reason is an enum that has its own fmt_debug overload in this file.
void fmt_debug(std::string& out, const OutboundRtpVideo& v) {
  Record(out, "OutboundRtpVideo")
      .field("id", v.id)
      .field("timestamp", v.timestamp)
      .field("ssrc", v.ssrc)
      .field("transport_id", v.transport_id)
      .field("codec_id", v.codec_id)
      .field("packets_sent", v.packets_sent)
      .field("bytes_sent", v.bytes_sent)
      .field("mid", v.mid)
      .field("rid", v.rid)
      .field("media_source_id", v.media_source_id)
      .field("remote_id", v.remote_id)
      .field("header_bytes_sent", v.header_bytes_sent)
      .field("retransmitted_packets_sent", v.retransmitted_packets_sent)
      .field("retransmitted_bytes_sent", v.retransmitted_bytes_sent)
      .field("rtx_ssrc", v.rtx_ssrc)
      .field("target_bitrate", v.target_bitrate)
      .field("total_encoded_bytes_target", v.total_encoded_bytes_target)
      .field("frame_width", v.frame_width)
      .field("frame_height", v.frame_height)
      .field("frames_per_second", v.frames_per_second)
      .field("frames_sent", v.frames_sent)
      .field("huge_frames_sent", v.huge_frames_sent)
      .field("frames_encoded", v.frames_encoded)
      .field("key_frames_encoded", v.key_frames_encoded)
      .field("qp_sum", v.qp_sum)
      .field("total_encode_time", v.total_encode_time)
      .field("total_packet_send_delay", v.total_packet_send_delay)
      .field("quality_limitation_reason", v.quality_limitation_reason)
      .field("quality_limitation_durations", v.quality_limitation_durations)
      .field("quality_limitation_resolution_changes", v.quality_limitation_resolution_changes)
      .field("nack_count", v.nack_count)
      .field("fir_count", v.fir_count)
      .field("pli_count", v.pli_count)
      .field("active", v.active)
      .field("scalability_mode", v.scalability_mode);
}

// One record covers both media kinds, so kind is written as a field instead of being part of the
// type name.
void fmt_debug(std::string& out, const RemoteInboundRtp& v) {
  Record(out, "RemoteInboundRtp")
      .field("timestamp", v.timestamp)
      .field("ssrc", v.ssrc)
      .field("id", v.id)
      .field("kind", v.kind)
      .field("transport_id", v.transport_id)
      .field("codec_id", v.codec_id)
      .field("packets_received", v.packets_received)
      .field("packets_lost", v.packets_lost)
      .field("jitter", v.jitter)
      .field("local_id", v.local_id)
      .field("round_trip_time", v.round_trip_time)
      .field("total_round_trip_time", v.total_round_trip_time)
      .field("fraction_lost", v.fraction_lost)
      .field("round_trip_time_measurements", v.round_trip_time_measurements);
}

}  // namespace webrtc
