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

// -v: after the name of a file left alone, and why.
inline constexpr std::string_view kLeftAlone = " bez zmian: ";
inline constexpr std::string_view kAlreadyNamed = "ma juz swoja nazwe";
inline constexpr std::string_view kNoTypeCode = "nie deklaracja, brak idTypu";
inline constexpr std::string_view kTypeCodeOfNoKind = "nie deklaracja, idTypu ";  // the code, quoted
inline constexpr std::string_view kNoPeriod = "brak okresSprawozdawczy";
inline constexpr std::string_view kNoPesel = "brak pesel";
// The byte, quoted, then kInNewName and the new name.
inline constexpr std::string_view kUnusableByte = "znak ";
inline constexpr std::string_view kInNewName = " w nowej nazwie ";

// -v: after the name a replaced file had when the run began, and what it was.
inline constexpr std::string_view kReplaced = " zastapiony: ";
inline constexpr std::string_view kSameName = "deklaracja o tej samej nazwie";
inline constexpr std::string_view kNoDeclaration = "nie deklaracja";
inline constexpr std::string_view kNoRegularFile = "nie plik";

}  // namespace varnel::lines
