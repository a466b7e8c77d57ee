// The JSON reader on a corpus of realistic signalling frames, against
// nlohmann-json's parse of the same bytes.
//
//   OrvoParse     parse into the buffered value, with the trailing test
//   OrvoFullRead  the same, then every member read into owned records
//   NlohmannParse nlohmann::json::parse
//
// The counter mem_per_byte is the buffered value's memory (nodes and undone
// escapes) per byte of frame over the whole corpus, worst_frame_mem_per_byte
// the same for the frame where it is highest.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "orvo/data/comm.h"
#include "orvo/json/value.h"
#include "orvo/read/values.h"

namespace {

using namespace orvo;

const std::vector<std::string>& frames() {
  static const std::vector<std::string> corpus = [] {
    std::vector<std::filesystem::path> paths;
    for (const auto& entry : std::filesystem::directory_iterator(ORVO_BENCH_FRAMES))
      paths.push_back(entry.path());
    std::sort(paths.begin(), paths.end());
    std::vector<std::string> texts;
    for (const auto& path : paths) {
      std::ifstream in(path, std::ios::binary);
      texts.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    return texts;
  }();
  return corpus;
}

std::size_t corpus_bytes() {
  std::size_t n = 0;
  for (const auto& f : frames()) n += f.size();
  return n;
}

// What the message readers keep of a frame: every member read into owned
// values, nested records by their own readers.
std::size_t read_member(std::string_view key, json::Value v) {
  auto ok = [](const auto& r) { return r ? std::size_t{1} : std::size_t{0}; };
  if (key == "publishers") return ok(read::read_value<std::vector<data::Publisher>>(v));
  if (key == "talkingPublishers")
    return ok(read::read_value<std::vector<data::TalkingPublisher>>(v));
  if (key == "sessionDescription") return ok(data::SessionDescription::deserialize(v));
  if (key == "media") return ok(data::MediaConfig::deserialize(v));
  if (key == "options") return ok(data::PublishOptions::deserialize(v));
  if (key == "data") return ok(data::CustomEventData::deserialize(v));
  if (key == "publisher") {
    if (auto p = data::Publisher::deserialize(v)) return 1;
    return ok(data::TalkingPublisher::deserialize(v));
  }
  if (key == "subscribedProfiles") return ok(read::read_value<std::vector<data::SpatialLayer>>(v));
  switch (v.kind()) {
    case json::Kind::String: return ok(read::read_text(v));
    case json::Kind::UInt: return ok(read::read_u64(v));
    case json::Kind::Bool: return ok(read::read_bool(v));
    case json::Kind::Array:
    case json::Kind::Object: {
      std::size_t n = 0;
      if (v.is_object()) {
        for (json::Member m : v.members()) n += read_member(m.key, m.value);
      } else {
        for (json::Value e : v.elements()) n += read_member({}, e);
      }
      return n;
    }
    default: return 0;
  }
}

void OrvoParse(benchmark::State& state) {
  for (auto _ : state) {
    for (const auto& text : frames()) {
      auto doc = json::Document::parse(text);
      benchmark::DoNotOptimize(doc->trailing_error());
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * corpus_bytes()));
  std::size_t memory = 0;
  double worst = 0;
  for (const auto& text : frames()) {
    std::size_t used = json::Document::parse(text)->memory_used();
    memory += used;
    worst = std::max(worst, static_cast<double>(used) / static_cast<double>(text.size()));
  }
  state.counters["mem_per_byte"] = static_cast<double>(memory) / static_cast<double>(corpus_bytes());
  state.counters["worst_frame_mem_per_byte"] = worst;
}

void OrvoFullRead(benchmark::State& state) {
  for (auto _ : state) {
    for (const auto& text : frames()) {
      auto doc = json::Document::parse(text);
      benchmark::DoNotOptimize(doc->trailing_error());
      std::size_t n = 0;
      for (json::Member m : doc->root().members()) n += read_member(m.key, m.value);
      benchmark::DoNotOptimize(n);
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * corpus_bytes()));
}

void NlohmannParse(benchmark::State& state) {
  for (auto _ : state) {
    for (const auto& text : frames()) {
      auto value = nlohmann::json::parse(text);
      benchmark::DoNotOptimize(value);
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * corpus_bytes()));
}

BENCHMARK(OrvoParse);
BENCHMARK(OrvoFullRead);
BENCHMARK(NlohmannParse);

}  // namespace

BENCHMARK_MAIN();
