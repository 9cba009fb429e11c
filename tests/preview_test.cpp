// The preview's file system: the folder as the renames asked of it would
// leave it, read through the folder's own file system, which stays as it was.
#include "app/preview_file_system.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "tests/virtual_file_system.h"

namespace varnel {
namespace {

using fileops::EntryKind;
using testing_support::VirtualFileSystem;
using Call = VirtualFileSystem::Call;

// Anything but a regular file yields "(not opened)", which matches no content used here, so a
// missing file fails the comparison visibly. At most 256 bytes are read, ample for the one-letter
// contents. The handle is closed before returning because TearDown expects none open.
std::string ReadWhole(fileops::FileSystem& files, const char* name) {
  const fileops::OpenedFile file = files.OpenForReading(name, fileops::FileSystem::Access::Read);
  if (file.kind != EntryKind::Regular) return "(not opened)";
  std::string text(256, '\0');
  const fileops::ReadResult r = files.Read(file.handle, 0, text.data(), text.size());
  files.Close(file.handle);
  // Cuts off the NUL filler: for "A" the count is 1, so one byte is left of the 256.
  text.resize(r.count);
  return text;
}

// Sorted, so the expectations do not depend on the order in which the listing yields names.
std::vector<std::string> Listed(fileops::FileSystem& files) {
  std::vector<std::string> names;
  std::vector<fileops::FileSystem::Unusable> unusable;
  EXPECT_TRUE(files.ListCandidates(names, unusable).ok());
  std::sort(names.begin(), names.end());
  return names;
}

class PreviewFileSystemTest : public testing::Test {
 protected:
  void SetUp() override {
    folder_.AddFile("a.xml", "A", true);
    folder_.AddFile("b.xml", "B");
    folder_.AddEntry("dir.xml", EntryKind::Directory);
    folder_.AddFile("notes.txt", "N");
    // Taken once all entries are in place, since TearDown compares the folder with it.
    before_ = folder_.Listing();
  }
  void TearDown() override {
    EXPECT_EQ(folder_.Listing(), before_) << "the folder changed";
    // A rename undone by a second one would leave the listing equal, so the calls are counted too.
    EXPECT_EQ(folder_.Count(Call::Rename), 0);
    EXPECT_EQ(folder_.openHandles, 0);
  }

  VirtualFileSystem folder_;
  // Declared after folder_, which it is built on: members are constructed in this order and
  // destroyed in reverse.
  PreviewFileSystem preview_{folder_};
  std::map<std::string, std::string> before_;
};

TEST_F(PreviewFileSystemTest, AMovedFileIsFoundAtItsNewNameOnly) {
  const fileops::FileId id = folder_.Inspect("a.xml").id;
  ASSERT_TRUE(preview_.Rename(-1, "a.xml", "c.xml").ok());
  EXPECT_EQ(preview_.Inspect("a.xml").kind, EntryKind::Absent);
  EXPECT_EQ(preview_.OpenForReading("a.xml", fileops::FileSystem::Access::Read).kind, EntryKind::Absent);
  const fileops::EntryInfo moved = preview_.Inspect("c.xml");
  EXPECT_EQ(moved.kind, EntryKind::Regular);
  EXPECT_EQ(moved.id, id);
  EXPECT_EQ(moved.name, "c.xml");
  // The flag set on a.xml in SetUp travels with the file to its new name.
  EXPECT_TRUE(moved.readOnly);
  EXPECT_EQ(ReadWhole(preview_, "c.xml"), "A");
  EXPECT_EQ(Listed(preview_), (std::vector<std::string>{"b.xml", "c.xml"}));
}

TEST_F(PreviewFileSystemTest, AReplacedFileIsGoneAndItsNameHoldsTheNewcomer) {
  ASSERT_TRUE(preview_.Rename(-1, "b.xml", "a.xml").ok());
  EXPECT_EQ(ReadWhole(preview_, "a.xml"), "B");
  // a.xml was read-only and b.xml is not: the attributes must come from the newcomer, not from the
  // name.
  EXPECT_FALSE(preview_.Inspect("a.xml").readOnly);
  EXPECT_EQ(preview_.Inspect("b.xml").kind, EntryKind::Absent);
  // Moved on, and back: the file is found wherever the renames took it.
  ASSERT_TRUE(preview_.Rename(-1, "a.xml", "d.xml").ok());
  ASSERT_TRUE(preview_.Rename(-1, "d.xml", "b.xml").ok());
  EXPECT_EQ(ReadWhole(preview_, "b.xml"), "B");
  EXPECT_EQ(preview_.Inspect("a.xml").kind, EntryKind::Absent);
  EXPECT_EQ(preview_.Inspect("d.xml").kind, EntryKind::Absent);
  // B went b, a, d and back to b. The replaced A must not reappear, though the folder itself still
  // holds a.xml.
  EXPECT_EQ(Listed(preview_), (std::vector<std::string>{"b.xml"}));
}

TEST_F(PreviewFileSystemTest, RefusesWhatTheFolderWouldRefuse) {
  const fileops::Status onto = preview_.Rename(-1, "b.xml", "dir.xml");
  EXPECT_FALSE(onto.ok());
  EXPECT_EQ(onto.reason(), std::strerror(EISDIR));
  EXPECT_FALSE(preview_.Rename(-1, "gone.xml", "c.xml").ok());
  // A refused rename must leave no trace: the source still reads as before and the target stays
  // free.
  EXPECT_EQ(ReadWhole(preview_, "b.xml"), "B");
  EXPECT_EQ(preview_.Inspect("c.xml").kind, EntryKind::Absent);
  EXPECT_EQ(Listed(preview_), (std::vector<std::string>{"a.xml", "b.xml"}));
}

TEST_F(PreviewFileSystemTest, AFailedLookIsPassedOnAsItCame) {
  folder_.fault = VirtualFileSystem::Fault{Call::Inspect, 1, EIO};
  const fileops::EntryInfo info = preview_.Inspect("b.xml");
  // Failed, not Absent: an error must not make the name look free.
  EXPECT_EQ(info.kind, EntryKind::Failed);
  EXPECT_EQ(info.error.code(), EIO);
}

}  // namespace
}  // namespace varnel
