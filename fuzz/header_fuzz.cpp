// Any bytes as a declaration: reading a text in part must decide exactly as
// reading it whole, in the header values and in the driver's outcome.
#include <cstddef>
#include <cstdint>
#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <string_view>

#include "app/renamer.h"
#include "fuzz/check.h"
#include "header/header_fields.h"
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
  const std::string banner = std::string(kBanner) + " \n";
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
  CheckDriver(text, name, firstRead);
  return 0;
}
