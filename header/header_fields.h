#pragma once

#include <optional>
#include <string_view>

namespace varnel {

// Whether a text is a whole document or only the part of it read so far.
enum class TextEnd { Complete, MayContinue };

// A value cut out of a document text, and whether it is final: a settled value
// cannot change, whatever text might still follow.
template <class Value>
struct Settling {
  Value value{};
  bool settled = false;
};

using AttributeCut = Settling<std::optional<std::string_view>>;
using BetweenCut = Settling<std::string_view>;

inline constexpr std::string_view kTypeCodeMarker = "idTypu=";
inline constexpr std::string_view kVersionStartMarker = "wersjaTypu=\"";
inline constexpr std::string_view kVersionEndMarker = "\"";
inline constexpr std::string_view kPeriodMarker = "okresSprawozdawczy=";
inline constexpr std::string_view kPeselMarker = "pesel=";

// The value after the first occurrence of `marker`: one byte after the marker
// is skipped, whatever it is, and the value runs to the first blank after it,
// less the one byte before that blank. Absent when the marker or the blank is
// missing.
AttributeCut CutAttributeValue(std::string_view text, std::string_view marker,
                               TextEnd end = TextEnd::Complete);

// The bytes between the first `start` marker and the first `finish` marker
// after it; empty when either is missing.
BetweenCut TextBetween(std::string_view text, std::string_view start,
                       std::string_view finish,
                       TextEnd end = TextEnd::Complete);

// The header values of one document. The views point into the text they were
// cut from.
struct HeaderFields {
  std::optional<std::string_view> typeCode;
  std::string_view typeVersion;
  std::optional<std::string_view> period;
  std::optional<std::string_view> pesel;

  friend bool operator==(const HeaderFields&, const HeaderFields&) = default;
};

struct HeaderSettled {
  bool typeCode = false;
  bool typeVersion = false;
  bool period = false;
  bool pesel = false;
};

struct HeaderScan {
  HeaderFields fields;
  HeaderSettled settled;
};

// All four values of a text, each on its own, with whether each is final.
HeaderScan ScanHeader(std::string_view text, TextEnd end);

inline HeaderFields ExtractHeaderFields(std::string_view text) {
  return ScanHeader(text, TextEnd::Complete).fields;
}

}  // namespace varnel
