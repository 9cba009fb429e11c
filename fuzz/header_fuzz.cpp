// Any bytes as a declaration: reading a text in part must decide exactly as
// reading it whole, in the header values and in the driver's outcome; a text
// fed to a HeaderStream must give the whole text's values, those longer than
// the cap cut short, and the whole text's outcome.
#include <cstddef>
#include <cstdint>
#include <algorithm>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "app/renamer.h"
#include "fuzz/check.h"
#include "header/header_fields.h"
#include "header/header_stream.h"
#include "header/name_bytes.h"
#include "naming/target_name.h"
#include "tests/virtual_file_system.h"

namespace {

using namespace varnel;

// The current name matters to wnd names; the last one is a canonical name.
constexpr const char* kNames[] = {"x.xml", "a_WND2.xml", "B_wnd3.XML", "infd_2009-02.xml"};

void CheckPrefixes(std::string_view text, std::string_view name) {
  const HeaderScan whole = ScanHeader(text, TextEnd::Complete);
  // A whole text settles everything, so the driver always stops.
  FUZZ_CHECK(TargetSettled(whole));
  std::string wholeName, partName;
  const bool wholeQualifies = ComposeTargetName(whole.fields, name, wholeName);
  for (std::size_t k = 0; k <= text.size(); ++k) {
    const HeaderScan part = ScanHeader(text.substr(0, k), TextEnd::MayContinue);
    const HeaderFields& f = part.fields;
    FUZZ_CHECK(!part.settled.typeCode || f.typeCode == whole.fields.typeCode);
    FUZZ_CHECK(!part.settled.typeVersion || f.typeVersion == whole.fields.typeVersion);
    FUZZ_CHECK(!part.settled.period || f.period == whole.fields.period);
    FUZZ_CHECK(!part.settled.pesel || f.pesel == whole.fields.pesel);
    if (!TargetSettled(part)) continue;
    FUZZ_CHECK(ComposeTargetName(f, name, partName) == wholeQualifies);
    FUZZ_CHECK(!wholeQualifies || partName == wholeName);
  }
}

// A value as a stream with this cap keeps it: its first cap bytes, then the
// first byte of each kind of name byte that decides in the rest.
std::string_view Capped(std::string_view value, std::size_t cap, std::string& kept,
                        std::uint64_t& omitted) {
  omitted = 0;
  if (value.size() <= cap) return value;
  kept.assign(value.substr(0, cap));
  bool separator = false, refused = false;
  for (const char c : value.substr(cap)) {
    const NameByte kind = ClassifyNameByte(c);
    if (kind == NameByte::Separator && !separator) kept += c, separator = true;
    if (kind == NameByte::Refused && !refused) kept += c, refused = true;
  }
  omitted = value.size() - kept.size();
  return kept;
}

std::optional<std::string_view> Capped(std::optional<std::string_view> value, std::size_t cap,
                                       std::string& kept, std::uint64_t& omitted) {
  omitted = 0;
  if (!value) return std::nullopt;
  return Capped(*value, cap, kept, omitted);
}

// What a stream with this cap gives for a text: ScanHeader's values, capped.
HeaderScan CappedScan(std::string_view text, TextEnd end, std::size_t cap,
                      std::string (&kept)[4]) {
  HeaderScan scan = ScanHeader(text, end);
  HeaderFields& f = scan.fields;
  HeaderOmitted& o = scan.omitted;
  f.typeCode = Capped(f.typeCode, cap, kept[0], o.typeCode);
  f.typeVersion = Capped(f.typeVersion, cap, kept[1], o.typeVersion);
  f.period = Capped(f.period, cap, kept[2], o.period);
  f.pesel = Capped(f.pesel, cap, kept[3], o.pesel);
  return scan;
}

// The outcome of a scan of a stream matches the whole text's: whether the file
// qualifies, whether its name is portable, and the name itself, or for a name
// made of cut values, its kept start and its real length.
void CheckOutcome(const HeaderScan& scan, std::size_t cap, std::string_view name,
                  bool wholeQualifies, const std::string& wholeName) {
  std::string cutName;
  FUZZ_CHECK(ComposeTargetName(scan.fields, name, cutName) == wholeQualifies);
  if (!wholeQualifies) return;
  FUZZ_CHECK(IsPortableFileName(cutName) == IsPortableFileName(wholeName));
  const std::uint64_t omitted = OmittedFromTargetName(scan);
  FUZZ_CHECK(cutName.size() + omitted == wholeName.size());
  if (omitted == 0) {
    FUZZ_CHECK(cutName == wholeName);
  } else {
    const auto differ = std::mismatch(cutName.begin(), cutName.end(), wholeName.begin());
    FUZZ_CHECK(std::size_t(differ.first - cutName.begin()) >= cap);
  }
}

// The text fed in pieces whose sizes its own bytes give.
void CheckStream(std::string_view text, std::string_view name, std::size_t cap) {
  std::string wholeName;
  const bool wholeQualifies = ComposeTargetName(ExtractHeaderFields(text), name, wholeName);
  std::string kept[4];
  HeaderStream stream(cap);
  for (int round = 0; round < 2; ++round) {  // the second after a Reset
    stream.Reset();
    for (std::size_t at = 0; at < text.size();) {
      const std::size_t piece = 1 + static_cast<unsigned char>(text[at]) % 29;
      stream.Feed(text.substr(at, piece));
      at = std::min(at + piece, text.size());
      const HeaderScan scan = stream.Scan(TextEnd::MayContinue);
      FUZZ_CHECK(scan == CappedScan(text.substr(0, at), TextEnd::MayContinue, cap, kept));
      if (TargetSettled(scan)) CheckOutcome(scan, cap, name, wholeQualifies, wholeName);
    }
    const HeaderScan scan = stream.Scan(TextEnd::Complete);
    FUZZ_CHECK(scan == CappedScan(text, TextEnd::Complete, cap, kept));
    FUZZ_CHECK(TargetSettled(scan));
    CheckOutcome(scan, cap, name, wholeQualifies, wholeName);
  }
}

struct DriverOutcome {
  int status;
  std::string out, err;
  std::map<std::string, std::string> listing;
  bool operator==(const DriverOutcome&) const = default;
};

DriverOutcome Drive(const std::string& name, std::string_view text, std::size_t firstRead) {
  testing_support::VirtualFileSystem fs;
  fs.AddFile(name, std::string(text));
  testing_support::CapturedStreams streams;
  Console console(streams, "\n");
  const int status = RunRenamer(fs, console, {firstRead});
  FUZZ_CHECK(fs.openHandles == 0);
  return {status, streams.out, streams.err, fs.Listing()};
}

// A name as the console shows it.
std::string Shown(std::string name) {
  for (char& c : name)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
  return name;
}

void CheckDriver(std::string_view text, const std::string& name, std::size_t firstRead) {
  const DriverOutcome small = Drive(name, text, firstRead);
  const DriverOutcome large = Drive(name, text, std::size_t(1) << 20);
  FUZZ_CHECK(small == large);

  // What reading the whole text (it ends at its first NUL byte) decides.
  const std::string_view upToNul = text.substr(0, std::min(text.find('\0'), text.size()));
  std::string target;
  const bool qualifies = ComposeTargetName(ExtractHeaderFields(upToNul), name, target);
  const std::string banner = std::string(lines::kBanner) + " \n";
  if (!qualifies || target == name) {
    FUZZ_CHECK(small == (DriverOutcome{0, banner + "Pliki : 0\n", "", {{name, std::string(text)}}}));
  } else if (!IsPortableFileName(target)) {
    FUZZ_CHECK(small.status == 1 && small.out == banner + "Pliki : 0\n");
    FUZZ_CHECK(small.listing == (std::map<std::string, std::string>{{name, std::string(text)}}));
  } else {
    FUZZ_CHECK(small == (DriverOutcome{0, banner + name + " -> " + Shown(target) + "\nPliki : 1\n", "",
                                       {{target, std::string(text)}}}));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t firstRead = 1 + (data[0] & 15);
  const std::string name = kNames[(data[0] >> 4) & 3];
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  CheckPrefixes(text, name);
  // The driver ends the text at its first NUL byte before it feeds a stream.
  CheckStream(text.substr(0, std::min(text.find('\0'), text.size())), name,
              kMinValueCap << ((data[0] >> 6) & 3));
  CheckDriver(text, name, firstRead);
  return 0;
}
