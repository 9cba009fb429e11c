#include "header/header_fields.h"

namespace varnel {
namespace {

// A value cut after a marker, with the fewest bytes it can hold.
struct BoundedCut {
  AttributeCut cut;
  std::size_t atLeast = 0;
};

BoundedCut CutBounded(std::string_view text, std::string_view marker, TextEnd end) {
  const bool complete = end == TextEnd::Complete;
  if (marker.empty()) return {{std::nullopt, true}};
  const auto at = text.find(marker);
  if (at == std::string_view::npos) return {{std::nullopt, complete}};
  // One byte after the equals sign is skipped, whatever it is (normally the
  // opening quotation mark).
  const auto restStart = at + marker.size() + 1;
  const auto rest =
      restStart < text.size() ? text.substr(restStart) : std::string_view{};
  const auto blank = rest.find(' ');
  if (blank == std::string_view::npos)
    return {{std::nullopt, complete}, rest.empty() ? 0 : rest.size() - 1};
  // The blank and the byte before it (normally the closing quotation mark)
  // are dropped.
  const auto value = rest.substr(0, blank >= 1 ? blank - 1 : 0);
  return {{value, true}, value.size()};
}

}  // namespace

AttributeCut CutAttributeValue(std::string_view text, std::string_view marker,
                               TextEnd end) {
  return CutBounded(text, marker, end).cut;
}

std::size_t AttributeValueAtLeast(std::string_view text, std::string_view marker) {
  return CutBounded(text, marker, TextEnd::MayContinue).atLeast;
}

BetweenCut TextBetween(std::string_view text, std::string_view start,
                       std::string_view finish, TextEnd end) {
  const bool complete = end == TextEnd::Complete;
  if (start.empty() || finish.empty()) return {{}, true};
  const auto at = text.find(start);
  if (at == std::string_view::npos) return {{}, complete};
  const auto tail = text.substr(at + start.size());
  const auto close = tail.find(finish);
  if (close == std::string_view::npos) return {{}, complete};
  return {tail.substr(0, close), true};
}

HeaderScan ScanHeader(std::string_view text, TextEnd end) {
  const BoundedCut code = CutBounded(text, kTypeCodeMarker, end);
  const auto version =
      TextBetween(text, kVersionStartMarker, kVersionEndMarker, end);
  const auto period = CutAttributeValue(text, kPeriodMarker, end);
  const auto pesel = CutAttributeValue(text, kPeselMarker, end);
  HeaderScan scan;
  scan.fields = {code.cut.value, version.value, period.value, pesel.value};
  scan.settled = {code.cut.settled, version.settled, period.settled, pesel.settled};
  scan.typeCodeAtLeast = code.atLeast;
  return scan;
}

}  // namespace varnel
