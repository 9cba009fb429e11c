#include "tests/declarations.h"

namespace varnel::testing_support {

std::vector<std::string> SampleTexts() {
  const std::string pad(3000, 'x');
  return {
      "",
      "<",
      Declaration("3", "2009-02"),
      Declaration("5", "2009-01", "80010112345", "7"),
      Declaration("5", "2009-01", "80010112345", "2"),
      Declaration("5", "2009-01"),  // no pesel: only the end settles it
      Declaration("30", "2009-04", "75050567890"),
      Declaration("9", "2009-03"),
      Declaration("32", "2009-04"),
      Declaration("7", "2009-04"),
      std::string("<D idTypu=\"3\" okres\0Sprawozdawczy=\"2009-02\" >", 46),
      std::string("<D idTypu=\"3\" okresSprawozdawczy=\"2009-02\" >\0 pesel=\"1\" ", 57),
      pad + Declaration("5", "2009-01", "80010112345", "12"),
      // The period is the last attribute and runs on far past its tag.
      "<D idTypu=\"3\" okresSprawozdawczy=\"2009-02\">" + pad + " >",
      "<D idTypu=\"5\" wersjaTypu=\"7" + pad + "\" okresSprawozdawczy=\"\" pesel=\"1\" ",
      "<D idTypu=\"3\" okresSprawozdawczy=\"2009-02",  // the blank never comes
      "<!-- idTypu=\"30\" --> okresSprawozdawczy='2009' pesel=x ",
      "<D idTypu=\"3\">\n<Platnik nazwa=\"x\">",
      "idTypu=\"",
      "<D idTypu=",
      "idTypu=\"55 ",
      "idTypu=123 ",
      "idTypu=3 ",
      "okresSprawozdawczy=\" ",
      "<D nrpesel=\"111\" Pesel=\"2\" >",
      "idTypu=\"3\"\tx=\"1\" ",
      "pesel=\"\xB3\xF3\xBF\" ",
      "wersjaTypu='7' wersjaTypu=\"12\">",
      "wersjaTypu=\"7>",
      "wersjaTypu=\"7\"",
      "wersjaTypu=\"1 \" ",
      R"(idTypu="3" wersjaTypu="1 okresSprawozdawczy="2009)",
      // Markers begun, broken off and begun again; markers inside values.
      "idTyidTypu=\"3\" okresSprawozdawczy=okresSprawozdawczy=\"1\" wersjaTypu=wersjaTypu=\"\"",
      "pesel=pesel= =  pesel=\"\" wersjaTypu=\"=\" idTypu=\"pesel=\" ",
      "==idTypu==\"=\"= \"",
  };
}

}  // namespace varnel::testing_support
