// The readers of the statistics entries, on the record engine. An entry's
// "type" is taken by RtcStats::parse; the readers here get what it left (the
// other members of the object, or the array form's further elements).
#pragma once

#include <cstddef>

#include "orvo/read/record.h"
#include "webrtc/rtc_stats/records.h"
#include "webrtc/rtc_stats/rtc_stats.h"

namespace webrtc {

using orvo::read::Content;
template <class T>
using ReadResult = orvo::read::Result<T>;
using orvo::json::Value;

// One report element: "type", then "kind" where the type has one, then the
// record; a failure leaves the element out of the report.
ReadResult<RtcStats> read_rtc_stats(Value element);

ReadResult<Transport> read_transport(const Content& content);
ReadResult<CandidatePair> read_candidate_pair(const Content& content);
ReadResult<RemoteInboundRtp> read_remote_inbound_rtp(const Content& content);
ReadResult<RemoteOutboundRtp> read_remote_outbound_rtp(const Content& content);

// The "kind" readers: a text naming a variant, or the unsigned variant index.
ReadResult<std::size_t> read_media_source_kind(Value kind);    // "audio", "video"
ReadResult<std::size_t> read_inbound_rtp_kind(Value kind);     // "video", "audio"
ReadResult<std::size_t> read_outbound_rtp_kind(Value kind);    // "audio", "video"

// Take "kind" from what "type" left, then read the chosen record.
ReadResult<MediaSource> read_media_source(const Content& content);
ReadResult<InboundRtp> read_inbound_rtp(const Content& content);
ReadResult<OutboundRtp> read_outbound_rtp(const Content& content);

// The records, from what "type" and "kind" left.
ReadResult<MediaSourceAudio> read_media_source_audio(const Content& content);
ReadResult<MediaSourceVideo> read_media_source_video(const Content& content);
ReadResult<InboundRtpVideo> read_inbound_rtp_video(const Content& content);
ReadResult<InboundRtpAudio> read_inbound_rtp_audio(const Content& content);
ReadResult<OutboundRtpAudio> read_outbound_rtp_audio(const Content& content);
ReadResult<OutboundRtpVideo> read_outbound_rtp_video(const Content& content);

}  // namespace webrtc
