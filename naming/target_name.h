#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "header/header_fields.h"

namespace varnel {

// Composes the canonical name of a document into `newName` (its old contents
// are replaced) and tells whether the file qualifies for it.
bool ComposeTargetName(const HeaderFields& fields, std::string_view currentName,
                       std::string& newName);

// How many bytes of the canonical name ComposeTargetName leaves out because
// the values it is made of were cut short (HeaderScan::omitted): the real name
// is that much longer. 0 when nothing was cut.
std::uint64_t OmittedFromTargetName(const HeaderScan& scan);

// What becomes of a document's name, and when it keeps its own, why.
struct NameVerdict {
  enum Kind {
    Qualifies,         // it is given the new name
    AlreadyNamed,      // it qualifies for the name it bears
    NoTypeCode,        // no declaration: no type code
    TypeCodeOfNoKind,  // no declaration: a type code of no kind
    NoPeriod,          // no reporting period
    NoPesel,           // no PESEL, which its kind needs
    UnusableByte,      // the new name would hold a byte no plain name may hold
  } kind = Qualifies;
  // TypeCodeOfNoKind: the code; UnusableByte: the byte, in the new name.
  std::string_view detail;
};

// The verdict on a document, given the name ComposeTargetName composed for it
// from `fields`: Qualifies or AlreadyNamed exactly when ComposeTargetName
// says it qualifies.
NameVerdict JudgeTargetName(const HeaderFields& fields, std::string_view currentName,
                            std::string_view newName);

// Whether more text could still change what ComposeTargetName makes of a
// document: once the type code is known, only the values that its kind uses
// matter; a type code longer than every code of the table is known not to be
// recognised before it ends.
bool TargetSettled(const HeaderScan& scan);

// Whether a name is free of the bytes that the home platform's file system
// refuses in names (control bytes and < > " | ? *).
bool IsPortableFileName(std::string_view name);

}  // namespace varnel
