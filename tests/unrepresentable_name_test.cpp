// A name that the platform cannot reach as it stands is reported and never
// handed to the file system again.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <utility>

#include "app/console.h"
#include "app/messages.h"
#include "app/renamer.h"
#include "tests/virtual_file_system.h"

namespace varnel {
namespace {

using namespace fileops;

// Stands for a folder whose listing yields no candidate, just names that cannot be reached. The
// overrides that are given a name fail the test when they are called, so any attempt to open,
// inspect or rename shows up; those that take just a handle return defaults.
class ListingOnly final : public FileSystem {
 public:
  Status ListCandidates(std::vector<std::string>& names, std::vector<Unusable>& unusable) override {
    names.clear();
    // The tool's own reasons, as fileops/ words them (ERROR_INVALID_NAME).
    const auto own = [](std::string_view text, std::string argument = {}) {
      // The argument is what fills {0} in the text: "the device {0}" with "NUL" is expected below
      // as "the device NUL", unchanged in both languages.
      return Status(123, OwnText(text), std::move(argument));
    };
    // The names come in the reverse of the order in which the messages are expected, so the test
    // passes only if the run sorts them itself. The control character in the first one is expected
    // as "?", giving z?.xml.
    unusable = {
        {"z\x01.xml", own("the name holds a character that Windows file names may not hold")},
        {"nul.xml", own("Windows takes the name for the device {0}", "NUL")},
        {"a:b.xml", own("the name holds a colon, which Windows takes for a drive or a stream")}};
    return {};
  }
  OpenedFile OpenForReading(const char* name, Access) override {
    ADD_FAILURE() << "opened " << name;
    return {};
  }
  ReadResult Read(FileHandle, std::uint64_t, char*, std::size_t) override { return {}; }
  Identity Identify(FileHandle) override { return {}; }
  void Close(FileHandle) override {}
  Claim RenameIfFree(FileHandle, const char* from, const char*) override {
    ADD_FAILURE() << "renamed " << from;
    return {};
  }
  std::string NameKey(std::string_view name) const override { return std::string(name); }
  EntryInfo Inspect(const char* name) override {
    ADD_FAILURE() << "inspected " << name;
    return {};
  }
  Status Rename(FileHandle, const char* from, const char*) override {
    ADD_FAILURE() << "renamed " << from;
    return {};
  }
  Status RenameRefusal(const EntryInfo&) const override { return {}; }
};

// In the run's language, the device's name as it is.
TEST(UnrepresentableName, IsReportedInHandlingOrderAndLeftAlone) {
  // The texts end in "\r\n" because the console below is made with that line end. One Polish
  // literal is split after \x85 because the "d" that follows is a hexadecimal digit and would be
  // read as part of the escape.
  const struct {
    Language language;
    const char* err;
  } cases[] = {
      {Language::English,
       "varnel: cannot handle a:b.xml: the name holds a colon, which Windows takes for a drive or "
       "a stream\r\n"
       "varnel: cannot handle nul.xml: Windows takes the name for the device NUL\r\n"
       "varnel: cannot handle z?.xml: the name holds a character that Windows file names may not "
       "hold\r\n"},
      {Language::Polish,
       "varnel: nie mo\xC5\xBCna obs\xC5\x82u\xC5\xBCy\xC4\x87 a:b.xml: nazwa zawiera dwukropek, "
       "kt\xC3\xB3ry Windows bierze za oznaczenie dysku lub strumienia\r\n"
       "varnel: nie mo\xC5\xBCna obs\xC5\x82u\xC5\xBCy\xC4\x87 nul.xml: Windows bierze t\xC4\x99 "
       "nazw\xC4\x99 za urz\xC4\x85" "dzenie NUL\r\n"
       "varnel: nie mo\xC5\xBCna obs\xC5\x82u\xC5\xBCy\xC4\x87 z?.xml: nazwa zawiera znak, "
       "kt\xC3\xB3rego nazwy plik\xC3\xB3w w Windows nie mog\xC4\x85 zawiera\xC4\x87\r\n"},
  };
  for (const auto& c : cases) {
    SetLanguage(c.language);
    ListingOnly files;
    testing_support::CapturedStreams streams;
    Console console(streams, "\r\n");
    EXPECT_EQ(RunRenamer(files, console), kExitWithDiagnostics);
    EXPECT_EQ(streams.err, c.err);
    // Names that cannot be reached are not counted as files: three are reported, yet the total is
    // 0.
    EXPECT_EQ(streams.out, std::string(lines::kBanner) + " \r\nPliki : 0\r\n");
  }
  // The language outlasts the loop, so it is put back for the tests that run after this one in the
  // same process.
  SetLanguage(Language::English);
}

}  // namespace
}  // namespace varnel
