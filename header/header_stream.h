#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "header/header_fields.h"

namespace varnel {

// A value longer than this is cut short by a HeaderStream: no file name of
// the supported file systems (255 bytes on ext4, 255 UTF-16 units on NTFS)
// comes near it.
inline constexpr std::size_t kValueCap = 4096;

// The shortest cap a stream takes: a cut value stays longer than every value
// that is compared whole (type codes, versions), so it matches none of them,
// as the whole value does not.
inline constexpr std::size_t kMinValueCap = 8;

// The header values of a text that comes in pieces, in memory bounded by the
// cap whatever the text's length. No byte is looked at again once its piece
// is done: the markers are sought only in the new piece (and in the last
// bytes before it, for a marker that straddles two pieces), and once a marker
// is met only the bytes its value can still take are kept; the header rules
// are applied to what is kept.
//
// Scan gives what ScanHeader gives for all the text fed so far, but for a
// value longer than the cap: its view holds the value's first cap bytes, then
// the first byte of each kind of NameByte other than Ordinary met in the rest
// of the value, in the order met (at most two bytes), so that a file name made
// of it is refused, or not, exactly as one made of the whole value; `omitted`
// tells how many bytes of the value the view leaves out.
class HeaderStream {
 public:
  explicit HeaderStream(std::size_t valueCap = kValueCap);

  // The next bytes of the text. The text ends where the caller says: the
  // stream gives a NUL byte no meaning of its own.
  void Feed(std::string_view piece);

  // The values of the text fed so far. The views point into the stream and
  // stay valid until the next Feed or Reset.
  HeaderScan Scan(TextEnd end) const;

  // Ready for another text; the storage is kept.
  void Reset();

  // The bytes of storage the stream holds; bounded by the cap.
  std::size_t HeldBytes() const;

  std::size_t valueCap() const { return cap_; }

 private:
  // How one value is cut after its marker.
  struct Rule {
    std::string_view marker;
    std::size_t anchor;  // where the marker's equals sign stands in it
    std::size_t skip;    // bytes after the marker passed over, whatever they are
    char terminator;     // the byte that ends the value
    bool dropsOne;       // whether the byte before the terminator is left out
    bool between;        // cut by TextBetween rather than CutAttributeValue
  };

  class Field {
   public:
    Field(const Rule& rule, std::size_t cap);
    void Reset();
    bool seeking() const { return phase_ == Phase::Seeking; }
    // A piece for a field that is past its marker, or whose marker may be
    // ending at the start of it.
    void Continue(std::string_view piece);
    // Whether the marker ends with the equals sign at piece[at], given the
    // bytes before the piece; if so, the field takes the rest of the piece.
    void TryAnchor(std::string_view piece, std::size_t at, std::string_view before);
    std::optional<std::string_view> Value() const;
    std::uint64_t omitted() const { return omitted_; }
    std::uint64_t AtLeast() const;
    std::size_t HeldBytes() const { return window_.capacity(); }

   private:
    enum class Phase : unsigned char { Seeking, Open, Cut, Closed };

    std::size_t head() const { return rule_->marker.size() + rule_->skip; }
    void Open(std::string_view after);
    void Take(std::string_view bytes);
    void TakeCut(std::string_view bytes);
    void StartCut();
    void Confirm(std::string_view bytes);
    void Close(std::size_t at, std::size_t size);

    const Rule* rule_;
    std::size_t cap_;
    Phase phase_ = Phase::Seeking;
    // Seeking: how many bytes after the equals sign of a candidate at the end
    // of the text are still to be matched (0 when there is no candidate).
    std::size_t suffixLeft_ = 0;
    // The marker and the bytes after it; once the value is cut, the marker,
    // the skipped bytes, the value's first cap bytes and its representatives.
    std::string window_;
    // Cut: the value's bytes past the first cap met so far, the last byte met
    // while it may still be the one before the terminator, and which kinds of
    // NameByte have a representative.
    std::uint64_t past_ = 0;
    bool hasPending_ = false;
    char pending_ = 0;
    bool metSeparator_ = false;
    bool metRefused_ = false;
    // Closed: the value in window_, and the bytes its view leaves out.
    std::size_t valueAt_ = 0;
    std::size_t valueSize_ = 0;
    std::uint64_t omitted_ = 0;
  };

  static const std::array<Rule, 4> kRules;
  // The longest run of bytes before a marker's equals sign.
  static constexpr std::size_t kCarry = 18;

  void KeepCarry(std::string_view piece);

  std::size_t cap_;
  std::array<Field, 4> fields_;  // type code, type version, period, PESEL
  std::array<char, kCarry> carry_{};  // the last bytes fed before the piece
  std::size_t carrySize_ = 0;
};

}  // namespace varnel
