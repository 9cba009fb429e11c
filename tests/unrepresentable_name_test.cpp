// A name that the platform cannot reach as it stands is reported and never
// handed to the file system again.
#include <gtest/gtest.h>

#include <string>

#include "app/console.h"
#include "app/renamer.h"
#include "tests/virtual_file_system.h"

namespace varnel {
namespace {

using namespace fileops;

class ListingOnly final : public FileSystem {
 public:
  Status ListCandidates(std::vector<std::string>& names, std::vector<Unusable>& unusable) override {
    names.clear();
    unusable = {{"z\x01.xml", "the name holds a character that Windows file names may not hold"},
                {"a:b.xml", "the name holds a colon, which Windows takes for a drive or a stream"}};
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

TEST(UnrepresentableName, IsReportedInHandlingOrderAndLeftAlone) {
  ListingOnly files;
  testing_support::CapturedStreams streams;
  Console console(streams, "\r\n");
  EXPECT_EQ(RunRenamer(files, console), kExitWithDiagnostics);
  EXPECT_EQ(streams.err,
            "varnel: cannot handle a:b.xml: the name holds a colon, which Windows takes for a "
            "drive or a stream\r\n"
            "varnel: cannot handle z?.xml: the name holds a character that Windows file names "
            "may not hold\r\n");
  EXPECT_EQ(streams.out, std::string(lines::kBanner) + " \r\nPliki : 0\r\n");
}

}  // namespace
}  // namespace varnel
