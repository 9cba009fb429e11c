#include "naming/target_name.h"

#include <algorithm>
#include <array>
#include <cstddef>

#include "header/name_bytes.h"

namespace varnel {
namespace {

char AsciiUpper(char c) { return c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c; }

// `needle` is upper-case ASCII, so an ASCII case-insensitive search finds what
// upper-casing the name in any 8-bit code page would.
bool ContainsIgnoringCase(std::string_view haystack, std::string_view needle) {
  if (needle.size() > haystack.size()) return false;
  for (std::size_t i = 0; i + needle.size() <= haystack.size(); ++i) {
    std::size_t k = 0;
    while (k < needle.size() && AsciiUpper(haystack[i + k]) == needle[k]) ++k;
    if (k == needle.size()) return true;
  }
  return false;
}

// A kind of declaration: the type codes that make a document one, and how
// its canonical name is made (prefix, version suffix, period, PESEL).
struct FormKind {
  std::array<std::string_view, 2> codes;  // an empty code matches nothing
  std::string_view prefix;
  bool usesVersion = false;
  bool usesPesel = false;
  // The prefix names an edition when the file's current name does: "wnd2_"
  // for a name holding WND2 in any letter case, "wnd3_" for WND3.
  bool nameVariant = false;
};

// Adding a kind is adding its row.
constexpr FormKind kFormKinds[] = {
    {{"3"}, "infd"},
    {{"5"}, "infdp", true, true},
    {{"8", "9"}, "wnd", false, false, true},
    {{"30"}, "infup", false, true},
    {{"31", "32"}, "wnu"},
};

// The editions a name-variant prefix may take from the current name, tried
// in this order.
constexpr std::string_view kNameVariants[] = {"2", "3"};

constexpr std::size_t LongestCode() {
  std::size_t longest = 0;
  for (const FormKind& kind : kFormKinds)
    for (const std::string_view& code : kind.codes) longest = std::max(longest, code.size());
  return longest;
}
// A type code longer than every code of the table matches no kind.
constexpr std::size_t kLongestTypeCode = LongestCode();

// Whole-value, byte-exact comparison: "05" or "3x" is of no kind. Null for no
// kind.
const FormKind* ClassifyTypeCode(std::optional<std::string_view> typeCode) {
  if (!typeCode) return nullptr;
  for (const FormKind& kind : kFormKinds)
    for (const std::string_view code : kind.codes)
      if (!code.empty() && *typeCode == code) return &kind;
  return nullptr;
}

// Versions 1 to 4 were the form's first editions and carry no suffix.
std::string_view VersionSuffix(std::string_view version) {
  if (version == "1" || version == "2" || version == "3" || version == "4") return {};
  return version;
}

bool UsesVersion(const FormKind* kind) { return kind != nullptr && kind->usesVersion; }
bool UsesPesel(const FormKind* kind) { return kind != nullptr && kind->usesPesel; }

// The edition a name-variant kind takes from `currentName`, if any.
std::string_view NameVariant(const FormKind& kind, std::string_view currentName) {
  for (const std::string_view variant : kNameVariants) {
    std::string needle;
    for (const char c : kind.prefix) needle += AsciiUpper(c);
    needle += variant;
    if (ContainsIgnoringCase(currentName, needle)) return variant;
  }
  return {};
}

// A new name must stay a plain name of the working directory.
constexpr std::string_view kNotInPlainName = "/\\:";

// Whether a document of `kind` qualifies for `newName`, and if not, why not;
// the one place where that is decided.
NameVerdict Qualification(const HeaderFields& fields, const FormKind* kind,
                          std::string_view newName) {
  if (!fields.typeCode) return {NameVerdict::NoTypeCode, {}};
  if (kind == nullptr) return {NameVerdict::TypeCodeOfNoKind, *fields.typeCode};
  if (!fields.period) return {NameVerdict::NoPeriod, {}};
  if (UsesPesel(kind) && !fields.pesel) return {NameVerdict::NoPesel, {}};
  if (const std::size_t at = newName.find_first_of(kNotInPlainName); at != std::string_view::npos)
    return {NameVerdict::UnusableByte, newName.substr(at, 1)};
  return {NameVerdict::Qualifies, {}};
}

}  // namespace

bool ComposeTargetName(const HeaderFields& fields, std::string_view currentName,
                       std::string& newName) {
  const FormKind* kind = ClassifyTypeCode(fields.typeCode);
  newName.clear();
  if (kind != nullptr) {
    newName = kind->prefix;
    if (kind->usesVersion) newName += VersionSuffix(fields.typeVersion);
    if (kind->nameVariant) newName += NameVariant(*kind, currentName);
    newName += '_';
  }
  if (fields.period) newName += *fields.period;
  if (UsesPesel(kind) && fields.pesel) {
    newName += '_';
    newName += *fields.pesel;
  }
  newName += ".xml";
  return Qualification(fields, kind, newName).kind == NameVerdict::Qualifies;
}

NameVerdict JudgeTargetName(const HeaderFields& fields, std::string_view currentName,
                            std::string_view newName) {
  NameVerdict verdict = Qualification(fields, ClassifyTypeCode(fields.typeCode), newName);
  if (verdict.kind == NameVerdict::Qualifies && newName == currentName)
    verdict.kind = NameVerdict::AlreadyNamed;
  return verdict;
}

std::uint64_t OmittedFromTargetName(const HeaderScan& scan) {
  const HeaderFields& f = scan.fields;
  const FormKind* kind = ClassifyTypeCode(f.typeCode);
  std::uint64_t omitted = f.period ? scan.omitted.period : 0;
  if (UsesVersion(kind) && !VersionSuffix(f.typeVersion).empty())
    omitted += scan.omitted.typeVersion;
  if (UsesPesel(kind) && f.pesel) omitted += scan.omitted.pesel;
  return omitted;
}

bool TargetSettled(const HeaderScan& scan) {
  if (!scan.settled.typeCode) return scan.typeCodeAtLeast > kLongestTypeCode;
  const FormKind* kind = ClassifyTypeCode(scan.fields.typeCode);
  if (kind == nullptr) return true;
  return scan.settled.period &&
         (!UsesVersion(kind) || scan.settled.typeVersion) &&
         (!UsesPesel(kind) || scan.settled.pesel);
}

bool IsPortableFileName(std::string_view name) {
  return std::none_of(name.begin(), name.end(),
                      [](char c) { return ClassifyNameByte(c) == NameByte::Refused; });
}

}  // namespace varnel
