// The Win32 file layer against the real file system, in a fresh directory.
// Built for Windows only (see CMakeLists.txt).
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "fileops/file_system.h"

namespace varnel::fileops {
namespace {

class Win32FileSystemTest : public testing::Test {
 protected:
  void SetUp() override {
    char temp[MAX_PATH];
    ASSERT_NE(GetTempPathA(MAX_PATH, temp), 0u);
    dir_ = std::string(temp) + "varnel-test-" + std::to_string(GetCurrentProcessId()) + "-" +
           testing::UnitTest::GetInstance()->current_test_info()->name();
    ASSERT_TRUE(CreateDirectoryA(dir_.c_str(), nullptr));
    ASSERT_TRUE(SetCurrentDirectoryA(dir_.c_str()));
  }
  void TearDown() override {
    WIN32_FIND_DATAA entry;
    const HANDLE find = FindFirstFileA("*", &entry);
    if (find != INVALID_HANDLE_VALUE) {
      do {
        SetFileAttributesA(entry.cFileName, FILE_ATTRIBUTE_NORMAL);
        if (!DeleteFileA(entry.cFileName)) RemoveDirectoryA(entry.cFileName);
      } while (FindNextFileA(find, &entry));
      FindClose(find);
    }
    // Names the ANSI functions cannot spell are removed by their UTF-16 names.
    for (const wchar_t* name : {L"\u65e5.xml", L"zieli\u0144ski.xml"}) DeleteFileW(name);
    SetCurrentDirectoryA("..");
    RemoveDirectoryA(dir_.c_str());
  }

  static void Write(const char* name, const std::string& text) {
    const HANDLE h = CreateFileA(name, GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE) << name;
    DWORD written;
    ASSERT_TRUE(WriteFile(h, text.data(), static_cast<DWORD>(text.size()), &written, nullptr));
    CloseHandle(h);
  }

  static std::vector<std::string> Sorted(std::vector<std::string> names) {
    std::sort(names.begin(), names.end());
    return names;
  }
  static std::vector<std::string> Sorted(const std::vector<FileSystem::Unusable>& list) {
    std::vector<std::string> names;
    for (const auto& entry : list) names.push_back(entry.name);
    return Sorted(names);
  }

