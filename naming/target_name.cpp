#include "naming/target_name.h"

#include <cstddef>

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
  const std::string_view code = *typeCode;
  if (code == "5") return FormKind::Infdp;
  if (code == "3") return FormKind::Infd;
  if (code == "8" || code == "9") return FormKind::Wnd;
  if (code == "30") return FormKind::Infup;
  if (code == "31" || code == "32") return FormKind::Wnu;
  return FormKind::NotRecognised;
}

bool ComposeTargetName(const HeaderFields& fields, std::string_view currentName,
                       std::string& newName) {
  const FormKind kind = ClassifyTypeCode(fields.typeCode);
  newName.clear();
  switch (kind) {
    case FormKind::Infdp: {
      newName = "infdp";
      const std::string_view version = fields.typeVersion;
      // Versions 1 to 4 were the form's first editions and carry no suffix.
      if (!(version == "1" || version == "2" || version == "3" || version == "4"))
        newName += version;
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

bool TargetSettled(const HeaderScan& scan) {
  if (!scan.settled.typeCode) return false;
  const FormKind kind = ClassifyTypeCode(scan.fields.typeCode);
  if (kind == FormKind::NotRecognised) return true;
  return scan.settled.period &&
         (!UsesVersion(kind) || scan.settled.typeVersion) &&
         (!UsesPesel(kind) || scan.settled.pesel);
}

bool IsPortableFileName(std::string_view name) {
  for (const char c : name) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20) return false;
    switch (c) {
      case '<': case '>': case '"': case '|': case '?': case '*': return false;
      default: break;
    }
  }
  return true;
}

}  // namespace varnel
