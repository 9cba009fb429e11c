#pragma once

namespace varnel {

// What a byte of a value means once the value stands in a file name: a
// separator makes the name no plain name of the working directory, a refused
// byte is one that the home platform's file system does not take in names.
enum class NameByte { Ordinary, Separator, Refused };

constexpr NameByte ClassifyNameByte(char c) {
  if (static_cast<unsigned char>(c) < 0x20) return NameByte::Refused;  // control bytes
  switch (c) {
    case '/': case '\\': case ':': return NameByte::Separator;
    case '<': case '>': case '"': case '|': case '?': case '*': return NameByte::Refused;
    default: return NameByte::Ordinary;
  }
}

}  // namespace varnel
