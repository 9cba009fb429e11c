// The Win32 file layer against the real file system, in a fresh directory.
// Built for Windows only (see CMakeLists.txt).
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include <fstream>

#include "fileops/file_system.h"
#include "fileops/keep_store.h"
#include "fileops/win32_attributes.h"
#include "fileops/win32_error.h"
#include "fileops/win32_names.h"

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
    files_ = MakeRealFileSystem();
  }
  void TearDown() override {
    // The file system holds the directory: it could not be removed.
    files_.reset();
    // Every name is removed as it stands, whatever the ANSI functions or the
    // Win32 reading of names would make of it.
    WIN32_FIND_DATAW entry;
    const HANDLE find = FindFirstFileW(L"*", &entry);
    if (find != INVALID_HANDLE_VALUE) {
      do {
        if (std::wstring_view(entry.cFileName) == L"." || std::wstring_view(entry.cFileName) == L"..")
          continue;
        const std::wstring path = Verbatim(entry.cFileName);
        SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
        if (!DeleteFileW(path.c_str())) RemoveDirectoryW(path.c_str());
      } while (FindNextFileW(find, &entry));
      FindClose(find);
    }
    SetCurrentDirectoryA("..");
    RemoveDirectoryA(dir_.c_str());
  }

  // The path of a name of the directory that the system takes as it is:
  // no device, no dropped dots or spaces.
  static std::wstring Verbatim(std::wstring_view name) {
    wchar_t dir[MAX_PATH];
    GetCurrentDirectoryW(MAX_PATH, dir);
    return L"\\\\?\\" + std::wstring(dir) + L"\\" + std::wstring(name);
  }
  static void WriteVerbatim(std::wstring_view name) {
    const HANDLE h =
        CreateFileW(Verbatim(name).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    CloseHandle(h);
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

  std::unique_ptr<FileSystem> files_;  // made in the directory of the test
  std::string dir_;
};

TEST_F(Win32FileSystemTest, ListsXmlFilesByLongNameEachInUtf8WhateverTheCodePage) {
  for (const char* name : {"a.xml", "B.XML", "c.Xml", "d.xmlx", "e.txt", "xml", "zielinski.xml"})
    Write(name, "x");
  ASSERT_TRUE(CreateDirectoryA("f.xml", nullptr));
  // No code page holds all of these; U+0144 has the look-alike "n" in 1252,
  // which would reach the other file.
  for (const wchar_t* name : {L"\u65e5.xml", L"zieli\u0144ski.xml", L"\U0001F600.xml"}) {
    const HANDLE h = CreateFileW(name, GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    CloseHandle(h);
  }

  std::vector<std::string> names;
  std::vector<FileSystem::Unusable> unusable;
  ASSERT_TRUE(files_->ListCandidates(names, unusable).ok());
  EXPECT_EQ(Sorted(names),
            (std::vector<std::string>{"B.XML", "a.xml", "c.Xml", "zielinski.xml",
                                      "zieli\xC5\x84ski.xml", "\xE6\x97\xA5.xml",
                                      "\xF0\x9F\x98\x80.xml"}));
  EXPECT_TRUE(unusable.empty());
  // Each reaches its own file, and names made of a text's bytes are read in
  // the ANSI code page.
  const OpenedFile file = files_->OpenForReading("zieli\xC5\x84ski.xml", FileSystem::Access::Read);
  ASSERT_EQ(file.kind, EntryKind::Regular);
  EXPECT_NE(files_->Identify(file.handle).id, files_->Inspect("zielinski.xml").id);
  EXPECT_EQ(files_->Identify(file.handle).id, files_->Inspect("ZIELI\xC5\x83SKI.XML").id);
  files_->Close(file.handle);
  std::string fromText = "infd_\xB5.xml";
  files_->SpellTextAsName(fromText);
  if (GetACP() == 1252) {
    EXPECT_EQ(fromText, "infd_\xC2\xB5.xml");  // the micro sign
  }
  EXPECT_EQ(files_->NameKey("zieli\xC5\x84ski.xml"), "ZIELI\xC5\x83SKI.XML");
}

TEST_F(Win32FileSystemTest, SetsAsideNamesTheWin32CallsWouldReadAsADeviceOrAnotherName) {
  Write("a.xml", "x");
  for (const wchar_t* name : {L"nul.xml", L"Con.Xml", L"COM1.xml", L"b.xml.", L"c.xml ", L"d.txt."})
    WriteVerbatim(name);
  std::vector<std::string> names;
  std::vector<FileSystem::Unusable> unusable;
  ASSERT_TRUE(files_->ListCandidates(names, unusable).ok());
  EXPECT_EQ(names, (std::vector<std::string>{"a.xml"}));
  std::vector<std::string> setAside;
  for (const auto& entry : unusable) setAside.push_back(entry.name + ": " + entry.why.reason());
  EXPECT_EQ(Sorted(setAside),
            (std::vector<std::string>{
                "COM1.xml: Windows takes the name for the device COM1",
                "Con.Xml: Windows takes the name for the device CON",
                "b.xml.: the name ends in a dot or a space, which Windows drops",
                "c.xml : the name ends in a dot or a space, which Windows drops",
                "nul.xml: Windows takes the name for the device NUL",
            }));
}

// Names that cannot be made from Windows, but that a folder served from Unix
// may hold, are judged by the same rule.
TEST(Win32Names, TellWhatTheWin32CallsWouldMakeOfAName) {
  const std::string separator = "the name holds \\ or /, which Windows takes for a folder separator";
  const std::string colon = "the name holds a colon, which Windows takes for a drive or a stream";
  const std::string character = "the name holds a character that Windows file names may not hold";
  const std::string trailing = "the name ends in a dot or a space, which Windows drops";
  const std::string device = "Windows takes the name for the device ";
  const struct {
    const wchar_t* name;
    std::string reason;
  } cases[] = {
      {L"a.xml", ""},
      {L"nul_2009.xml", ""},
      {L"console.xml", ""},
      {L"com10.xml", ""},
      {L"lpt0.xml", ""},
      {L"x.nul.xml", ""},
      {L"a. b.xml", ""},
      {L"..\\victim.xml", separator},
      {L"sub\\b.xml", separator},
      {L"sub/b.xml", separator},
      {L"a:b.xml", colon},
      {L"a.xml:stream", colon},
      {L"a*b.xml", character},
      {L"a?b.xml", character},
      {L"a<b.xml", character},
      {L"a>b.xml", character},
      {L"a\"b.xml", character},
      {L"a|b.xml", character},
      {L"a\tb.xml", character},
      {L"nul.xml", device + "NUL"},
      {L"NUL.XML", device + "NUL"},
      {L"Aux.tar.xml", device + "AUX"},
      {L"con.xml", device + "CON"},
      {L"prn.xml", device + "PRN"},
      {L"nul .xml", device + "NUL"},
      {L"com1.xml", device + "COM1"},
      {L"LPT9.xml", device + "LPT9"},
      {L"com\u00B9.xml", device + "COM1"},
      {L"lpt\u00B3.xml", device + "LPT3"},
      {L"a.xml.", trailing},
      {L"a.xml ", trailing},
      {L"a.xml. ", trailing},
  };
  for (const auto& c : cases) {
    const Status why = WhyWin32CannotReach(c.name);
    EXPECT_EQ(why.ok(), c.reason.empty()) << c.reason;
    EXPECT_EQ(why.reason(), c.reason);
    // Each in the tool's own words, to be shown in the run's language.
    EXPECT_EQ(why.ownText().empty(), c.reason.empty()) << c.reason;
  }

  for (const wchar_t* name : {L"a.xml", L"B.XML", L".xml", L"a.xml.", L"a.Xml .", L"nul.xml"})
    EXPECT_TRUE(IsWin32XmlName(name));
  for (const wchar_t* name : {L"a.xmlx", L"xml", L"a.txt.", L"a.xml.txt", L""})
    EXPECT_FALSE(IsWin32XmlName(name));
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
    const OpenedFile file = files_->OpenForReading(c.name, FileSystem::Access::Read);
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
  const OpenedFile file = files_->OpenForReading("ok.xml", FileSystem::Access::Read);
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

TEST_F(Win32FileSystemTest, InspectGivesTheEntrysOwnNameAndTellsAShortNameFromIt) {
  Write("wnu_something_long.xml", "x");
  char shortName[MAX_PATH];
  ASSERT_NE(GetShortPathNameA("wnu_something_long.xml", shortName, MAX_PATH), 0u);
  if (std::string(shortName) == "wnu_something_long.xml")
    GTEST_SKIP() << "this volume makes no short names";
  const FileId id = files_->Inspect("wnu_something_long.xml").id;
  const struct {
    std::string asked;
    bool alias;
  } cases[] = {
      {"wnu_something_long.xml", false},
      {"WNU_Something_Long.XML", false},
      {shortName, true},
  };
  for (const auto& c : cases) {
    const EntryInfo info = files_->Inspect(c.asked.c_str());
    EXPECT_EQ(info.kind, EntryKind::Regular) << c.asked;
    EXPECT_EQ(info.id, id) << c.asked;
    EXPECT_EQ(info.alias, c.alias) << c.asked;
    EXPECT_EQ(info.name, "wnu_something_long.xml") << c.asked;
  }
}

TEST_F(Win32FileSystemTest, AFailedLookIsNeverAFreeName) {
  const std::string tooLong = "infd_" + std::string(300, '9') + ".xml";
  const EntryInfo info = files_->Inspect(tooLong.c_str());
  EXPECT_EQ(info.kind, EntryKind::Failed);
  EXPECT_EQ(info.error.code(), ERROR_FILENAME_EXCED_RANGE);
  EXPECT_FALSE(info.error.reason().empty());
  // A call that failed with no code set is a failure all the same.
  EXPECT_FALSE(Win32Status(0).ok());
}

TEST_F(Win32FileSystemTest, RenameReplacesTheHolderAndReportsFailures) {
  Write("from.xml", "new");
  Write("to.xml", "old");
  const FileId moved = files_->Inspect("from.xml").id;
  // The file is moved through the handle it was read by.
  const OpenedFile file = files_->OpenForReading("from.xml", FileSystem::Access::ReadToMove);
  ASSERT_EQ(file.kind, EntryKind::Regular);
  ASSERT_TRUE(files_->Rename(file.handle, "from.xml", "to.xml").ok());
  EXPECT_EQ(files_->Inspect("from.xml").kind, EntryKind::Absent);
  EXPECT_EQ(files_->Inspect("to.xml").id, moved);

  ASSERT_EQ(CreateDirectoryA("dir.xml", nullptr), TRUE);
  const Status failed = files_->Rename(file.handle, "to.xml", "dir.xml");
  files_->Close(file.handle);
  EXPECT_FALSE(failed.ok());
  EXPECT_FALSE(failed.reason().empty());
  EXPECT_EQ(failed.reason().find_first_of("\r\n"), std::string::npos);
  EXPECT_EQ(files_->Inspect("to.xml").id, moved);
}

// Whether this runs under Wine, which says so through an export of ntdll.
bool UnderWine() {
  const HMODULE ntdll = GetModuleHandleA("ntdll.dll");
  return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

std::string Content(const char* name) {
  const HANDLE h = CreateFileA(name, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                               OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return "<none>";
  char buffer[64];
  DWORD read = 0;
  const BOOL ok = ReadFile(h, buffer, sizeof buffer, &read, nullptr);
  CloseHandle(h);
  return ok ? std::string(buffer, read) : "<unreadable>";
}

// A file read, then renamed by another program and a new file put at its
// name: Windows knows the handle's file by its name now, so the move is
// refused and neither file moves. Wine moves whatever bears the name the
// handle was opened under, and names the handle's file by that name: the new
// file is moved. The test says which of the two it saw; the driver's rules
// for a move by handle are checked in the in-memory file system, which moves
// as Windows does.
TEST_F(Win32FileSystemTest, AMoveByHandleGoesByTheFileOnWindowsAndByTheNameUnderWine) {
  Write("a.xml", "read");
  const OpenedFile file = files_->OpenForReading("a.xml", FileSystem::Access::ReadToMove);
  ASSERT_EQ(file.kind, EntryKind::Regular);
  ASSERT_TRUE(MoveFileA("a.xml", "elsewhere.xml"));
  Write("a.xml", "new");
  const Status moved = files_->Rename(file.handle, "a.xml", "b.xml");
  files_->Close(file.handle);
  EXPECT_EQ(Content("elsewhere.xml"), "read");
  if (UnderWine()) {
    EXPECT_TRUE(moved.ok());
    EXPECT_EQ(Content("b.xml"), "new");
    EXPECT_EQ(Content("a.xml"), "<none>");
  } else {
    EXPECT_FALSE(moved.ok());
    EXPECT_EQ(Content("a.xml"), "new");
    EXPECT_EQ(Content("b.xml"), "<none>");
  }
}

// What Windows reports of links, by the attributes a listing, a look by name
// and a handle opened without following give them: whatever else they carry,
// a reparse point is never taken for the file or folder it points to. (Wine
// makes no reparse point of a Unix link to a file: it reports the target's
// attributes, 0x20, and opens the target; a Unix link to a folder it reports
// as 0x410, as Windows reports a junction.)
// The records of runs kept are in a hidden folder of the folder itself; a
// lock is made whole, only where its name is free; a kept holder is a link of
// it, and comes back only to a free name.
TEST_F(Win32FileSystemTest, KeepsRecordsInAHiddenFolderOfItsOwn) {
  const auto store = MakeRealKeepStore(*files_);
  ASSERT_TRUE(store->MakeRecordsFolder().ok());
  EXPECT_NE(GetFileAttributesW(L".varnel") & FILE_ATTRIBUTE_HIDDEN, 0u);
  ASSERT_TRUE(store->Create({}, "lock", "1 host\n").ok());
  const Status again = store->Create({}, "lock", "2 host\n");
  EXPECT_TRUE(store->AlreadyExists(again)) << again.reason();
  std::string text;
  ASSERT_TRUE(store->Read({}, "lock", text).ok());
  EXPECT_EQ(text, "1 host\n");
  ASSERT_TRUE(store->MakeRunFolder("000001").ok());
  std::ofstream("a.xml", std::ios::binary) << "notatka\n";
  ASSERT_TRUE(store->Link("a.xml", "000001", "1").ok());
  const EntryInfo kept = store->InspectKept("000001", "1");
  EXPECT_EQ(kept.kind, EntryKind::Regular);
  EXPECT_EQ(kept.id, files_->Inspect("a.xml").id);
  EXPECT_EQ(store->Shown("000001", "1"), ".varnel\\000001\\1");
  // Another file at the name since.
  ASSERT_TRUE(DeleteFileA("a.xml"));
  std::ofstream("a.xml", std::ios::binary) << "inna\n";
  EXPECT_EQ(store->RestoreIfFree("000001", "1", "a.xml").result, FileSystem::Claim::Occupied);
  ASSERT_TRUE(DeleteFileA("a.xml"));
  EXPECT_EQ(store->RestoreIfFree("000001", "1", "a.xml").result, FileSystem::Claim::Renamed);
  std::vector<std::string> names;
  ASSERT_TRUE(store->List("000001", names).ok());
  EXPECT_TRUE(names.empty());
  EXPECT_TRUE(store->Remove("000001", {}).ok());
  EXPECT_TRUE(store->Remove({}, "lock").ok());
  EXPECT_TRUE(RemoveDirectoryW(L".varnel"));
}

TEST(Win32Attributes, AReparsePointIsNeverTakenForWhatItPointsTo) {
  const struct {
    const char* what;
    std::uint32_t attributes;
    EntryKind kind;
  } cases[] = {
      {"a file", FILE_ATTRIBUTE_ARCHIVE, EntryKind::Regular},
      {"a file with no other attribute", FILE_ATTRIBUTE_NORMAL, EntryKind::Regular},
      {"a read-only, hidden system file",
       FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM, EntryKind::Regular},
      {"a file not yet indexed", FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED,
       EntryKind::Regular},
      {"a folder", FILE_ATTRIBUTE_DIRECTORY, EntryKind::Directory},
      {"a symbolic link to a file (mklink)", FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_REPARSE_POINT,
       EntryKind::NotRegular},
      {"a read-only symbolic link to a file",
       FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_REPARSE_POINT,
       EntryKind::NotRegular},
      {"a symbolic link to a folder (mklink /d) or a junction (mklink /j)",
       FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT, EntryKind::NotRegular},
      {"a link made by WSL", FILE_ATTRIBUTE_REPARSE_POINT, EntryKind::NotRegular},
  };
  for (const auto& c : cases) EXPECT_EQ(KindOfAttributes(c.attributes), c.kind) << c.what;
}

// While the file system is there, the folder it works in can be neither
// renamed nor removed, so that no folder put at its path later is worked
// in; its files are renamed as before. Once it is gone, the folder can.
TEST_F(Win32FileSystemTest, HoldsItsFolderSoThatNoOtherIsPutAtItsPath) {
  Write("a.xml", "x");
  const std::string moved = dir_ + "-moved";
  EXPECT_FALSE(MoveFileA(dir_.c_str(), moved.c_str()));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
  EXPECT_FALSE(RemoveDirectoryA(dir_.c_str()));
  const OpenedFile file = files_->OpenForReading("a.xml", FileSystem::Access::ReadToMove);
  ASSERT_EQ(file.kind, EntryKind::Regular);
  EXPECT_TRUE(files_->Rename(file.handle, "a.xml", "b.xml").ok());
  files_->Close(file.handle);
  EXPECT_EQ(files_->Inspect("b.xml").kind, EntryKind::Regular);
  std::vector<std::string> names;
  std::vector<FileSystem::Unusable> unusable;
  EXPECT_TRUE(files_->ListCandidates(names, unusable).ok());
  EXPECT_EQ(names, (std::vector<std::string>{"b.xml"}));

  files_.reset();
  ASSERT_TRUE(SetCurrentDirectoryA(".."));
  ASSERT_TRUE(MoveFileA(dir_.c_str(), moved.c_str()));
  ASSERT_TRUE(MoveFileA(moved.c_str(), dir_.c_str()));
  ASSERT_TRUE(SetCurrentDirectoryA(dir_.c_str()));
}

// The identity an open learns is what Identify says of the handle, and what
// a look by name says of the entry; a file written anew in place keeps its
// number but not its modification time and size.
TEST_F(Win32FileSystemTest, AnOpenLearnsTheIdentityALookFinds) {
  Write("a.xml", "12345");
  const OpenedFile file = files_->OpenForReading("a.xml", FileSystem::Access::ReadToMove);
  ASSERT_EQ(file.kind, EntryKind::Regular);
  ASSERT_TRUE(file.id.has_value());
  EXPECT_EQ(*file.id, files_->Identify(file.handle).id);
  EXPECT_EQ(*file.id, files_->Inspect("a.xml").id);
  EXPECT_EQ(file.id->size, 5u);
  EXPECT_FALSE(WrittenSince(files_->Inspect("a.xml").id, *file.id));
  files_->Close(file.handle);
  const HANDLE h = CreateFileA("a.xml", GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  DWORD written;
  ASSERT_TRUE(WriteFile(h, "123", 3, &written, nullptr));
  ASSERT_TRUE(SetEndOfFile(h));
  CloseHandle(h);
  const EntryInfo now = files_->Inspect("a.xml");
  EXPECT_EQ(now.id.index, file.id->index);
  EXPECT_TRUE(WrittenSince(now.id, *file.id));
}

}  // namespace
}  // namespace varnel::fileops
