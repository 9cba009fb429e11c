#include "header/header_stream.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "header/name_bytes.h"
#include "header/sign_search.h"

namespace varnel {
namespace {

// Every marker is found by its one equals sign: a single pass over a piece
// finds the equals signs, and only there are the markers compared.
constexpr std::size_t Anchor(std::string_view marker) { return marker.find('='); }

constexpr bool OneEqualsSign(std::string_view marker) {
  return marker.find('=') != std::string_view::npos && marker.find('=') > 0 &&
         marker.find('=') == marker.rfind('=');
}

static_assert(OneEqualsSign(kTypeCodeMarker) && OneEqualsSign(kVersionStartMarker) &&
              OneEqualsSign(kPeriodMarker) && OneEqualsSign(kPeselMarker));
static_assert(kVersionEndMarker.size() == 1);

// For each byte, the markers (bits by field) whose equals sign it stands
// before: most equals signs of a text are passed over by this one look.
struct BeforeSign {
  unsigned char fields[256] = {};
  constexpr BeforeSign() {
    const std::string_view markers[] = {kTypeCodeMarker, kVersionStartMarker, kPeriodMarker,
                                        kPeselMarker};
    for (unsigned i = 0; i < 4; ++i)
      fields[static_cast<unsigned char>(markers[i][Anchor(markers[i]) - 1])] |=
          static_cast<unsigned char>(1u << i);
  }
};
constexpr BeforeSign kBeforeSign;

// The search for candidate signs knows the same bytes.
constexpr bool CoversTheTable() {
  for (unsigned c = 0; c < 256; ++c) {
    bool listed = false;
    for (const unsigned char b : kBytesBeforeSign) listed = listed || b == c;
    if ((kBeforeSign.fields[c] != 0) != listed) return false;
  }
  return true;
}
static_assert(CoversTheTable());

}  // namespace

// In the order of fields_.
const std::array<HeaderStream::Rule, 4> HeaderStream::kRules = {{
    {kTypeCodeMarker, Anchor(kTypeCodeMarker), 1, ' ', true, false},
    {kVersionStartMarker, Anchor(kVersionStartMarker), 0, kVersionEndMarker[0], false, true},
    {kPeriodMarker, Anchor(kPeriodMarker), 1, ' ', true, false},
    {kPeselMarker, Anchor(kPeselMarker), 1, ' ', true, false},
}};

HeaderStream::Field::Field(const Rule& rule, std::size_t cap) : rule_(&rule), cap_(cap) {
  // The most the window ever holds: the marker, the skipped byte, the value's
  // first cap bytes and two more (the bytes that show the value is cut, or
  // its two representatives).
  window_.reserve(head() + cap_ + 2);
}

void HeaderStream::Field::Reset() {
  phase_ = Phase::Seeking;
  suffixLeft_ = 0;
  window_.clear();
  past_ = 0;
  hasPending_ = false;
  metSeparator_ = metRefused_ = false;
  valueAt_ = valueSize_ = 0;
  omitted_ = 0;
}

void HeaderStream::Field::Continue(std::string_view piece) {
  switch (phase_) {
    case Phase::Seeking: {
      if (suffixLeft_ == 0) return;
      // A candidate whose equals sign ended the text so far.
      const std::string_view suffix = rule_->marker.substr(rule_->marker.size() - suffixLeft_);
      const std::size_t n = std::min(suffix.size(), piece.size());
      if (piece.substr(0, n) != suffix.substr(0, n)) {
        suffixLeft_ = 0;
        return;
      }
      suffixLeft_ -= n;
      if (suffixLeft_ == 0) Open(piece.substr(n));
      return;
    }
    case Phase::Open: Take(piece); return;
    case Phase::Cut: TakeCut(piece); return;
    case Phase::Closed: return;
  }
}

void HeaderStream::Field::TryAnchor(std::string_view piece, std::size_t at,
                                    std::string_view before) {
  if (phase_ != Phase::Seeking || suffixLeft_ != 0) return;
  const std::string_view marker = rule_->marker;
  const std::size_t anchor = rule_->anchor;
  // The bytes before the equals sign, partly from before the piece.
  if (at < anchor) {
    const std::size_t early = anchor - at;
    if (before.size() < early || before.substr(before.size() - early) != marker.substr(0, early))
      return;
    if (piece.substr(0, at) != marker.substr(early, at)) return;
  } else if (piece.substr(at - anchor, anchor) != marker.substr(0, anchor)) {
    return;
  }
  // The bytes after it, perhaps only in the pieces still to come.
  const std::string_view suffix = marker.substr(anchor + 1);
  const std::string_view after = piece.substr(at + 1);
  const std::size_t n = std::min(suffix.size(), after.size());
  if (after.substr(0, n) != suffix.substr(0, n)) return;
  if (n < suffix.size()) {
    suffixLeft_ = suffix.size() - n;
    return;
  }
  Open(after.substr(n));
}

void HeaderStream::Field::Open(std::string_view after) {
  phase_ = Phase::Open;
  window_.assign(rule_->marker);
  Take(after);
}

void HeaderStream::Field::Take(std::string_view bytes) {
  // The value is cut once the bytes after the skipped ones run past the cap,
  // the byte that may be dropped and one more, with no terminator.
  const std::size_t bound = head() + cap_ + (rule_->dropsOne ? 1 : 0) + 1;
  const std::string_view take = bytes.substr(0, bound - window_.size());
  // Only the bytes after the skipped ones can end the value.
  const std::size_t from = window_.size() < head() ? head() - window_.size() : 0;
  if (from < take.size()) {
    const std::size_t end = take.find(rule_->terminator, from);
    if (end != std::string_view::npos) {
      window_.append(take.substr(0, end + 1));
      // The rule itself, on the text from its marker on, cuts the value.
      const std::string_view value =
          rule_->between
              ? TextBetween(window_, rule_->marker, kVersionEndMarker, TextEnd::MayContinue).value
              : *CutAttributeValue(window_, rule_->marker, TextEnd::MayContinue).value;
      Close(static_cast<std::size_t>(value.data() - window_.data()), value.size());
      return;
    }
  }
  window_.append(take);
  if (window_.size() < bound) return;
  StartCut();
  TakeCut(bytes.substr(take.size()));
}

void HeaderStream::Field::StartCut() {
  phase_ = Phase::Cut;
  // The window ends in the value's byte cap + 1 and, for a rule that drops
  // the byte before its terminator, one more byte that may yet be dropped.
  const std::size_t keep = head() + cap_;
  const char first = window_[keep];
  if (rule_->dropsOne) {
    pending_ = window_[keep + 1];
    hasPending_ = true;
  }
  window_.resize(keep);
  Confirm({&first, 1});
}

void HeaderStream::Field::TakeCut(std::string_view bytes) {
  const std::size_t end = bytes.find(rule_->terminator);
  const std::string_view in = bytes.substr(0, end);
  if (rule_->dropsOne) {
    // Each byte is in the value once a byte other than the terminator follows.
    if (!in.empty()) {
      if (hasPending_) Confirm({&pending_, 1});
      Confirm(in.substr(0, in.size() - 1));
      pending_ = in.back();
      hasPending_ = true;
    }
  } else {
    Confirm(in);
  }
  if (end == std::string_view::npos) return;
  const std::size_t kept = window_.size() - head();
  Close(head(), kept);
  omitted_ = cap_ + past_ - kept;
}

void HeaderStream::Field::Confirm(std::string_view bytes) {
  past_ += bytes.size();
  for (const char c : bytes) {
    if (metSeparator_ && metRefused_) return;
    switch (ClassifyNameByte(c)) {
      case NameByte::Ordinary: break;
      case NameByte::Separator:
        if (!metSeparator_) window_.push_back(c);
        metSeparator_ = true;
        break;
      case NameByte::Refused:
        if (!metRefused_) window_.push_back(c);
        metRefused_ = true;
        break;
    }
  }
}

void HeaderStream::Field::Close(std::size_t at, std::size_t size) {
  phase_ = Phase::Closed;
  valueAt_ = at;
  valueSize_ = size;
  omitted_ = 0;
}

std::optional<std::string_view> HeaderStream::Field::Value() const {
  if (phase_ != Phase::Closed) return std::nullopt;
  return std::string_view(window_).substr(valueAt_, valueSize_);
}

std::uint64_t HeaderStream::Field::AtLeast() const {
  const std::uint64_t drop = rule_->dropsOne ? 1 : 0;
  std::uint64_t seen = 0;  // bytes met after the skipped ones
  switch (phase_) {
    case Phase::Seeking: return 0;
    case Phase::Open: seen = window_.size() > head() ? window_.size() - head() : 0; break;
    case Phase::Cut: seen = cap_ + past_ + (hasPending_ ? 1 : 0); break;
    case Phase::Closed: return valueSize_ + omitted_;
  }
  return seen > drop ? seen - drop : 0;
}

HeaderStream::HeaderStream(std::size_t valueCap)
    : cap_(std::max(valueCap, kMinValueCap)),
      fields_{Field(kRules[0], cap_), Field(kRules[1], cap_), Field(kRules[2], cap_),
              Field(kRules[3], cap_)} {
  static_assert(kCarry == std::max({Anchor(kTypeCodeMarker), Anchor(kVersionStartMarker),
                                    Anchor(kPeriodMarker), Anchor(kPeselMarker)}));
}

void HeaderStream::Feed(std::string_view piece) {
  if (piece.empty()) return;
  bool seeking = false;
  for (Field& f : fields_) {
    f.Continue(piece);
    seeking = seeking || f.seeking();
  }
  const std::string_view before(carry_.data(), carrySize_);
  const char* const end = piece.data() + piece.size();
  for (const char* p = piece.data(); seeking;) {
    // The first byte's byte before stands in the carry.
    const char* sign = p == piece.data() && piece[0] == '=' ? p
                       : NextCandidateSign(p == piece.data() ? p + 1 : p, end);
    if (sign == end) break;
    const std::size_t at = static_cast<std::size_t>(sign - piece.data());
    p = piece.data() + at + 1;
    // Every marker has bytes before its equals sign.
    if (at == 0 && before.empty()) continue;
    const char last = at > 0 ? piece[at - 1] : before.back();
    const unsigned candidates = kBeforeSign.fields[static_cast<unsigned char>(last)];
    if (candidates == 0) continue;
    seeking = false;
    for (unsigned i = 0; i < fields_.size(); ++i) {
      if (candidates & (1u << i)) fields_[i].TryAnchor(piece, at, before);
      seeking = seeking || fields_[i].seeking();
    }
  }
  KeepCarry(piece);
}

void HeaderStream::KeepCarry(std::string_view piece) {
  if (piece.size() >= kCarry) {
    std::memcpy(carry_.data(), piece.data() + piece.size() - kCarry, kCarry);
    carrySize_ = kCarry;
    return;
  }
  const std::size_t keep = std::min(carrySize_, kCarry - piece.size());
  std::memmove(carry_.data(), carry_.data() + carrySize_ - keep, keep);
  std::memcpy(carry_.data() + keep, piece.data(), piece.size());
  carrySize_ = keep + piece.size();
}

HeaderScan HeaderStream::Scan(TextEnd end) const {
  // A value that has not ended is absent, or empty for the version, and
  // settled only by the end of the text.
  const bool complete = end == TextEnd::Complete;
  const auto& [code, version, period, pesel] = fields_;
  HeaderScan scan;
  scan.fields = {code.Value(), version.Value().value_or(std::string_view{}), period.Value(),
                 pesel.Value()};
  scan.settled = {complete || code.Value().has_value(), complete || version.Value().has_value(),
                  complete || period.Value().has_value(), complete || pesel.Value().has_value()};
  scan.omitted = {code.omitted(), version.omitted(), period.omitted(), pesel.omitted()};
  scan.typeCodeAtLeast = code.AtLeast();
  return scan;
}

void HeaderStream::Reset() {
  for (Field& f : fields_) f.Reset();
  carrySize_ = 0;
}

std::size_t HeaderStream::HeldBytes() const {
  std::size_t held = sizeof carry_;
  for (const Field& f : fields_) held += f.HeldBytes();
  return held;
}

}  // namespace varnel
