#pragma once

#include <cstddef>
#include <string_view>

// The Polish catalogue, made at build time from po/pl.po (po/catalogue.py):
// each English text the code translates and its Polish, in UTF-8, sorted by
// the English bytes.
namespace varnel::catalogue {

struct Entry {
  std::string_view english;
  std::string_view polish;
};

extern const Entry kPolish[];
extern const std::size_t kPolishSize;

}  // namespace varnel::catalogue
