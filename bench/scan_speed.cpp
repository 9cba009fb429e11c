// How fast a header-less text goes through HeaderStream, fed as the driver
// feeds it (64 KiB pieces, a Scan after each), beside one memchr pass for the
// NUL byte over the same piece, the least any reader of the text does. The
// text is made in memory, so no file system time is in the figures.
//
//   varnel_scan_speed [--benchmark_min_time=SECONDS] [--benchmark_filter=...]
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>

#include "header/header_stream.h"

namespace {

constexpr std::size_t kPiece = 64 << 10;

// A data export: an equals sign every 17 bytes, some after a 'y' as in a
// marker.
std::string XmlRows() {
  std::string rows;
  while (rows.size() < kPiece)
    rows += "<row id=\"12345\" name=\"Jan Kowalski\" city=\"Warszawa\" amount=\"1234.56\" />\n";
  rows.resize(kPiece);
  return rows;
}

// A text with no equals sign at all.
std::string NoEqualsSign() { return std::string(kPiece, 'x'); }

// One text of many pieces: the stream is never reset, as over one long file.
void Stream(benchmark::State& state, const std::string& piece) {
  varnel::HeaderStream stream;
  for (auto _ : state) {
    stream.Feed(piece);
    if (stream.Scan(varnel::TextEnd::MayContinue).settled.period)
      state.SkipWithError("a period found in a text without one");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kPiece));
}

void Memchr(benchmark::State& state, const std::string& piece) {
  for (auto _ : state) {
    benchmark::DoNotOptimize(std::memchr(piece.data(), '\0', piece.size()));
    benchmark::ClobberMemory();  // each pass is made, as over fresh bytes
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kPiece));
}

const std::string kRows = XmlRows();
const std::string kPlain = NoEqualsSign();

BENCHMARK_CAPTURE(Stream, xml_rows, kRows);
BENCHMARK_CAPTURE(Memchr, xml_rows, kRows);
BENCHMARK_CAPTURE(Stream, no_equals_sign, kPlain);
BENCHMARK_CAPTURE(Memchr, no_equals_sign, kPlain);

}  // namespace

BENCHMARK_MAIN();
