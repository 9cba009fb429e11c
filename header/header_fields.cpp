#include "header/header_fields.h"

namespace varnel {

AttributeCut CutAttributeValue(std::string_view text, std::string_view marker,
                               TextEnd end) {
  const bool complete = end == TextEnd::Complete;
  if (marker.empty()) return {std::nullopt, true};
  const auto at = text.find(marker);
  if (at == std::string_view::npos) return {std::nullopt, complete};
  // One byte after the equals sign is skipped, whatever it is (normally the
  // opening quotation mark).
  const auto restStart = at + marker.size() + 1;
  const auto rest =
      restStart < text.size() ? text.substr(restStart) : std::string_view{};
  const auto blank = rest.find(' ');
  if (blank == std::string_view::npos) return {std::nullopt, complete};
  // The blank and the byte before it (normally the closing quotation mark)
  // are dropped.
  return {rest.substr(0, blank >= 1 ? blank - 1 : 0), true};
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
  const auto code = CutAttributeValue(text, kTypeCodeMarker, end);
  const auto version =
      TextBetween(text, kVersionStartMarker, kVersionEndMarker, end);
  const auto period = CutAttributeValue(text, kPeriodMarker, end);
  const auto pesel = CutAttributeValue(text, kPeselMarker, end);
  return {{code.value, version.value, period.value, pesel.value},
          {code.settled, version.settled, period.settled, pesel.settled}};
}

}  // namespace varnel
