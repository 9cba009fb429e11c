// The POSIX file layer on a real directory: what the listing yields whether
// or not the file system reports entry types, and that it lets go of the
// directory.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "fileops/posix_file_system.h"
#include "tests/tool_runner.h"

namespace varnel::fileops {
namespace {

int OpenDescriptors() {
  int count = 0;
  if (DIR* fds = opendir("/proc/self/fd")) {
    while (readdir(fds) != nullptr) ++count;
    closedir(fds);
  }
  return count;
}

TEST(PosixListing, YieldsRegularFilesWhetherOrNotEntryTypesAreReported) {
  testing_support::ScratchDir dir;
  dir.Write("a.xml", "x");
  dir.Write("B.XML", "x");
  dir.Write("notes.txt", "x");
  ASSERT_EQ(mkdir((dir / "dir.xml").c_str(), 0755), 0);
  ASSERT_EQ(symlink("a.xml", (dir / "link.xml").c_str()), 0);
  ASSERT_EQ(mkfifo((dir / "pipe.xml").c_str(), 0644), 0);
  const int home = open(".", O_RDONLY | O_DIRECTORY);
  ASSERT_GE(home, 0);
  ASSERT_EQ(chdir(dir.path().c_str()), 0);
  for (const EntryTypes types : {EntryTypes::FromListing, EntryTypes::AskEachEntry}) {
    const auto files = MakePosixFileSystem(types);
    std::vector<std::string> names;
    std::vector<FileSystem::Unusable> unusable;
    const int before = OpenDescriptors();
    EXPECT_TRUE(files->ListCandidates(names, unusable).ok());
    EXPECT_EQ(OpenDescriptors(), before) << "the directory was left open";
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"B.XML", "a.xml"}));
    EXPECT_TRUE(unusable.empty());
  }
  ASSERT_EQ(fchdir(home), 0);
  close(home);
}

}  // namespace
}  // namespace varnel::fileops
