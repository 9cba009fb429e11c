#include "naming/target_name.h"

#include <algorithm>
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

struct KindCode {
  std::string_view code;
  FormKind kind;
};

// Compared in this order; the first match decides.
constexpr KindCode kKindCodes[] = {
    {"5", FormKind::Infdp}, {"3", FormKind::Infd},  {"8", FormKind::Wnd},
    {"9", FormKind::Wnd},   {"30", FormKind::Infup}, {"31", FormKind::Wnu},
    {"32", FormKind::Wnu},
};

constexpr std::size_t LongestCode() {
  std::size_t longest = 0;
  for (const KindCode& k : kKindCodes) longest = k.code.size() > longest ? k.code.size() : longest;
  return longest;
}
static_assert(LongestCode() == kLongestTypeCode);

// Versions 1 to 4 were the form's first editions and carry no suffix.
std::string_view VersionSuffix(std::string_view version) {
  if (version == "1" || version == "2" || version == "3" || version == "4") return {};
  return version;
}

bool UsesVersion(FormKind kind) { return kind == FormKind::Infdp; }
bool UsesPesel(FormKind kind) {
  return kind == FormKind::Infdp || kind == FormKind::Infup;
}

// A new name must stay a plain name of the working directory.
constexpr std::string_view kNotInPlainName = "/\\:";

// Whether a document of `kind` qualifies for `newName`, and if not, why not;
// the one place where that is decided.
NameVerdict Qualification(const HeaderFields& fields, FormKind kind, std::string_view newName) {
  if (!fields.typeCode) return {NameVerdict::NoTypeCode, {}};
  if (kind == FormKind::NotRecognised) return {NameVerdict::TypeCodeOfNoKind, *fields.typeCode};
  if (!fields.period) return {NameVerdict::NoPeriod, {}};
  if (UsesPesel(kind) && !fields.pesel) return {NameVerdict::NoPesel, {}};
  if (const std::size_t at = newName.find_first_of(kNotInPlainName); at != std::string_view::npos)
    return {NameVerdict::UnusableByte, newName.substr(at, 1)};
  return {NameVerdict::Qualifies, {}};
}

}  // namespace

FormKind ClassifyTypeCode(std::optional<std::string_view> typeCode) {
  if (!typeCode) return FormKind::NotRecognised;
  for (const KindCode& k : kKindCodes)
    if (*typeCode == k.code) return k.kind;
  return FormKind::NotRecognised;
}

bool ComposeTargetName(const HeaderFields& fields, std::string_view currentName,
                       std::string& newName) {
  const FormKind kind = ClassifyTypeCode(fields.typeCode);
  newName.clear();
  switch (kind) {
    case FormKind::Infdp: {
      newName = "infdp";
      newName += VersionSuffix(fields.typeVersion);
      newName += '_';
      break;
    }
    case FormKind::Infd: newName = "infd_"; break;
    case FormKind::Wnd:
      if (ContainsIgnoringCase(currentName, "WND2")) newName = "wnd2_";
      else if (ContainsIgnoringCase(currentName, "WND3")) newName = "wnd3_";
      else newName = "wnd_";
      break;
    case FormKind::Infup: newName = "infup_"; break;
    case FormKind::Wnu: newName = "wnu_"; break;
    case FormKind::NotRecognised: break;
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
  const FormKind kind = ClassifyTypeCode(f.typeCode);
  std::uint64_t omitted = f.period ? scan.omitted.period : 0;
  if (UsesVersion(kind) && !VersionSuffix(f.typeVersion).empty())
    omitted += scan.omitted.typeVersion;
  if (UsesPesel(kind) && f.pesel) omitted += scan.omitted.pesel;
  return omitted;
}

bool TargetSettled(const HeaderScan& scan) {
  if (!scan.settled.typeCode) return scan.typeCodeAtLeast > kLongestTypeCode;
  const FormKind kind = ClassifyTypeCode(scan.fields.typeCode);
  if (kind == FormKind::NotRecognised) return true;
  return scan.settled.period &&
         (!UsesVersion(kind) || scan.settled.typeVersion) &&
         (!UsesPesel(kind) || scan.settled.pesel);
}

bool IsPortableFileName(std::string_view name) {
  return std::none_of(name.begin(), name.end(),
                      [](char c) { return ClassifyNameByte(c) == NameByte::Refused; });
}

}  // namespace varnel
