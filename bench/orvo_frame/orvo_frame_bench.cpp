// Whole received frames classified and read into their messages, over a
// mixed corpus of replies, server events and PINGs, against nlohmann-json's
// parse of the same bytes. Both report bytes/s and frames/s (items).
//
//   OrvoClassify   OrvoR::from_text: parse once, reply / event / PING
//                  readings, every record read into owned values
//   NlohmannParse  nlohmann::json::parse (a tree only, nothing read)
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "orvo/data/frame.h"

namespace {

const std::vector<std::string>& frames() {
  static const std::vector<std::string> corpus = [] {
    std::vector<std::filesystem::path> paths;
    std::string dirs = ORVO_FRAME_DIRS;
    for (std::size_t start = 0; start <= dirs.size();) {
      std::size_t end = std::min(dirs.find(':', start), dirs.size());
      for (const auto& entry : std::filesystem::directory_iterator(dirs.substr(start, end - start)))
        paths.push_back(entry.path());
      start = end + 1;
    }
    std::sort(paths.begin(), paths.end());
    std::vector<std::string> texts;
    for (const auto& path : paths) {
      std::ifstream in(path, std::ios::binary);
      texts.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
      // A corpus frame that does not classify would measure the error path.
      if (!orvo::data::OrvoR::from_text(texts.back())) std::abort();
    }
    return texts;
  }();
  return corpus;
}

std::int64_t corpus_bytes() {
  std::int64_t n = 0;
  for (const auto& f : frames()) n += static_cast<std::int64_t>(f.size());
  return n;
}

void report(benchmark::State& state) {
  state.SetBytesProcessed(state.iterations() * corpus_bytes());
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(frames().size()));
}

void OrvoClassify(benchmark::State& state) {
  for (auto _ : state) {
    for (const auto& text : frames()) {
      auto frame = orvo::data::OrvoR::from_text(text);
      benchmark::DoNotOptimize(frame);
    }
  }
  report(state);
}

void NlohmannParse(benchmark::State& state) {
  for (auto _ : state) {
    for (const auto& text : frames()) {
      auto value = nlohmann::json::parse(text);
      benchmark::DoNotOptimize(value);
    }
  }
  report(state);
}

BENCHMARK(OrvoClassify);
BENCHMARK(NlohmannParse);

}  // namespace

BENCHMARK_MAIN();