  std::unique_ptr<FileSystem> files_ = MakeRealFileSystem();
  std::string dir_;
};

TEST_F(Win32FileSystemTest, ListsXmlFilesByLongNameAndSetsAsideUnspellableNames) {
  // What can be spelt depends on the code page; these names are chosen for 1252.
  if (GetACP() != 1252) GTEST_SKIP() << "ANSI code page " << GetACP();
  for (const char* name : {"a.xml", "B.XML", "c.Xml", "d.xmlx", "e.txt", "xml", "zielinski.xml"})
    Write(name, "x");
  ASSERT_TRUE(CreateDirectoryA("f.xml", nullptr));
  // U+65E5 has no ANSI spelling at all, U+0144 only the look-alike "n",
  // which would reach the other file.
  const HANDLE wide = CreateFileW(L"\u65e5.xml", GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
  ASSERT_NE(wide, INVALID_HANDLE_VALUE);
  CloseHandle(wide);
  const HANDLE lookAlike =
      CreateFileW(L"zieli\u0144ski.xml", GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
  ASSERT_NE(lookAlike, INVALID_HANDLE_VALUE);
  CloseHandle(lookAlike);

  std::vector<std::string> names;
  std::vector<FileSystem::Unusable> unrepresentable;
  ASSERT_TRUE(files_->ListCandidates(names, unrepresentable).ok());
  EXPECT_EQ(Sorted(names), (std::vector<std::string>{"B.XML", "a.xml", "c.Xml", "zielinski.xml"}));
  EXPECT_EQ(Sorted(unrepresentable), (std::vector<std::string>{"?.xml", "zieli?ski.xml"}));
}

TEST_F(Win32FileSystemTest, OpensOnlyRegularFilesNobodyElseHolds) {
  Write("held.xml", "x");
  Write("ok.xml", "12345");
  ASSERT_TRUE(CreateDirectoryA("dir.xml", nullptr));
  const HANDLE holder =
      CreateFileA("held.xml", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(holder, INVALID_HANDLE_VALUE);

  const struct {
    const char* name;
    EntryKind kind;
    int code;
  } cases[] = {
      {"ok.xml", EntryKind::Regular, 0},
      {"missing.xml", EntryKind::Absent, 0},
      {"dir.xml", EntryKind::NotRegular, 0},
      {"held.xml", EntryKind::Failed, ERROR_SHARING_VIOLATION},
  };
  for (const auto& c : cases) {
    const OpenedFile file = files_->OpenForReading(c.name);
    EXPECT_EQ(file.kind, c.kind) << c.name;
    EXPECT_EQ(file.error.code(), c.code) << c.name;
    if (c.code != 0) {
      EXPECT_FALSE(file.error.reason().empty()) << c.name;
    }
    if (file.kind == EntryKind::Regular) files_->Close(file.handle);
  }
  CloseHandle(holder);

  // While open, the file may be read by others but neither written nor
  // deleted; its identity is the one Inspect finds under any letter case.
  const OpenedFile file = files_->OpenForReading("ok.xml");
  ASSERT_EQ(file.kind, EntryKind::Regular);
  EXPECT_EQ(CreateFileA("ok.xml", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                        nullptr, OPEN_EXISTING, 0, nullptr),
            INVALID_HANDLE_VALUE);
  const HANDLE reader = CreateFileA("ok.xml", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                    nullptr, OPEN_EXISTING, 0, nullptr);
  EXPECT_NE(reader, INVALID_HANDLE_VALUE);
  if (reader != INVALID_HANDLE_VALUE) CloseHandle(reader);
  char buffer[16];
  const ReadResult read = files_->Read(file.handle, 0, buffer, sizeof buffer);
  EXPECT_EQ(std::string(buffer, read.count), "12345");
  EXPECT_EQ(files_->Read(file.handle, 2, buffer, sizeof buffer).count, 3u);
  EXPECT_EQ(files_->Read(file.handle, 5, buffer, sizeof buffer).count, 0u);
  const Identity identity = files_->Identify(file.handle);
  EXPECT_EQ(identity.kind, EntryKind::Regular);
  const EntryInfo info = files_->Inspect("OK.XML");
  files_->Close(file.handle);
  EXPECT_EQ(info.kind, EntryKind::Regular);
  EXPECT_EQ(info.id, identity.id);
  EXPECT_NE(files_->Inspect("held.xml").id, identity.id);
}

TEST_F(Win32FileSystemTest, InspectsKindAndReadOnly) {
  Write("plain.xml", "x");
  Write("locked.xml", "x");
  ASSERT_TRUE(SetFileAttributesA("locked.xml", FILE_ATTRIBUTE_READONLY));
  ASSERT_TRUE(CreateDirectoryA("dir.xml", nullptr));
  const struct {
    const char* name;
    EntryKind kind;
    bool readOnly;
  } cases[] = {
      {"plain.xml", EntryKind::Regular, false},
      {"locked.xml", EntryKind::Regular, true},
      {"dir.xml", EntryKind::Directory, false},
      {"missing.xml", EntryKind::Absent, false},
  };
  for (const auto& c : cases) {
    const EntryInfo info = files_->Inspect(c.name);
    EXPECT_EQ(info.kind, c.kind) << c.name;
    EXPECT_EQ(info.readOnly, c.readOnly) << c.name;
  }
}

TEST_F(Win32FileSystemTest, RenameReplacesTheHolderAndReportsFailures) {
  Write("from.xml", "new");
  Write("to.xml", "old");
  const FileId moved = files_->Inspect("from.xml").id;
  ASSERT_TRUE(files_->Rename("from.xml", "to.xml").ok());
  EXPECT_EQ(files_->Inspect("from.xml").kind, EntryKind::Absent);
  EXPECT_EQ(files_->Inspect("to.xml").id, moved);

  const Status failed = files_->Rename("missing.xml", "to.xml");
  EXPECT_EQ(failed.code(), ERROR_FILE_NOT_FOUND);
  EXPECT_FALSE(failed.reason().empty());
  EXPECT_EQ(failed.reason().find_first_of("\r\n"), std::string::npos);
}

}  // namespace
}  // namespace varnel::fileops
