// Any header values: a name that qualifies and that the home platform accepts
// stays a plain name of the working directory, of a known kind, ending in .xml.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "fuzz/check.h"
#include "header/header_fields.h"
#include "naming/target_name.h"

namespace {

using namespace varnel;

constexpr std::array<std::string_view, 7> kPrefixes = {"infd_", "infdp", "wnd2_", "wnd3_",
                                                       "wnd_",  "infup_", "wnu_"};

void CheckName(const HeaderFields& fields, std::string_view currentName) {
  std::string name;
  if (!ComposeTargetName(fields, currentName, name) || !IsPortableFileName(name)) return;
  for (const char c : name) {
    const auto byte = static_cast<unsigned char>(c);
    // The control bytes that the home platform refuses; DEL it accepts.
    FUZZ_CHECK(byte >= 0x20);
    FUZZ_CHECK(std::string_view("/\\:<>\"|?*").find(c) == std::string_view::npos);
  }
  FUZZ_CHECK(name.ends_with(".xml"));
  bool known = false;
  for (const auto prefix : kPrefixes) known = known || name.starts_with(prefix);
  FUZZ_CHECK(known);
}

// Splits at 0xFF bytes; a missing part is an absent value.
std::optional<std::string_view> Part(std::string_view& rest) {
  if (rest.empty()) return std::nullopt;
  const auto cut = rest.find('\xff');
  const std::string_view part = rest.substr(0, cut);
  rest = cut == std::string_view::npos ? std::string_view{} : rest.substr(cut + 1);
  return part;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  // The bytes as the text of a declaration.
  CheckName(ExtractHeaderFields(bytes), "x_WND2.xml");
  if (size == 0) return 0;
  // The bytes as the values themselves, with a type code of every kind.
  constexpr std::array<std::string_view, 8> kCodes = {"3", "5", "8", "9", "30", "31", "32", ""};
  std::string_view rest = bytes.substr(1);
  HeaderFields fields;
  fields.typeCode = kCodes[data[0] & 7];
  if (fields.typeCode->empty()) fields.typeCode = Part(rest);
  fields.typeVersion = Part(rest).value_or("");
  fields.period = Part(rest);
  fields.pesel = Part(rest);
  CheckName(fields, Part(rest).value_or("x.xml"));
  return 0;
}
