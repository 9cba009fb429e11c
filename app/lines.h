#pragma once

#include <string_view>

#include "app/version.h"

// The fixed texts of the tool's lines on standard output, byte for byte: the
// console writes them, the help text quotes them, and the tests expect them.
namespace varnel::lines {

// The first line of a run, and all that --version prints; the line ends in a
// blank after it.
inline constexpr std::string_view kBanner = "Varnel Wersja " VARNEL_VERSION " (c) 2026 Varnel";
// After a name that a file which stays holds: the file that wanted it keeps
// its own.
inline constexpr std::string_view kOccupied = " istnieje !!!";
// The closing line, before the count of renames.
inline constexpr std::string_view kClosing = "Pliki : ";
// After the closing line of a preview.
inline constexpr std::string_view kPreviewClosing = "Podglad: nic nie zmieniono";
// The last line in a window of the tool's own, before it waits for Enter.
inline constexpr std::string_view kAskForEnter = "Nacisnij Enter, aby zamknac okno";

// -v, a file left alone: its name, kLeftAlone and why. A type code of no kind
// is followed by the code, quoted; a byte no name may hold by the byte,
// quoted, kInNewName and the new name.
inline constexpr std::string_view kLeftAlone = " bez zmian: ";
struct WhyLeftAlone {
  std::string_view alreadyNamed = "ma juz swoja nazwe";
  std::string_view noTypeCode = "nie deklaracja, brak idTypu";
  std::string_view typeCodeOfNoKind = "nie deklaracja, idTypu ";
  std::string_view noPeriod = "brak okresSprawozdawczy";
  std::string_view noPesel = "brak pesel";
  std::string_view unusableByte = "znak ";
  std::string_view inNewName = " w nowej nazwie ";
};
inline constexpr WhyLeftAlone kWhyLeftAlone;

// -v, a file a rename replaced: the name it had when the run began,
// kReplaced and what it was.
inline constexpr std::string_view kReplaced = " zastapiony: ";
struct WhatWasReplaced {
  std::string_view sameName = "deklaracja o tej samej nazwie";
  std::string_view noDeclaration = "nie deklaracja";
  std::string_view noRegularFile = "nie plik";
};
inline constexpr WhatWasReplaced kWhatWasReplaced;

}  // namespace varnel::lines
