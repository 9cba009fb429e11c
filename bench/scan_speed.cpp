// How fast a header-less text goes through HeaderStream, fed as the driver
// feeds it (64 KiB pieces, a Scan after each), beside one memchr pass for the
// NUL byte over the same pieces, the least any reader of the text does. The
// text is made in memory, so no file system time is in the figures.
//
//   varnel_scan_speed [GiB]     (default 1)
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>

#include "header/header_stream.h"

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point since) {
  return std::chrono::duration<double>(Clock::now() - since).count();
}

}  // namespace

int main(int argc, char** argv) {
  const double gib = argc > 1 ? std::atof(argv[1]) : 1.0;
  constexpr std::size_t kPiece = 64 << 10;
  const std::size_t pieces = static_cast<std::size_t>(gib * (1 << 30) / kPiece);
  // A data export: an equals sign every 17 bytes, some after a 'y' as in a
  // marker; and a text with no equals sign at all.
  std::string rows;
  while (rows.size() < kPiece)
    rows += "<row id=\"12345\" name=\"Jan Kowalski\" city=\"Warszawa\" amount=\"1234.56\" />\n";
  rows.resize(kPiece);
  std::string plain(kPiece, 'x');

  varnel::HeaderStream stream;
  std::printf("%-28s %12s %12s\n", "text", "stream GB/s", "memchr GB/s");
  for (const auto& [what, piece] : {std::pair{"XML rows, no markers", &rows},
                                     std::pair{"no equals sign", &plain}}) {
    stream.Reset();
    std::size_t settled = 0;
    const auto start = Clock::now();
    for (std::size_t i = 0; i < pieces; ++i) {
      stream.Feed(*piece);
      settled += stream.Scan(varnel::TextEnd::MayContinue).settled.period;
    }
    const double streamSeconds = Seconds(start);
    const auto again = Clock::now();
    std::size_t nul = 0;
    for (std::size_t i = 0; i < pieces; ++i) {
      nul += std::memchr(piece->data(), '\0', piece->size()) != nullptr;
      asm volatile("" ::: "memory");  // each pass is made, as over fresh bytes
    }
    const double memchrSeconds = Seconds(again);
    const double bytes = double(pieces) * kPiece;
    std::printf("%-28s %12.2f %12.2f%s\n", what, bytes / streamSeconds / 1e9,
                bytes / memchrSeconds / 1e9, settled + nul ? " (unexpected find)" : "");
  }
}
