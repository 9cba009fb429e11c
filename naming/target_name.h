#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "header/header_fields.h"

namespace varnel {

// The recognised kind of a declaration; each value is the first type code of
// its group.
enum class FormKind : int {
  NotRecognised = 0,
  Infd = 3,
  Infdp = 5,
  Wnd = 8,
  Infup = 30,
  Wnu = 31,
};

// Whole-value, byte-exact comparison: "05" or "3x" is not recognised.
FormKind ClassifyTypeCode(std::optional<std::string_view> typeCode);

// Composes the canonical name of a document into `newName` (its old contents
// are replaced) and tells whether the file qualifies for it.
bool ComposeTargetName(const HeaderFields& fields, std::string_view currentName,
                       std::string& newName);

// Whether more text could still change what ComposeTargetName makes of a
// document: once the type code is known, only the values that its kind uses
// matter.
bool TargetSettled(const HeaderScan& scan);

// Whether a name is free of the bytes that the home platform's file system
// refuses in names (control bytes and < > " | ? *).
bool IsPortableFileName(std::string_view name);

}  // namespace varnel
