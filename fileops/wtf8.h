#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace varnel::fileops {

// Windows names are UTF-16 and may hold a surrogate without its pair; the
// tool holds them in UTF-8 that spells such a surrogate as its own
// three-byte sequence (generalised UTF-8), so that a name read from the
// directory leads back to the very entry. `Wide` is a 16-bit character type.

template <class Wide>
std::basic_string<Wide> WideFromUtf8(std::string_view utf8) {
  std::basic_string<Wide> wide;
  wide.reserve(utf8.size());
  const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(utf8[i]); };
  const auto follows = [&](std::size_t i) { return i < utf8.size() && (byte(i) & 0xC0) == 0x80; };
  for (std::size_t i = 0; i < utf8.size();) {
    const std::uint8_t lead = byte(i);
    std::uint32_t c = 0xFFFD;  // for a byte that starts no sequence
    std::size_t length = 1;
    if (lead < 0x80) {
      c = lead;
    } else if (lead >= 0xC2 && lead < 0xE0 && follows(i + 1)) {
      c = (lead & 0x1Fu) << 6 | (byte(i + 1) & 0x3Fu);
      length = 2;
    } else if (lead >= 0xE0 && lead < 0xF0 && follows(i + 1) && follows(i + 2)) {
      c = (lead & 0x0Fu) << 12 | (byte(i + 1) & 0x3Fu) << 6 | (byte(i + 2) & 0x3Fu);
      length = 3;
      if (c < 0x800) c = 0xFFFD, length = 1;  // an overlong spelling
    } else if (lead >= 0xF0 && lead < 0xF5 && follows(i + 1) && follows(i + 2) && follows(i + 3)) {
      c = (lead & 0x07u) << 18 | (byte(i + 1) & 0x3Fu) << 12 | (byte(i + 2) & 0x3Fu) << 6 |
          (byte(i + 3) & 0x3Fu);
      length = 4;
      if (c < 0x10000 || c > 0x10FFFF) c = 0xFFFD, length = 1;
    }
    if (c >= 0x10000) {
      c -= 0x10000;
      wide.push_back(static_cast<Wide>(0xD800 + (c >> 10)));
      wide.push_back(static_cast<Wide>(0xDC00 + (c & 0x3FF)));
    } else {
      wide.push_back(static_cast<Wide>(c));
    }
    i += length;
  }
  return wide;
}

template <class Wide>
std::string Utf8FromWide(std::basic_string_view<Wide> wide) {
  std::string utf8;
  utf8.reserve(wide.size());
  for (std::size_t i = 0; i < wide.size(); ++i) {
    std::uint32_t c = static_cast<std::uint16_t>(wide[i]);
    if (c >= 0xD800 && c < 0xDC00 && i + 1 < wide.size()) {
      const std::uint32_t low = static_cast<std::uint16_t>(wide[i + 1]);
      if (low >= 0xDC00 && low < 0xE000) {
        c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
        ++i;
      }
    }
    if (c < 0x80) {
      utf8.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
      utf8.push_back(static_cast<char>(0xC0 | c >> 6));
      utf8.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {  // a lone surrogate too
      utf8.push_back(static_cast<char>(0xE0 | c >> 12));
      utf8.push_back(static_cast<char>(0x80 | (c >> 6 & 0x3F)));
      utf8.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
      utf8.push_back(static_cast<char>(0xF0 | c >> 18));
      utf8.push_back(static_cast<char>(0x80 | (c >> 12 & 0x3F)));
      utf8.push_back(static_cast<char>(0x80 | (c >> 6 & 0x3F)));
      utf8.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  return utf8;
}

}  // namespace varnel::fileops
