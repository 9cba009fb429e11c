#pragma once

#include <cstddef>
#include <cstdint>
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

// The fewest bytes that the value after `marker` can hold, judged from a text
// that may continue: while no blank follows the marker, the value, if one
// comes at all, keeps every byte met after the skipped one but the last. The
// value's length once it is settled; 0 when the marker is not met.
std::size_t AttributeValueAtLeast(std::string_view text, std::string_view marker);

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

  friend bool operator==(const HeaderSettled&, const HeaderSettled&) = default;
};

// How many bytes of each value its view leaves out: the real value is that
// much longer. Only a value cut short by a stream's cap leaves bytes out.
struct HeaderOmitted {
  std::uint64_t typeCode = 0;
  std::uint64_t typeVersion = 0;
  std::uint64_t period = 0;
  std::uint64_t pesel = 0;

  friend bool operator==(const HeaderOmitted&, const HeaderOmitted&) = default;
};

struct HeaderScan {
  HeaderFields fields;
  HeaderSettled settled;
  HeaderOmitted omitted{};
  // The fewest bytes the type code can hold (AttributeValueAtLeast), also
  // while it is not settled.
  std::uint64_t typeCodeAtLeast = 0;

  friend bool operator==(const HeaderScan&, const HeaderScan&) = default;
};

// All four values of a text, each on its own, with whether each is final.
HeaderScan ScanHeader(std::string_view text, TextEnd end);

inline HeaderFields ExtractHeaderFields(std::string_view text) {
  return ScanHeader(text, TextEnd::Complete).fields;
}

}  // namespace varnel
