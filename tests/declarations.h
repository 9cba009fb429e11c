#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace varnel::testing_support {

// A made-up declaration of the usual form; an empty pesel leaves the attribute out.
inline std::string Declaration(std::string_view code, std::string_view period,
                               std::string_view pesel = {}, std::string_view version = "1") {
  std::string text = "<?xml version=\"1.0\" encoding=\"windows-1250\"?>\n<Deklaracja idTypu=\"";
  text += code;
  text += "\" wersjaTypu=\"";
  text += version;
  text += "\" okresSprawozdawczy=\"";
  text += period;
  text += "\" ";
  if (!pesel.empty()) {
    text += "pesel=\"";
    text += pesel;
    text += "\" ";
  }
  text += ">\n  <Uwagi>dane zmyslone</Uwagi>\n</Deklaracja>\n";
  return text;
}

// Texts of headers whole, cut short, broken and odd, each to be read in every
// way the tool may read it: whole, cut anywhere, in pieces of any size.
std::vector<std::string> SampleTexts();

}  // namespace varnel::testing_support
