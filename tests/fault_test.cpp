// Faults put where the tool meets them: an entry that changes kind between
// listing and reading, too little memory, a very large directory.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <map>
#include <string>

#include "app/lines.h"
#include "fileops/file_system.h"
#include "tests/declarations.h"
#include "tests/tool_runner.h"

namespace varnel {
namespace {

using namespace testing_support;
using fileops::EntryKind;

std::string Banner() { return std::string(lines::kBanner) + " " + ToolPlatform::Get().lineEnd; }
std::string Line(const std::string& text) { return text + ToolPlatform::Get().lineEnd; }

// The driver treats a candidate that is no regular file when it comes to be
// read as gone (see renamer_test); here the real file system must say so
// without following a link, waiting for a pipe's writer or taking anything
// from a pipe: an entry is either not opened, or opened and refused at the
// first read, or a regular file known by its identity.
TEST(RealFileSystem, WhatStandsAtAListedNameInsteadOfAFileIsNeverRead) {
  enum class Seen { Vanished, NotOpened, RefusedAtRead, RegularFile };
  const struct {
    const char* what;
    std::function<void(const ScratchDir&)> put;  // at c.xml
    Seen seen;
    bool writer = false;  // data waits in the pipe, and must stay there
  } cases[] = {
      {"nothing", [](auto&) {}, Seen::Vanished},
      {"a pipe", [](auto& d) { mkfifo((d / "c.xml").c_str(), 0666); }, Seen::RefusedAtRead},
      {"a pipe with data waiting", [](auto& d) { mkfifo((d / "c.xml").c_str(), 0666); },
       Seen::RefusedAtRead, true},
      {"a link to a file",
       [](auto& d) {
         d.Write("real.xml", Declaration("3", "2009-02"));
         symlink("real.xml", (d / "c.xml").c_str());
       },
       Seen::NotOpened},
      {"a directory", [](auto& d) { mkdir((d / "c.xml").c_str(), 0755); }, Seen::RefusedAtRead},
      {"a file", [](auto& d) { d.Write("c.xml", "x"); }, Seen::RegularFile},
  };
  const auto files = fileops::MakeRealFileSystem();
  for (const auto& c : cases) {
    ScratchDir dir;
    c.put(dir);
    const WorkingDirectory inDir(dir.path());
    const int writer = c.writer ? open("c.xml", O_RDWR | O_NONBLOCK) : -1;
    if (c.writer) {
      ASSERT_GE(writer, 0);
      ASSERT_EQ(write(writer, "data", 4), 4);
    }
    Seen seen = Seen::NotOpened;
    const fileops::OpenedFile file = files->OpenForReading("c.xml", fileops::FileSystem::Access::Read);
    if (file.kind == EntryKind::Absent) seen = Seen::Vanished;
    if (file.kind == EntryKind::Regular) {
      char buffer[16];
      const fileops::ReadResult r = files->Read(file.handle, 0, buffer, sizeof buffer);
      const fileops::Identity identity = files->Identify(file.handle);
      if (r.kind == EntryKind::NotRegular) {
        seen = Seen::RefusedAtRead;
        EXPECT_EQ(identity.kind, EntryKind::NotRegular) << c.what;
      } else if (identity.kind == EntryKind::Regular) {
        seen = Seen::RegularFile;
        EXPECT_EQ(std::string(buffer, r.count), "x");
      }
      files->Close(file.handle);
    }
    if (writer >= 0) {
      char left[8];
      EXPECT_EQ(read(writer, left, sizeof left), 4) << "bytes were taken from the pipe";
      close(writer);
    }
    EXPECT_EQ(seen, c.seen) << c.what;
  }
}

// A file is read as a stream in pieces, and only what the outcome can still
// depend on is kept: a file without a header, far larger than the memory the
// tool may have, holds the run back in nothing.
TEST(ToolUnderMemoryLimit, AFileWithoutHeaderFarLargerThanMemoryIsReadThrough) {
  if (std::getenv("VARNEL_SANITIZED") != nullptr)
    GTEST_SKIP() << "the sanitizer runtime maps more than the limit";
  constexpr std::size_t kLimit = 64 << 20;
  // No type code, so the whole file is read; markers whose values never end
  // (no blank follows anywhere), so the header rules would hold on to them.
  std::string filler;
  const std::string unit = "<r\tokresSprawozdawczy=\"2009\tpesel=\"8\twersjaTypu=\"7\tx=\"y\">\n";
  while (filler.size() < (256 << 20)) filler += unit;
  const std::string feb = Declaration("3", "2009-02"), mar = Declaration("3", "2009-03");
  ScratchDir dir;
  dir.Write("a.xml", feb);
  dir.Write("big.xml", filler);
  dir.Write("c.xml", mar);
  const ToolRun r = RunTool(dir.path(), RunAs::Self, Output::Captured, kLimit);
  ASSERT_FALSE(r.hung);
  EXPECT_EQ(r.out, Banner() + Line("a.xml -> infd_2009-02.xml") + Line("c.xml -> infd_2009-03.xml") +
                       Line("Pliki : 2"));
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
  const auto after = dir.Listing();
  EXPECT_EQ(after.size(), 3u);
  EXPECT_TRUE(after.count("infd_2009-02.xml") && after.count("infd_2009-03.xml") &&
              after.count("big.xml") && after.at("big.xml") == filler);
}

TEST(ToolAtScale, AHundredThousandCandidatesAreAllRenamedAndAllKept) {
  constexpr int kFiles = 100000;
  const auto contentOf = [](int i) {
    return Declaration(i % 2 ? "3" : "31", "2009-" + std::to_string(i));
  };
  const auto targetOf = [](int i) {
    return std::string(i % 2 ? "infd_" : "wnu_") + "2009-" + std::to_string(i) + ".xml";
  };
  // Memory-backed where there is such a place: removing 100,000 files from a
  // disk can take longer than the whole run.
  ScratchDir dir(access("/dev/shm", W_OK) == 0 ? "/dev/shm" : TempRoot());
  for (int i = 0; i < kFiles; ++i) dir.Write("d" + std::to_string(i) + ".xml", contentOf(i));
  const ToolRun r = RunTool(dir.path());
  ASSERT_FALSE(r.hung);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
  const std::string& end = ToolPlatform::Get().lineEnd;
  ASSERT_TRUE(r.out.ends_with(end + std::string(lines::kClosing) + std::to_string(kFiles) + end));
  std::size_t lines = 0;
  for (std::size_t at = r.out.find(end); at != std::string::npos; at = r.out.find(end, at + 1))
    ++lines;
  EXPECT_EQ(lines, std::size_t(kFiles) + 2);
  const auto after = dir.Listing();
  EXPECT_EQ(after.size(), std::size_t(kFiles));
  for (int i = 0; i < kFiles; ++i) {
    const auto it = after.find(targetOf(i));
    ASSERT_TRUE(it != after.end() && it->second == contentOf(i)) << targetOf(i);
  }
  EXPECT_NE(r.out.find(Line("d99999.xml -> infd_2009-99999.xml")), std::string::npos);
}

}  // namespace
}  // namespace varnel
