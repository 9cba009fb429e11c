/*
 * Tests a name's last four characters for ".xml" in any ASCII letter case; ".xml" alone passes,
 * "a.xml." does not.
 */
#include "fileops/file_system.h"

namespace varnel::fileops {

bool HasXmlExtension(std::string_view name) {
  if (name.size() < 4) return false;
  const auto tail = name.substr(name.size() - 4);
  const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
  return tail[0] == '.' && lower(tail[1]) == 'x' && lower(tail[2]) == 'm' &&
         lower(tail[3]) == 'l';
}

}  // namespace varnel::fileops
