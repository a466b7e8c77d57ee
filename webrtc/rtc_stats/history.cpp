#include "webrtc/rtc_stats/history.h"

#include <cmath>
#include <limits>
#include <optional>
#include <type_traits>
#include <utility>

#include "mlog/log.h"
#include "orvo/debug/debug_text.h"
#include "webrtc/rtc_stats/text_form.h"

namespace webrtc {

namespace {

constexpr std::string_view kHistoryTarget = "webrtc::rtc_stats";

// Rounded half away from zero; NaN and negatives give 0, values past the
// type's range its largest value.
template <class U>
U round_saturated(double value) {
  double r = std::round(value);
  if (!(r > 0)) return 0;
  // 2^64 and 2^32 are exact in double; anything from there up saturates.
  constexpr double kLimit = static_cast<double>(std::numeric_limits<U>::max() / 2 + 1) * 2.0;
  if (r >= kLimit) return std::numeric_limits<U>::max();
  return static_cast<U>(r);
}

std::uint64_t add_saturated(std::uint64_t a, std::uint64_t b) {
  std::uint64_t sum = 0;
  return __builtin_add_overflow(a, b, &sum) ? std::numeric_limits<std::uint64_t>::max() : sum;
}

// Raises `figure` to `value`; a NaN never replaces a figure.
void raise(double& figure, double value) {
  if (value > figure) figure = value;
}

template <class E>
void log_entry(std::string_view label, const E& entry) {
  MLOG_INFO(kHistoryTarget, "{} {}", label, orvo::debug::debug_text(entry));
}

// The selected pair is named by the first transport that names one; the
// whole report is scanned, since the pair may come before its transport.
std::optional<std::string> selected_pair_id(const std::vector<RtcStats>& report) {
  for (const RtcStats& stats : report) {
    const auto* transport = std::get_if<Transport>(&stats);
    if (transport && !transport->selected_candidate_pair_id.empty())
      return transport->selected_candidate_pair_id;
  }
  return std::nullopt;
}

void take_rtt(const CandidatePair& pair, const std::optional<std::string>& selected,
              std::uint64_t& rtt_in_ms) {
  if (selected && pair.id == *selected)
    rtt_in_ms = round_saturated<std::uint64_t>(pair.current_round_trip_time * 1000.0);
}

// The entry of the same id in the previous report, when it is of this kind.
template <class E, class Map>
const E* previous_entry(const Map& previous, const std::string& id) {
  auto it = previous.find(id);
  return it == previous.end() ? nullptr : std::get_if<E>(&it->second);
}

// Bytes per second since the previous entry, counted only when both the
// timestamp (microseconds) and the counter grew; a reset adds nothing.
template <class E>
void add_rate(double& bytes_per_second, const E& entry, const E* previous,
              std::uint64_t E::*counter) {
  if (!previous || entry.timestamp <= previous->timestamp ||
      entry.*counter <= previous->*counter)
    return;
  const double bytes = static_cast<double>(entry.*counter - previous->*counter);
  const double seconds = static_cast<double>(entry.timestamp - previous->timestamp) / 1000000.0;
  bytes_per_second += bytes / seconds;
}

// The share of packets lost since the previous entry, when both counts grew.
// Taken in double: R + L in 64 bits can wrap.
template <class E>
void raise_fraction_lost(double& fraction_lost, const E& entry, const E& previous) {
  if (entry.packets_received <= previous.packets_received ||
      entry.packets_lost <= previous.packets_lost)
    return;
  const double lost = static_cast<double>(entry.packets_lost - previous.packets_lost);
  const double received = static_cast<double>(entry.packets_received - previous.packets_received);
  raise(fraction_lost, lost / (received + lost));
}

template <class Figures, class E>
void take_frames(Figures& figures, const E& entry) {
  figures.width = entry.frame_width;
  figures.height = entry.frame_height;
  figures.fps = round_saturated<std::uint32_t>(entry.frames_per_second);
}

template <class Entry, class E>
void keep(std::unordered_map<std::string, Entry>& map, E&& entry) {
  std::string id = entry.id;
  map.insert_or_assign(std::move(id), Entry(std::forward<E>(entry)));
}

}  // namespace

void RtcStatsHistory::collect_send_stats(std::vector<RtcStats> report, std::string_view label,
                                         SendStatsFigures& figures) {
  const auto previous_audio = std::exchange(audio, {});
  const auto previous_video = std::exchange(video, {});
  const auto selected = selected_pair_id(report);

  for (RtcStats& stats : report) {
    if (auto* pair = std::get_if<CandidatePair>(&stats)) {
      take_rtt(*pair, selected, figures.rtt_in_ms);
    } else if (auto* outbound = std::get_if<OutboundRtp>(&stats)) {
      if (auto* a = std::get_if<OutboundRtpAudio>(outbound)) {
        log_entry(label, *a);
        add_rate(figures.bytes_per_second, *a,
                 previous_entry<OutboundRtpAudio>(previous_audio, a->id),
                 &OutboundRtpAudio::bytes_sent);
        keep(audio, std::move(*a));
      } else {
        auto& v = std::get<OutboundRtpVideo>(*outbound);
        log_entry(label, v);
        if (figures.quality_limitation_reason == QualityLimitationReason::None)
          figures.quality_limitation_reason = v.quality_limitation_reason;
        if (v.active && v.frame_height > figures.height) take_frames(figures, v);
        add_rate(figures.bytes_per_second, v,
                 previous_entry<OutboundRtpVideo>(previous_video, v.id),
                 &OutboundRtpVideo::bytes_sent);
        keep(video, std::move(v));
      }
    } else if (auto* remote = std::get_if<RemoteInboundRtp>(&stats)) {
      log_entry(label, *remote);
      figures.packets_lost = add_saturated(figures.packets_lost, remote->packets_lost);
      raise(figures.fraction_lost, remote->fraction_lost);
      raise(figures.jitter_ms, remote->jitter * 1000.0);
    }
  }
}

void RtcStatsHistory::collect_receive_stats(std::vector<RtcStats> report, std::string_view label,
                                            ReceiveStatsFigures& figures) {
  const auto previous_audio = std::exchange(audio, {});
  const auto previous_video = std::exchange(video, {});
  const auto selected = selected_pair_id(report);

  // Rate and loss against the previous entry of the same id; then the
  // entry replaces it.
  auto against_previous = [&](auto& entry, const auto* previous, auto& map) {
    if (previous) {
      using E = std::remove_cvref_t<decltype(entry)>;
      add_rate(figures.bytes_per_second, entry, previous, &E::bytes_received);
      raise_fraction_lost(figures.fraction_lost, entry, *previous);
    }
    keep(map, std::move(entry));
  };

  for (RtcStats& stats : report) {
    if (auto* pair = std::get_if<CandidatePair>(&stats)) {
      take_rtt(*pair, selected, figures.rtt_in_ms);
    } else if (auto* inbound = std::get_if<InboundRtp>(&stats)) {
      if (auto* a = std::get_if<InboundRtpAudio>(inbound)) {
        log_entry(label, *a);
        figures.packets_lost = add_saturated(figures.packets_lost, a->packets_lost);
        raise(figures.jitter_ms, a->jitter * 1000.0);
        against_previous(*a, previous_entry<InboundRtpAudio>(previous_audio, a->id), audio);
      } else {
        auto& v = std::get<InboundRtpVideo>(*inbound);
        log_entry(label, v);
        figures.packets_lost = add_saturated(figures.packets_lost, v.packets_lost);
        raise(figures.jitter_ms, v.jitter * 1000.0);
        if (v.frame_height > figures.height) take_frames(figures, v);
        against_previous(v, previous_entry<InboundRtpVideo>(previous_video, v.id), video);
      }
    }
  }
}

}  // namespace webrtc
