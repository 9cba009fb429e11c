// The readers that read ahead of the driver: readings come in handling
// order whatever the number of readers, a reader's want of memory comes to
// the driver as that file's reading, and the readers end with the object,
// readings still untaken included, holding no file.
#include "app/read_ahead.h"
#include "app/rename_protocol.h"

#include <gtest/gtest.h>

#include <new>
#include <string>
#include <vector>

#include "tests/declarations.h"
#include "tests/virtual_file_system.h"

namespace varnel {
namespace {

using testing_support::Declaration;
using testing_support::VirtualFileSystem;
using Call = VirtualFileSystem::Call;

std::vector<std::string> Folder(VirtualFileSystem& fs, int files) {
  std::vector<std::string> names;
  for (int i = 0; i < files; ++i) {
    names.push_back("plik" + std::to_string(1000 + i) + ".xml");
    fs.AddFile(names.back(), Declaration("31", "2009-" + std::to_string(1000 + i)));
  }
  return names;
}

RunOptions Readers(unsigned readers) {
  RunOptions options;
  options.readers = readers;
  return options;
}

TEST(ReadAhead, ReadingsComeInTheirOrderWhateverTheReaders) {
  for (const unsigned readers : {0u, 1u, 4u}) {
    VirtualFileSystem fs;
    const std::vector<std::string> names = Folder(fs, 700);
    const RunOptions options = Readers(readers);
    ReadAhead ahead(fs, names, RenameByName(), options);
    EXPECT_EQ(ahead.readsAhead(), readers > 0);
    for (std::size_t i = 0; i < names.size(); ++i) {
      if (i % 5 == 4) {
        ahead.Skip(i);
        continue;
      }
      const Reading reading = ahead.Take(i);
      ASSERT_EQ(reading.status, ReadStatus::Read) << names[i];
      EXPECT_EQ(reading.target, "wnu_2009-" + std::to_string(1000 + i) + ".xml") << readers;
      EXPECT_FALSE(reading.file.open()) << "a reading holds its file open";
    }
    EXPECT_EQ(fs.openHandles, 0);
  }
}

TEST(ReadAhead, AReadersWantOfMemoryIsThatFilesReading) {
  VirtualFileSystem fs;
  const std::vector<std::string> names = Folder(fs, 300);
  fs.beforeOpen = [&](const std::string& name) {
    if (name == names[150]) throw std::bad_alloc();
  };
  const RunOptions options = Readers(2);
  ReadAhead ahead(fs, names, RenameByName(), options);
  for (std::size_t i = 0; i < names.size(); ++i)
    EXPECT_EQ(ahead.Take(i).status, i == 150 ? ReadStatus::OutOfMemory : ReadStatus::Read) << i;
}

// Ended after a few readings were taken, the readers stop: they had read at
// most a window ahead, and hold nothing open.
TEST(ReadAhead, EndsWithReadingsStillUntaken) {
  VirtualFileSystem fs;
  const std::vector<std::string> names = Folder(fs, 2000);
  {
    const RunOptions options = Readers(3);
    ReadAhead ahead(fs, names, RenameByName(), options);
    for (std::size_t i = 0; i < 10; ++i) (void)ahead.Take(i);
  }
  EXPECT_LT(fs.Count(Call::Open), 2000);
  EXPECT_EQ(fs.openHandles, 0);
}

}  // namespace
}  // namespace varnel
