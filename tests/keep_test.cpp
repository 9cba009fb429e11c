// A run kept with -k and undone with --undo, over the directory kept in
// memory: the record's lines, the round trip, and what the undo does where
// the folder changed since, or the record is damaged.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/keep.h"
#include "app/record.h"
#include "tests/declarations.h"
#include "tests/driver_harness.h"
#include "tests/virtual_keep_store.h"

namespace varnel {
namespace {

using namespace testing_support;
using fileops::FileId;

const std::string kFeb = Declaration("3", "2009-02");
const std::string kMar = Declaration("3", "2009-03");
const std::string kNote = "notatka\n";

std::string Undone(std::initializer_list<std::string_view> lines, int count) {
  return Lines(lines, count);
}

TEST(Record, NamesOfAnyBytesComeBackAsTheyWere) {
  const std::string odd = std::string("a\tb\nc%d\r\x7f\x01\xff", 12) + ".xml";
  std::string text;
  record::AppendHeader(text, {"2027-01-03 06:00:00 +0000", "Varnel Wersja 1.4", "/dom\tx"});
  FileId id;
  id.volume = 1;
  id.index = 2;
  id.birth = -5;
  id.modified = 1798958097771266521;
  id.size = 45;
  record::AppendMove(text, 1, odd, "infd_2009-02.xml", id);
  record::AppendEnd(text, 1, record::End::Moved);
  record::AppendMove(text, 2, "b.xml", odd, id);
  record::Parsed parsed;
  ASSERT_EQ(record::Parse(text, parsed), std::nullopt) << text;
  EXPECT_EQ(parsed.header.folder, "/dom\tx");
  ASSERT_EQ(parsed.moves.size(), 2u);
  EXPECT_EQ(parsed.moves[0].from, odd);
  EXPECT_EQ(parsed.moves[0].end, record::End::Moved);
  EXPECT_EQ(parsed.moves[1].to, odd);
  EXPECT_EQ(parsed.moves[1].end, std::nullopt);
  EXPECT_EQ(parsed.moves[1].id.birth, -5);
  EXPECT_EQ(parsed.moves[1].id.modified, id.modified);
  // Every line is one line, whatever the names hold.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 4);
}

TEST(Record, ADamagedRecordIsToldWithTheLineItBreaksAt) {
  const std::string head = "varnel-record 1\td\tv\tf\n";
  const std::string move = "move\t1\ta.xml\tinfd_2009-02.xml\t1:2:0:3:4\n";
  using Kind = record::Damage::Kind;
  const struct {
    const char* what;
    std::string text;
    Kind kind;
    std::size_t line;
  } cases[] = {
      {"empty", "", Kind::NotARecord, 1},
      {"another file", "notatka\n", Kind::NotARecord, 1},
      {"a newer format", "varnel-record 2\td\tv\tf\n", Kind::Newer, 1},
      {"cut in the middle of a line", head + move.substr(0, 20), Kind::BadLine, 2},
      {"an edited identity", head + "move\t1\ta.xml\tb.xml\t1:2:x:3:4\n", Kind::BadLine, 2},
      {"a name cut at an escape", head + "move\t1\ta%0\tb.xml\t1:2:0:3:4\n", Kind::BadLine, 2},
      {"a plain byte escaped", head + "move\t1\t%41.xml\tb.xml\t1:2:0:3:4\n", Kind::BadLine, 2},
      {"a path for a name", head + "move\t1\t\tb.xml\t1:2:0:3:4\n", Kind::BadLine, 2},
      {"a move skipped", head + "move\t2\ta.xml\tb.xml\t1:2:0:3:4\n", Kind::BadNumber, 2},
      {"an end of no move", head + move + "end\t2\tmoved\n", Kind::BadNumber, 3},
      {"an end told twice", head + move + "end\t1\tmoved\nend\t1\tmoved\n", Kind::BadNumber, 4},
      {"an end of no known kind", head + move + "end\t1\tgone\n", Kind::BadLine, 3},
      {"a line of no known kind", head + move + "copy\t1\n", Kind::BadLine, 3},
      {"a copy kept for no move", head + "kept\t1\t1:2:0:3:4\n", Kind::BadNumber, 2},
      {"a copy kept twice", head + move + "kept\t1\t1:2:0:3:4\nkept\t1\t1:2:0:3:4\n",
       Kind::BadNumber, 4},
  };
  for (const auto& c : cases) {
    record::Parsed parsed;
    const auto damage = record::Parse(c.text, parsed);
    ASSERT_TRUE(damage.has_value()) << c.what;
    EXPECT_EQ(damage->kind, c.kind) << c.what;
    EXPECT_EQ(damage->line, c.line) << c.what;
  }
}

// Every kind of holder, in every mode of the directory kept in memory: a run
// kept, then undone, gives the folder back name for name and byte for byte.
TEST(KeepAndUndo, ARoundTripGivesEveryNameAndEveryFileBack) {
  // A share's client: numbers that follow the names, no birth or change
  // times, no hard links, a file known by its text.
  enum class Mode { ByName, ByHandle, ShareClient };
  for (const Mode mode : {Mode::ByName, Mode::ByHandle, Mode::ShareClient})
    for (const bool noLinks : {false, true})
      for (const unsigned readers : {0u, 2u}) {
        const bool byHandle = mode == Mode::ByHandle;
        SCOPED_TRACE(std::string(byHandle ? "by handle" : "by name") +
                     (mode == Mode::ShareClient ? ", a share's client" : "") +
                     (noLinks ? ", no hard links" : "") + ", readers " + std::to_string(readers));
        VirtualFileSystem fs;
        fs.movesByHandle = byHandle;
        if (mode == Mode::ShareClient) fs.ActAsShareClient();
        VirtualKeepStore store(fs);
        store.refusesLinks = noLinks;
        fs.AddFile("a.xml", kFeb);
        fs.AddFile("infd_2009-02.xml", kNote);                        // replaced: a note
        fs.AddFile("b.xml", kMar);
        fs.AddFile("infd_2009-03.xml", Declaration("9", "2009-03"));  // belongs elsewhere: moves first
        fs.AddFile("c.xml", Declaration("31", "2009-04"));
        fs.AddFile("wnu_2009-04.xml", Declaration("31", "2009-04"));  // a second export: replaced
        fs.AddFile("d.xml", Declaration("32", "2009-01"));
        fs.AddFile("wnd2_2009-01.xml", kNote, true);                  // read-only: stays
        // Enough for the readers: each a declaration of its own name.
        for (int i = 0; i < 200; ++i) {
          const std::string n = std::to_string(i);
          std::string pesel = "8001011234";
          pesel += n.back();
          fs.AddFile(std::string("z").append(n).append(".xml"),
                     Declaration("5", "2009-01", pesel, n));
        }
        const auto start = VirtualKeepStore::Folder(fs);
        RunOptions options;
        options.readers = readers;
        const DriverRun run = RunKeptDriver(fs, store, options);
        EXPECT_EQ(run.status, 0) << run.err;
        ASSERT_NE(VirtualKeepStore::Folder(fs), start);
        const DriverRun undo = RunUndoDriver(fs, store);
        EXPECT_EQ(undo.err, "");
        EXPECT_EQ(undo.status, 0);
        EXPECT_EQ(VirtualKeepStore::Folder(fs), start);
        // Each rename taken back, and each of the two holders replaced brought back.
        EXPECT_NE(undo.out.find("infd_2009-02.xml -> a.xml\n.varnel/000001/"), std::string::npos)
            << undo.out;
        const std::size_t closing = run.out.rfind("Pliki : ");
        ASSERT_NE(closing, std::string::npos) << run.out;
        const int renamed = std::stoi(run.out.substr(closing + 8));
        EXPECT_NE(undo.out.find("Pliki : " + std::to_string(renamed + 2) + "\n"),
                  std::string::npos)
            << undo.out;
        EXPECT_EQ(fs.openHandles, 0);
      }
}

// The undo takes back only what it finds as the run left it, each step told,
// and replaces nothing.
TEST(KeepAndUndo, AFolderChangedSinceTheRunLosesNothingAndEachStepIsTold) {
  const struct {
    const char* what;
    std::function<void(VirtualFileSystem&)> change;
    std::string out, err;
    std::map<std::string, std::string> after;
  } cases[] = {
      {"nothing changed", [](VirtualFileSystem&) {},
       Undone({"infd_2009-03.xml -> b.xml", "infd_2009-02.xml -> a.xml",
               ".varnel/000001/1 -> infd_2009-02.xml"},
              3),
       "",
       {{"a.xml", kFeb}, {"b.xml", kMar}, {"infd_2009-02.xml", kNote}}},
      {"a file renamed since",
       [](VirtualFileSystem& fs) { (void)fs.RenameIfFree(-1, "infd_2009-03.xml", "marzec.xml"); },
       Undone({"infd_2009-02.xml -> a.xml", ".varnel/000001/1 -> infd_2009-02.xml"}, 2),
       "varnel: cannot give infd_2009-03.xml its name b.xml back: no file bears that name\n",
       {{"a.xml", kFeb}, {"marzec.xml", kMar}, {"infd_2009-02.xml", kNote}}},
      {"an old name taken since", [](VirtualFileSystem& fs) { fs.AddFile("b.xml", kNote); },
       Undone({"infd_2009-02.xml -> a.xml", ".varnel/000001/1 -> infd_2009-02.xml"}, 2),
       "varnel: cannot give infd_2009-03.xml its name b.xml back: that name is taken\n",
       {{"a.xml", kFeb}, {"b.xml", kNote}, {"infd_2009-03.xml", kMar}, {"infd_2009-02.xml", kNote}}},
      {"a file put at a new name since",
       [](VirtualFileSystem& fs) { fs.AddFile("infd_2009-03.xml", kNote); },
       Undone({"infd_2009-02.xml -> a.xml", ".varnel/000001/1 -> infd_2009-02.xml"}, 2),
       "varnel: cannot give infd_2009-03.xml its name b.xml back: it is not the file the run "
       "renamed\n",
       {{"a.xml", kFeb}, {"infd_2009-03.xml", kNote}, {"infd_2009-02.xml", kNote}}},
      {"a kept file removed",
       [](VirtualFileSystem& fs) { fs.entries.erase(".varnel/000001/1"); },
       Undone({"infd_2009-03.xml -> b.xml", "infd_2009-02.xml -> a.xml"}, 2), "",
       {{"a.xml", kFeb}, {"b.xml", kMar}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    VirtualFileSystem fs;
    VirtualKeepStore store(fs);
    fs.AddFile("a.xml", kFeb);
    fs.AddFile("infd_2009-02.xml", kNote);
    fs.AddFile("b.xml", kMar);
    const DriverRun run = RunKeptDriver(fs, store);
    ASSERT_EQ(run.status, 0) << run.err;
    c.change(fs);
    const DriverRun undo = RunUndoDriver(fs, store);
    EXPECT_EQ(undo.out, c.out);
    EXPECT_EQ(undo.err, c.err);
    EXPECT_EQ(undo.status, c.err.empty() ? 0 : 1);
    EXPECT_EQ(VirtualKeepStore::Folder(fs), c.after);
  }
}

TEST(KeepAndUndo, ASecondUndoTakesBackTheRunBeforeAndAThirdFindsNothing) {
  VirtualFileSystem fs;
  VirtualKeepStore store(fs);
  fs.AddFile("a.xml", kFeb);
  ASSERT_EQ(RunKeptDriver(fs, store).status, 0);
  fs.AddFile("b.xml", kMar);
  ASSERT_EQ(RunKeptDriver(fs, store).status, 0);
  EXPECT_EQ(RunUndoDriver(fs, store).out, Undone({"infd_2009-03.xml -> b.xml"}, 1));
  EXPECT_EQ(RunUndoDriver(fs, store).out, Undone({"infd_2009-02.xml -> a.xml"}, 1));
  const DriverRun third = RunUndoDriver(fs, store);
  EXPECT_EQ(third.out, Undone({"Nothing to undo: no run kept in this folder"}, 0));
  EXPECT_EQ(third.status, 0);
  EXPECT_EQ(VirtualKeepStore::Folder(fs),
            (std::map<std::string, std::string>{{"a.xml", kFeb}, {"b.xml", kMar}}));
}

TEST(KeepAndUndo, APreviewOfTheUndoChangesNothing) {
  VirtualFileSystem fs;
  VirtualKeepStore store(fs);
  fs.AddFile("a.xml", kFeb);
  fs.AddFile("infd_2009-02.xml", kNote);
  ASSERT_EQ(RunKeptDriver(fs, store).status, 0);
  const auto listing = fs.Listing();
  const DriverRun preview = RunUndoDriver(fs, store, true);
  EXPECT_EQ(preview.out, Undone({"infd_2009-02.xml -> a.xml",
                                 ".varnel/000001/1 -> infd_2009-02.xml"},
                                2) +
                             std::string(kPreviewClosing) + "\n");
  EXPECT_EQ(fs.Listing(), listing);
  // Still to be undone.
  EXPECT_EQ(RunUndoDriver(fs, store).status, 0);
  EXPECT_EQ(VirtualKeepStore::Folder(fs),
            (std::map<std::string, std::string>{{"a.xml", kFeb}, {"infd_2009-02.xml", kNote}}));
}

// A record that cannot be trusted changes nothing.
TEST(KeepAndUndo, ADamagedRecordChangesNothing) {
  for (const char* damage : {"cut", "edited", "newer"}) {
    SCOPED_TRACE(damage);
    VirtualFileSystem fs;
    VirtualKeepStore store(fs);
    fs.AddFile("a.xml", kFeb);
    fs.AddFile("b.xml", kMar);
    ASSERT_EQ(RunKeptDriver(fs, store).status, 0);
    std::string& text = fs.entries.at(".varnel/000001/record").content;
    if (std::string_view(damage) == "cut") text.pop_back();
    else if (std::string_view(damage) == "edited") text.replace(text.find("\tb.xml"), 6, "\t../b");
    else text.replace(0, 15, "varnel-record 9");
    const auto listing = fs.Listing();
    const DriverRun undo = RunUndoDriver(fs, store);
    EXPECT_EQ(undo.status, 1);
    EXPECT_EQ(undo.out, std::string(lines::kBanner) + " \n");
    EXPECT_NE(undo.err.find("varnel: the record of run 000001 cannot be read (line "),
              std::string::npos)
        << undo.err;
    EXPECT_NE(undo.err.find("nothing was changed\n"), std::string::npos) << undo.err;
    EXPECT_EQ(fs.Listing(), listing);
  }
}

// While one run holds the folder's records, another says so and changes
// nothing; a lock left by a process that is gone is taken over.
TEST(KeepAndUndo, ALockHeldKeepsAnotherRunOutAndAStaleOneIsTakenOver) {
  VirtualFileSystem fs;
  VirtualKeepStore store(fs);
  fs.AddFile("a.xml", kFeb);
  ASSERT_EQ(RunKeptDriver(fs, store).status, 0);
  // This very process holds it.
  fs.AddFile(".varnel/lock",
             std::to_string(fileops::ThisProcess()) + " " + fileops::ThisMachine() + "\n");
  const auto listing = fs.Listing();
  const DriverRun held = RunUndoDriver(fs, store);
  EXPECT_EQ(held.status, 1);
  EXPECT_EQ(held.err, "varnel: the folder's records are in use by process " +
                          std::to_string(fileops::ThisProcess()) + " on " +
                          fileops::ThisMachine() + "; nothing was changed\n");
  EXPECT_EQ(fs.Listing(), listing);
  // A process number no process has.
  fs.AddFile(".varnel/lock", "4294967295 " + fileops::ThisMachine() + "\n");
  const DriverRun stale = RunUndoDriver(fs, store);
  EXPECT_EQ(stale.status, 0) << stale.err;
  EXPECT_EQ(VirtualKeepStore::Folder(fs), (std::map<std::string, std::string>{{"a.xml", kFeb}}));
  EXPECT_FALSE(fs.entries.contains(".varnel/lock"));
}

// The records of the last runs are kept; older ones go, with their files,
// when a run with --keep starts, and -v says so.
TEST(KeepAndUndo, TheLastTenRunsAreKept) {
  VirtualFileSystem fs;
  VirtualKeepStore store(fs);
  for (int i = 0; i < 12; ++i) {
    fs.AddFile(std::string("f").append(std::to_string(i)).append(".xml"), kNote);
    fs.AddFile(".varnel/keep-me", "");  // not a run's: never removed
    // Said with -v alone: the eleventh run says so, the twelfth does not.
    RunOptions options;
    options.verbose = i != 11;
    const DriverRun run = RunKeptDriver(fs, store, options);
    ASSERT_EQ(run.status, 0);
    EXPECT_EQ(run.out.starts_with("the record of run 000001 removed, with the files it kept\n"),
              i == 10)
        << run.out;
  }
  std::vector<std::string> names;
  ASSERT_TRUE(store.List({}, names).ok());
  EXPECT_EQ(names, (std::vector<std::string>{"000003", "000004", "000005", "000006", "000007",
                                             "000008", "000009", "000010", "000011", "000012",
                                             "keep-me"}));
}

// Where the record cannot be written or the holder cannot be kept, nothing
// is renamed that could not be taken back.
TEST(KeepAndUndo, WhatCannotBeRecordedIsNotRenamed) {
  {
    VirtualFileSystem fs;
    VirtualKeepStore store(fs);
    fs.AddFile("a.xml", kFeb);
    store.failAppendsFrom = 2;  // the first line goes, the move does not
    const DriverRun run = RunKeptDriver(fs, store);
    EXPECT_EQ(run.status, 1);
    // And at the end: the record is not whole.
    const std::string full = std::strerror(ENOSPC);
    EXPECT_EQ(run.err, "varnel: cannot rename a.xml -> infd_2009-02.xml: cannot record the move: " +
                           full + "\nvarnel: cannot write the record of the run: " + full + "\n");
    EXPECT_EQ(VirtualKeepStore::Folder(fs), (std::map<std::string, std::string>{{"a.xml", kFeb}}));
  }
  {
    VirtualFileSystem fs;
    VirtualKeepStore store(fs);
    fs.AddFile("a.xml", kFeb);
    fs.AddFile("infd_2009-02.xml", kNote);
    // Neither a link nor a copy can be made.
    store.refusesLinks = true;
    store.copyError = EIO;
    const DriverRun run = RunKeptDriver(fs, store);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, Lines({"infd_2009-02.xml istnieje !!!"}, 0));
    EXPECT_EQ(run.err, "varnel: cannot rename a.xml -> infd_2009-02.xml: cannot keep "
                       "infd_2009-02.xml to bring it back: " +
                           std::string(std::strerror(EIO)) + "\n");
    EXPECT_EQ(VirtualKeepStore::Folder(fs),
              (std::map<std::string, std::string>{{"a.xml", kFeb}, {"infd_2009-02.xml", kNote}}));
  }
}

// The holder kept is the holder judged: one replaced between its judgement
// and its link is judged again.
TEST(KeepAndUndo, AHolderReplacedBeforeItIsKeptIsJudgedAgain) {
  VirtualFileSystem fs;
  VirtualKeepStore store(fs);
  fs.AddFile("a.xml", kFeb);
  fs.AddFile("infd_2009-02.xml", kNote);
  const std::string other = Declaration("9", "2009-02");
  // Just before the link, another program puts a declaration of its own
  // in the note's place: the link is of that file, not of the note judged.
  store.beforeLink = [&, once = true]() mutable {
    if (std::exchange(once, false)) fs.Replace("infd_2009-02.xml", other);
  };
  const DriverRun run = RunKeptDriver(fs, store);
  EXPECT_EQ(run.status, 0) << run.err;
  // It belongs elsewhere: it moves first, and nothing is replaced.
  EXPECT_NE(run.out.find("infd_2009-02.xml -> "), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("a.xml -> infd_2009-02.xml\n"), std::string::npos) << run.out;
  std::vector<std::string> kept;
  ASSERT_TRUE(store.List("000001", kept).ok());
  EXPECT_EQ(kept, std::vector<std::string>{"record"});
  EXPECT_EQ(RunUndoDriver(fs, store).status, 0);
  EXPECT_EQ(VirtualKeepStore::Folder(fs),
            (std::map<std::string, std::string>{{"a.xml", kFeb}, {"infd_2009-02.xml", other}}));
}

}  // namespace
}  // namespace varnel
