// Another program changes the folder while the driver runs: it replaces a
// file (writes a new one and renames it over the name, once or twice, as an
// export or a sync client does) or swaps two names, at a chosen point of the
// driver's handling of one file.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "app/renamer.h"
#include "tests/declarations.h"
#include "tests/driver_harness.h"
#include "tests/no_loss_checks.h"

namespace varnel {
namespace {

using testing_support::Declaration;
using testing_support::DriverRun;
using testing_support::Lines;
using testing_support::RunDriver;
using testing_support::VirtualFileSystem;
using Call = VirtualFileSystem::Call;

const std::string kFeb = "<!-- a -->" + Declaration("3", "2009-02");
const std::string kMar = "<!-- nowy -->" + Declaration("3", "2009-03");
const std::string kApr = "<!-- drugi -->" + Declaration("3", "2009-04");
const std::string kWnu = "<!-- b -->" + Declaration("31", "2009-04");
const std::string kJunk = "notatka bez naglowka\n";
// What the run says of a.xml's rename that moved a file put in its place.
const std::string kMovedBack =
    "varnel: a.xml changed while it was being renamed: moved to infd_2009-02.xml and back\n";

// Another program's change, made once, right after the first call for which
// `at` holds; what it gives says whether it was made.
std::shared_ptr<bool> AfterFirst(VirtualFileSystem& fs,
                                 std::function<bool(Call, const std::string&)> at,
                                 std::function<void()> change) {
  auto landed = std::make_shared<bool>(false);
  fs.afterCall = [landed, at = std::move(at), change = std::move(change)](Call call,
                                                                          const std::string& name) {
    if (*landed || !at(call, name)) return;
    change();
    *landed = true;
  };
  return landed;
}

// The same, right after the first call of kind `kind` on `name`.
std::shared_ptr<bool> AfterFirst(VirtualFileSystem& fs, Call kind, const std::string& name,
                                 std::function<void()> change) {
  return AfterFirst(
      fs, [kind, name](Call call, const std::string& on) { return call == kind && on == name; },
      std::move(change));
}

bool IsRename(Call call) { return call == Call::Rename || call == Call::RenameIfFree; }

RunOptions LooksAside(bool aside) {
  RunOptions options;
  options.lookAside = aside ? LookAside::Always : LookAside::Never;
  return options;
}

// Where the change lands: at the first call of the kind named on a.xml (or,
// for a look, at the name named) from which it can be made.
struct Point {
  const char* what;
  bool after;  // after the call, or before it acts
  Call call;
  const char* name;
};
const Point kPoints[] = {
    {"after a.xml is read", true, Call::Read, "a.xml"},
    {"after a.xml is looked at", true, Call::Inspect, "a.xml"},
    {"after the new name is looked at", true, Call::Inspect, "infd_2009-02.xml"},
    {"between the look and a claim of the new name", false, Call::RenameIfFree, "a.xml"},
    {"between the look and a replacing rename", false, Call::Rename, "a.xml"},
    {"after a.xml is renamed", true, Call::RenameIfFree, "a.xml"},
    {"after a.xml is renamed over the holder", true, Call::Rename, "a.xml"},
};

enum class Change { Replace, ReplaceTwice, Swap };

const std::pair<Change, const char*> kChanges[] = {
    {Change::Replace, "a.xml replaced"},
    {Change::ReplaceTwice, "a.xml replaced twice"},
    {Change::Swap, "a.xml and b.xml swapped"},
};

struct Mode {
  const char* what;
  unsigned readers;
  bool byHandle;
  bool claims = true;  // renames to a free name only (none on a share)
  // Looks aside: the look after a rename, and one at the old name before it,
  // are made on a thread of their own and taken later.
  LookAside looks = LookAside::Never;
};
const Mode kModes[] = {
    {"one file after another", 0, false},
    {"read ahead", 2, false},
    {"one file after another, moved by handle", 0, true},
    {"read ahead, moved by handle", 2, true},
    {"one file after another, no renames to a free name only", 0, false, false},
    {"read ahead, no renames to a free name only", 2, false, false},
    {"looks aside", 0, false, true, LookAside::Always},
    {"read ahead, looks aside", 2, false, true, LookAside::Always},
    {"looks aside, no renames to a free name only", 0, false, false, LookAside::Always},
    {"read ahead, looks aside, no renames to a free name only", 2, false, false, LookAside::Always},
};

// Whether the change is made where the row puts it: the run makes the call
// there on its path, and a swap still finds both files there to swap, unpinned.
bool MustLand(const Mode& mode, const Point& point, Change change, bool holder) {
  const std::size_t at = static_cast<std::size_t>(&point - kPoints);
  // a.xml's own name is looked at, and renamed replacing, only before a
  // replacing rename or where no rename takes only a free name.
  const bool replacing = holder || !mode.claims;
  // Moved by handle, a free new name is never looked at: nothing needs it.
  const bool made = at == 1 || at == 4 || at == 6 ? replacing
                    : at == 2                     ? holder || !mode.byHandle
                                                  : true;
  if (!made) return false;
  if (change != Change::Swap) return true;
  // Moved by handle, a.xml is held open from its read, by a reader or by
  // the driver, until it has moved: it can never be swapped.
  if (mode.byHandle) return false;
  // After a.xml has moved there is no a.xml to swap.
  const bool moved = at == 6 || ((at == 5 || at == 2) && mode.claims && !holder);
  return !moved;
}

// How the folder numbers its files: as ext4 (a freed number given again, the
// birth time reported), and as a share reached through a client that numbers
// names (a number stays with its name, no birth time).
struct Numbering {
  const char* what;
  VirtualFileSystem::Numbers numbers;
  bool reportsBirth;
};
const Numbering kNumberings[] = {
    {"numbers given again", VirtualFileSystem::Numbers::GivenAgain, true},
    {"numbers that stay with names", VirtualFileSystem::Numbers::StayWithNames, false},
};

struct Outcome {
  DriverRun run;
  std::map<std::string, std::string> after;
  std::map<std::string, std::set<std::string>> placed;
  std::set<std::string> overwritten;
  bool changed = false;
};

// The folder: a.xml and b.xml, each a declaration of its own, and a holder
// of a.xml's new name that is no declaration, or none.
Outcome RunWithChange(const Point& point, Change change, const Mode& mode, bool holder,
                      const Numbering& numbering = kNumberings[0]) {
  VirtualFileSystem fs;
  fs.numbers = numbering.numbers;
  fs.reportsBirth = numbering.reportsBirth;
  fs.AddFile("a.xml", kFeb);
  fs.AddFile("b.xml", kWnu);
  if (holder) fs.AddFile("infd_2009-02.xml", kJunk);
  fs.movesByHandle = mode.byHandle;
  fs.renamesOnlyReplacing = !mode.claims;
  Outcome o;
  for (const auto& [name, content] : fs.Listing()) o.placed[content].insert(name);
  bool due = false;
  const auto land = [&] {
    if (!due || o.changed) return;
    const auto content = [&](const std::string& name) {
      const auto it = fs.entries.find(name);
      return it == fs.entries.end() ? std::string() : it->second.content;
    };
    const std::string before = content("a.xml");
    switch (change) {
      case Change::Replace:
      case Change::ReplaceTwice:
        if (!fs.Replace("a.xml", kMar)) return;
        if (change == Change::ReplaceTwice && !fs.Replace("a.xml", kApr)) return;
        o.overwritten.insert(before);
        if (change == Change::ReplaceTwice) o.overwritten.insert(kMar);
        o.placed[change == Change::Replace ? kMar : kApr].insert("a.xml");
        break;
      case Change::Swap: {
        const std::string other = content("b.xml");
        if (before.empty() || other.empty() || !fs.Swap("a.xml", "b.xml")) return;
        o.placed[before].insert("b.xml");
        o.placed[other].insert("a.xml");
        break;
      }
    }
    o.changed = true;
  };
  const auto at = [&](bool after) {
    return [&, after](Call call, const std::string& name) {
      // A look is a look, whether it asks for the permissions or not.
      const bool kind = call == point.call || (point.call == Call::Inspect && call == Call::LookUp);
      if (after == point.after && kind && name == point.name) due = true;
      land();
    };
  };
  fs.beforeCall = at(false);
  fs.afterCall = at(true);
  RunOptions options;
  options.readers = mode.readers;
  options.lookAside = mode.looks;
  o.run = RunDriver(fs, options);
  o.after = fs.Listing();
  return o;
}

// Wherever the change lands, no file moves under a name made from another
// file's text, none is lost but where the other program replaced it, and
// every rename the driver makes is printed and counted.
TEST(ChangingFolder, NoFileTakesAnotherFilesNameAndNoneIsLost) {
  for (const Numbering& numbering : kNumberings) {
    for (const Mode& mode : kModes) {
      // Windows numbers files, not names.
      if (mode.byHandle && numbering.numbers != VirtualFileSystem::Numbers::GivenAgain) continue;
      for (const Point& point : kPoints) {
        for (const auto& [change, changeWhat] : kChanges) {
          for (const bool holder : {false, true}) {
            SCOPED_TRACE(std::string(numbering.what) + ", " + mode.what + ", " + changeWhat + " " +
                         point.what + (holder ? ", the new name held" : ""));
            const Outcome o = RunWithChange(point, change, mode, holder, numbering);
            EXPECT_EQ(o.changed, MustLand(mode, point, change, holder));
            // What a rename by name cannot close: a file put at the old name
            // in the one call between the last look and the rename is what
            // moves. It goes back, but the holder it replaced is gone, and the
            // run says so.
            std::set<std::string> gone = o.overwritten;
            if (o.run.err.find("the file that bore infd_2009-02.xml is gone") !=
                std::string::npos) {
              EXPECT_TRUE(!mode.byHandle && holder &&
                          (&point == &kPoints[1] || &point == &kPoints[4]))
                  << "a holder lost outside the window of the rename itself";
              gone.insert(kJunk);
            }
            // Without renames to a free name only, a file put at the old name
            // in that same window cannot be put back: it keeps the new name,
            // and the run says so. Looked at aside, the old name is looked at
            // while the new one is, so the window holds that look too.
            auto placed = o.placed;
            const std::string kept = "the file that bears infd_2009-02.xml now is not the one";
            if (o.run.err.find(kept) != std::string::npos) {
              EXPECT_TRUE(!mode.claims && !mode.byHandle &&
                          (&point == &kPoints[1] || &point == &kPoints[4] ||
                           (mode.looks == LookAside::Always && &point == &kPoints[2])))
                  << "a file kept a name it was not judged for outside the window of the rename";
              if (const auto it = o.after.find("infd_2009-02.xml"); it != o.after.end())
                placed[it->second].insert(it->first);
            }
            testing_support::CheckChangedRun(placed, gone, {}, o.run.out, o.run.err, o.run.status,
                                             o.after);
          }
        }
      }
    }
  }
}

// A file that was read, closed and replaced twice (its number given again to
// the second new file, as ext4 gives it) is not taken for the file read: the
// rename that moved it is undone, told, and it is read again and given its
// own name.
TEST(ChangingFolder, AFileReplacedTwiceAfterItsReadIsReadAgain) {
  const Outcome o = RunWithChange(kPoints[0], Change::ReplaceTwice, kModes[1], false);
  ASSERT_TRUE(o.changed);
  EXPECT_EQ(o.run.out, Lines({"a.xml -> infd_2009-04.xml", "b.xml -> wnu_2009-04.xml"}, 2));
  EXPECT_EQ(o.run.err, kMovedBack);
  EXPECT_EQ(o.after, (std::map<std::string, std::string>{{"infd_2009-04.xml", kApr},
                                                         {"wnu_2009-04.xml", kWnu}}));
}

// Moved by handle, a file that is to move is kept open from its read to its
// move, through the handle of the reading that decided its name: it is
// opened and read once, read ahead or not, and, as Windows replaces no open
// file, a replacement tried from right after its read lands only once it
// has moved, as a file of its own that this run does not handle.
TEST(ChangingFolder, MovedByHandleAFileIsReadOnceAndKeptOpenToItsMove) {
  for (const Mode& mode : {kModes[2], kModes[3]}) {
    SCOPED_TRACE(mode.what);
    VirtualFileSystem fs;
    fs.movesByHandle = true;
    fs.AddFile("a.xml", kFeb);
    fs.AddFile("b.xml", kWnu);
    int opens = 0, reads = 0, refused = 0;
    bool read = false, moved = false, landed = false;
    fs.beforeCall = [&](Call call, const std::string& name) {
      if (name != "a.xml") return;
      if (call == Call::Open) ++opens;
      if (call == Call::Read && !read) ++reads;
    };
    fs.afterCall = [&](Call call, const std::string& name) {
      if (name == "a.xml" && call == Call::Read) read = true;
      if (name == "a.xml" && (call == Call::RenameIfFree || call == Call::Rename))
        moved = !fs.entries.contains("a.xml");
      if (!read || landed) return;
      if (fs.Replace("a.xml", kMar)) {
        landed = true;
      } else {
        ++refused;
      }
      EXPECT_EQ(landed, moved) << "an open file was replaced";
    };
    RunOptions options;
    options.readers = mode.readers;
    const DriverRun r = RunDriver(fs, options);
    EXPECT_EQ(opens, 1);
    EXPECT_EQ(reads, 1);
    EXPECT_TRUE(landed);
    EXPECT_GT(refused, 0);
    EXPECT_EQ(r.out, Lines({"a.xml -> infd_2009-02.xml", "b.xml -> wnu_2009-04.xml"}, 2));
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(fs.blockedRenames, 0);
    EXPECT_EQ(fs.Listing(), (std::map<std::string, std::string>{{"a.xml", kMar},
                                                                {"infd_2009-02.xml", kFeb},
                                                                {"wnu_2009-04.xml", kWnu}}));
  }
}

// Moved by handle, a file kept open from its read ahead that the driver
// moves first, as the holder of a name an earlier file wants, is closed
// before it moves: its turn passes without it, and kept open it could not be
// replaced at its new name by a later file that wants that name.
TEST(ChangingFolder, MovedByHandleAHolderKeptOpenAheadIsClosedWhenMovedFirst) {
  VirtualFileSystem fs;
  fs.movesByHandle = true;
  fs.AddFile("a.xml", kFeb);
  fs.AddFile("infd_2009-02.xml", kMar);
  const std::string later = "<!-- z -->" + Declaration("3", "2009-03");
  fs.AddFile("z.xml", later);
  // The driver's first turn waits until the readers read everything.
  bool allRead = false;
  fs.beforeCall = [&](Call call, const std::string& name) {
    if (call == Call::RenameIfFree && name == "infd_2009-02.xml") {
      EXPECT_TRUE(allRead);
    }
  };
  fs.afterCall = [&](Call call, const std::string& name) {
    if (call == Call::Read && name == "z.xml") allRead = true;
  };
  RunOptions options;
  options.readers = 1;
  const DriverRun r = RunDriver(fs, options);
  EXPECT_EQ(r.out, Lines({"infd_2009-02.xml -> infd_2009-03.xml", "a.xml -> infd_2009-02.xml",
                          "z.xml -> infd_2009-03.xml"},
                         3));
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(fs.blockedRenames, 0);
  EXPECT_EQ(fs.Listing(), (std::map<std::string, std::string>{{"infd_2009-02.xml", kFeb},
                                                              {"infd_2009-03.xml", later}}));
}

// A file put at the old name between the last look and the rename is what a
// rename by name moves: it goes back, with a diagnostic that names both
// moves, and is read and handled in place of the file that was read; once
// more, and it is left as it is.
TEST(ChangingFolder, AFileSlippedInBeforeTheRenameGoesBackAndIsHandledInItsPlace) {
  // Looked at aside, the move is found out only while b.xml is renamed: the
  // file still goes back and is handled, and its line comes first.
  for (const Mode& mode : {kModes[0], kModes[6], kModes[7]}) {
    SCOPED_TRACE(mode.what);
    const Outcome o = RunWithChange(kPoints[3], Change::Replace, mode, false);
    ASSERT_TRUE(o.changed);
    EXPECT_EQ(o.run.out, Lines({"a.xml -> infd_2009-03.xml", "b.xml -> wnu_2009-04.xml"}, 2));
    EXPECT_EQ(o.run.err, kMovedBack);
    EXPECT_EQ(o.after, (std::map<std::string, std::string>{{"infd_2009-03.xml", kMar},
                                                           {"wnu_2009-04.xml", kWnu}}));
  }

  VirtualFileSystem fs;
  fs.AddFile("a.xml", kFeb);
  int slipped = 0;
  fs.beforeCall = [&](Call call, const std::string& name) {
    if (call == Call::RenameIfFree && name == "a.xml" && slipped < 2)
      fs.Replace("a.xml",
                 "<!-- " + std::to_string(++slipped) + " -->" + Declaration("3", "2009-05"));
  };
  const DriverRun r = RunDriver(fs);
  EXPECT_EQ(r.out, Lines({}, 0));
  EXPECT_EQ(r.err, kMovedBack +
                       "varnel: a.xml changed while it was being renamed: moved to "
                       "infd_2009-05.xml and back\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(
      fs.Listing(),
      (std::map<std::string, std::string>{{"a.xml", "<!-- 2 -->" + Declaration("3", "2009-05")}}));
}

// A holder that no declaration is, judged replaceable, is replaced only if
// the file read still bears its name: otherwise nothing is replaced for it.
TEST(ChangingFolder, NothingIsReplacedForAFileThatChangedAfterItsRead) {
  const Outcome o = RunWithChange(kPoints[2], Change::Replace, kModes[0], true);
  ASSERT_TRUE(o.changed);
  EXPECT_EQ(o.run.out, Lines({"b.xml -> wnu_2009-04.xml"}, 1));
  EXPECT_EQ(o.run.err, "varnel: a.xml changed while it was being renamed; left as it is\n");
  EXPECT_EQ(o.after, (std::map<std::string, std::string>{
                         {"a.xml", kMar}, {"infd_2009-02.xml", kJunk}, {"wnu_2009-04.xml", kWnu}}));
}

// Moved by handle, a file put at the old name after the rename is no reason
// to take the rename for undone: its line is printed and counted.
TEST(ChangingFolder, AFilePutAtTheOldNameAfterTheRenameLeavesTheRenameCounted) {
  for (const Mode& mode : kModes) {
    if (!mode.claims) continue;  // the point is a rename to a free name only
    SCOPED_TRACE(mode.what);
    const Outcome o = RunWithChange(kPoints[5], Change::Replace, mode, false);
    ASSERT_TRUE(o.changed);
    EXPECT_EQ(o.run.out, Lines({"a.xml -> infd_2009-02.xml", "b.xml -> wnu_2009-04.xml"}, 2));
    EXPECT_EQ(o.after.at("infd_2009-02.xml"), kFeb);
    EXPECT_EQ(o.after.at("a.xml"), kMar);
  }
}

// A holder that belongs elsewhere is moved to its own name first; a
// declaration put at the name it freed, right after that move, was never
// judged: the file that wanted the name takes it only while it is free. The
// new one is judged as a holder: it belongs elsewhere too, but a file had
// its turn under that name already, so it stays, as does the file.
TEST(ChangingFolder, ANameFreedByItsHolderIsTakenOnlyWhileFree) {
  const std::string held = "<!-- posiadacz -->" + Declaration("3", "2009-05");
  const std::string arrived = "<!-- nowa -->" + Declaration("3", "2009-07");
  for (const bool aside : {false, true}) {
    SCOPED_TRACE(aside ? "looks aside" : "looks on the driver");
    VirtualFileSystem fs;
    fs.AddFile("a.xml", "<!-- a -->" + Declaration("3", "2009-01"));
    fs.AddFile("infd_2009-01.xml", held);
    const auto landed = AfterFirst(
        fs,
        [&](Call call, const std::string& name) {
          return IsRename(call) && name == "infd_2009-01.xml" &&
                 !fs.entries.contains("infd_2009-01.xml");
        },
        [&] { fs.AddFile("infd_2009-01.xml", arrived); });
    const DriverRun r = RunDriver(fs, LooksAside(aside));
    ASSERT_TRUE(*landed);
    EXPECT_EQ(r.out,
              Lines({"infd_2009-01.xml -> infd_2009-05.xml", "infd_2009-01.xml istnieje !!!"}, 1));
    EXPECT_EQ(fs.Listing(), (std::map<std::string, std::string>{
                                {"a.xml", "<!-- a -->" + Declaration("3", "2009-01")},
                                {"infd_2009-01.xml", arrived},
                                {"infd_2009-05.xml", held}}));
  }
}

// A holder judged replaceable (a note) that is written anew in place, as a
// declaration, after its read and before the look just before the rename
// that would replace it, is judged again: the declaration belongs elsewhere,
// moves to its own name, and the file then takes the name it freed. The
// file that was written keeps its number and its birth time: only its last
// write and its size tell.
TEST(ChangingFolder, AHolderWrittenSinceItsReadIsJudgedAgain) {
  const std::string rewritten = "<!-- przepisany -->" + Declaration("3", "2009-07");
  for (const bool birth : {true, false}) {
    SCOPED_TRACE(birth ? "birth times reported" : "no birth times");
    VirtualFileSystem fs;
    fs.reportsBirth = birth;
    fs.AddFile("a.xml", kFeb);
    fs.AddFile("infd_2009-02.xml", kJunk);
    const auto landed = AfterFirst(fs, Call::Close, "infd_2009-02.xml",
                                   [&] { fs.Rewrite("infd_2009-02.xml", rewritten); });
    RunOptions options;
    options.verbose = true;
    const DriverRun r = RunDriver(fs, options);
    ASSERT_TRUE(*landed);
    EXPECT_EQ(r.out,
              Lines({"infd_2009-02.xml -> infd_2009-07.xml", "a.xml -> infd_2009-02.xml"}, 2));
    EXPECT_EQ(fs.Listing(), (std::map<std::string, std::string>{{"infd_2009-02.xml", kFeb},
                                                                {"infd_2009-07.xml", rewritten}}));
  }
}

// The new name is removed by another program right after the rename, before
// the look after it: the rename is told, and so is that what it moved cannot
// be told; nothing is said to bear the name.
TEST(ChangingFolder, ANewNameRemovedBeforeTheLookAfterItsRenameIsToldAsSuch) {
  for (const bool claims : {true, false}) {
    SCOPED_TRACE(claims ? "renames to a free name only" : "no renames to a free name only");
    VirtualFileSystem fs;
    fs.renamesOnlyReplacing = !claims;
    fs.AddFile("a.xml", kFeb);
    const auto landed = AfterFirst(
        fs,
        [&](Call call, const std::string& name) {
          return IsRename(call) && name == "a.xml" && fs.entries.contains("infd_2009-02.xml");
        },
        [&] { fs.entries.erase("infd_2009-02.xml"); });
    const DriverRun r = RunDriver(fs);
    ASSERT_TRUE(*landed);
    EXPECT_EQ(r.out, Lines({"a.xml -> infd_2009-02.xml"}, 1));
    EXPECT_EQ(r.err,
              "varnel: cannot tell whether a.xml -> infd_2009-02.xml moved the file that "
              "was read: " +
                  fileops::NoSuchEntry().reason() + "\n");
    EXPECT_EQ(r.status, 1);
  }
}

// Another program puts a note at the new name right after the rename, before
// the look after it: what the look finds is taken for a file that slipped in
// at the old name, and it goes back there. Both moves are told.
TEST(ChangingFolder, AFilePutAtTheNewNameRightAfterTheRenameIsToldWhenItGoesBack) {
  for (const bool aside : {false, true}) {
    SCOPED_TRACE(aside ? "looks aside" : "looks on the driver");
    VirtualFileSystem fs;
    fs.AddFile("a.xml", kFeb);
    const auto landed =
        AfterFirst(fs, Call::RenameIfFree, "a.xml", [&] { fs.Replace("infd_2009-02.xml", kJunk); });
    const DriverRun r = RunDriver(fs, LooksAside(aside));
    ASSERT_TRUE(*landed);
    EXPECT_EQ(r.out, Lines({}, 0));
    EXPECT_EQ(r.err, kMovedBack);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(fs.Listing(), (std::map<std::string, std::string>{{"a.xml", kJunk}}));
  }
}


// The ways of running that these faults may meet: one file after another
// or read ahead, looks on the driver or aside, and with or without renames
// to a free name only.
struct Way {
  const char* what;
  unsigned readers;
  LookAside looks;
  bool claims;
};
const Way kWays[] = {
    {"one file after another", 0, LookAside::Never, true},
    {"read ahead, looks aside", 2, LookAside::Always, true},
    {"no renames to a free name only", 0, LookAside::Never, false},
    {"no renames to a free name only, looks aside", 0, LookAside::Always, false},
};

DriverRun RunWay(VirtualFileSystem& fs, const Way& way) {
  fs.renamesOnlyReplacing = !way.claims;
  RunOptions options;
  options.readers = way.readers;
  options.readAheadFrom = 0;
  options.lookAside = way.looks;
  return RunDriver(fs, options);
}

// A holder judged replaceable (a note) is written to by another program
// while it is read, or after, so that what was read is not what stands
// there: the file is read again, or judged again, and nothing is replaced
// for what it was before. Written as a declaration of its own, it moves to
// its own name first and the file takes the name it freed.
TEST(ChangingFolder, AHolderWrittenDuringOrAfterItsReadIsNeverReplacedForWhatItWas) {
  const std::string wnu = kWnu;
  // As long as the declaration, so that only the times tell.
  const std::string sameSize = kJunk + std::string(wnu.size() - kJunk.size(), '.');
  // The note is read in two calls, the second at its end.
  const struct {
    const char* what;
    std::string note;
    Call at;  // right after the nth such call on the holder
    int nth;
    bool keepsTime, reportsChange;
  } rows[] = {
      {"written during its read", kJunk, Call::Read, 1, false, true},
      {"written after its last read, before the open file is looked at", kJunk, Call::Read, 2,
       false, true},
      {"the same, no change time", kJunk, Call::Read, 2, false, false},
      {"rewritten after its read, its size kept and its time put back", sameSize, Call::Close, 1,
       true, true},
      {"rewritten after its read, its size kept, no change time", sameSize, Call::Close, 1, false,
       false},
  };
  for (const auto& row : rows) {
    for (const Way& way : kWays) {
      SCOPED_TRACE(std::string(row.what) + ", " + way.what);
      VirtualFileSystem fs;
      fs.reportsChange = row.reportsChange;
      fs.AddFile("a.xml", kFeb);
      fs.AddFile("infd_2009-02.xml", row.note);
      int calls = 0;
      const auto landed = AfterFirst(
          fs,
          [&](Call call, const std::string& name) {
            return call == row.at && name == "infd_2009-02.xml" && ++calls == row.nth;
          },
          [&] {
            if (row.keepsTime) fs.RewriteKeepingTime("infd_2009-02.xml", wnu);
            else fs.Rewrite("infd_2009-02.xml", wnu);
          });
      const DriverRun r = RunWay(fs, way);
      ASSERT_TRUE(*landed);
      EXPECT_EQ(r.out,
                Lines({"infd_2009-02.xml -> wnu_2009-04.xml", "a.xml -> infd_2009-02.xml"}, 2));
      EXPECT_EQ(r.err, "");
      EXPECT_EQ(fs.Listing(), (std::map<std::string, std::string>{{"infd_2009-02.xml", kFeb},
                                                                  {"wnu_2009-04.xml", wnu}}));
    }
  }
}

// The file that was read is known by its number and birth time at its new
// name, though it was appended to between its read and its rename (a
// header stands at the start, and its name is made of that); and where the
// look after the rename reports no birth time (statx not to be had, and
// lstat asked instead), by its number, last write and size.
TEST(ChangingFolder, TheFileThatWasReadIsKnownAtItsNewName) {
  const struct {
    const char* what;
    bool appended, birthAfter;
  } rows[] = {
      {"appended to after its read", true, true},
      {"no birth time in the look after the rename", false, false},
  };
  for (const auto& row : rows) {
    for (const bool aside : {false, true}) {
      SCOPED_TRACE(std::string(row.what) + (aside ? ", looks aside" : ""));
      VirtualFileSystem fs;
      fs.AddFile("a.xml", kFeb);
      const auto landed = AfterFirst(fs, Call::Close, "a.xml", [&] {
        if (row.appended) fs.Rewrite("a.xml", kFeb + "<!-- dopisane -->\n");
        fs.reportsBirth = row.birthAfter;
      });
      const DriverRun r = RunDriver(fs, LooksAside(aside));
      ASSERT_TRUE(*landed);
      EXPECT_EQ(r.out, Lines({"a.xml -> infd_2009-02.xml"}, 1));
      EXPECT_EQ(r.err, "");
      EXPECT_EQ(r.status, 0);
    }
  }
}

// Where names can only be replaced, the file's own name is looked at early,
// aside, while room is made at the new one. A holder that moved first takes
// time, and a file may slip in at the old name meanwhile: that early look is
// stale then, and the name is looked at again before the rename, which then
// moves nothing.
TEST(ChangingFolder, AFileSlippedInWhileTheHolderMovedFirstIsNotMoved) {
  VirtualFileSystem fs;
  fs.renamesOnlyReplacing = true;
  fs.AddFile("a.xml", kFeb);
  fs.AddFile("infd_2009-02.xml", kMar);
  const auto landed = AfterFirst(fs, Call::Rename, "infd_2009-02.xml",
                                 [&] { fs.Replace("a.xml", kWnu); });
  const DriverRun r = RunDriver(fs, LooksAside(true));
  ASSERT_TRUE(*landed);
  EXPECT_EQ(r.out, Lines({"infd_2009-02.xml -> infd_2009-03.xml"}, 1));
  EXPECT_EQ(r.err, "varnel: a.xml changed while it was being renamed; left as it is\n");
  EXPECT_EQ(fs.Listing(),
            (std::map<std::string, std::string>{{"a.xml", kWnu}, {"infd_2009-03.xml", kMar}}));
}

// A file written to each time it is read is read a few times, then left
// alone with a word: no reading of it is of one state.
TEST(ChangingFolder, AFileWrittenEachTimeItIsReadIsLeftAloneWithAWord) {
  VirtualFileSystem fs;
  fs.AddFile("a.xml", kFeb);
  int writes = 0;
  fs.afterCall = [&](Call call, const std::string& name) {
    if (call == Call::Read && name == "a.xml") fs.Rewrite("a.xml", kFeb + std::to_string(++writes));
  };
  const DriverRun r = RunDriver(fs);
  EXPECT_EQ(r.out, Lines({}, 0));
  EXPECT_EQ(r.err, "varnel: a.xml was written to each time it was read; left as it is\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_GE(writes, 3);
  EXPECT_EQ(fs.Listing().size(), 1u);
  EXPECT_TRUE(fs.entries.contains("a.xml"));
}

// A directory or a pipe at the new name, removed by another program after
// the look at it and a note put there: the note was never judged, and a
// rename that replaces would replace it unread. The name is taken only
// while free, so the note stays.
TEST(ChangingFolder, WhatStandsAtTheNewNameAndIsNoFileIsNeverReplacedPlainly) {
  const std::string eisdir = std::strerror(EISDIR);
  const struct {
    const char* what;
    fileops::EntryKind kind;
    std::string out, err;
  } rows[] = {
      {"a directory", fileops::EntryKind::Directory, Lines({}, 0),
       "varnel: cannot rename a.xml -> infd_2009-02.xml: " + eisdir + "\n"},
      {"a link or pipe", fileops::EntryKind::NotRegular, Lines({"infd_2009-02.xml istnieje !!!"}, 0),
       ""},
  };
  for (const auto& row : rows) {
    for (const Way& way : kWays) {
      SCOPED_TRACE(std::string(row.what) + ", " + way.what);
      VirtualFileSystem fs;
      fs.AddFile("a.xml", kFeb);
      fs.AddEntry("infd_2009-02.xml", row.kind);
      const auto landed = AfterFirst(fs, Call::Inspect, "infd_2009-02.xml", [&] {
        fs.entries.erase("infd_2009-02.xml");
        fs.AddFile("infd_2009-02.xml", kJunk);
      });
      const DriverRun r = RunWay(fs, way);
      ASSERT_TRUE(*landed);
      EXPECT_EQ(r.out, row.out);
      EXPECT_EQ(r.err, row.err);
      EXPECT_EQ(fs.Listing(), (std::map<std::string, std::string>{{"a.xml", kFeb},
                                                                  {"infd_2009-02.xml", kJunk}}));
    }
  }
}

// While the rename that replaces a judged holder waits, another program
// puts a hard link of the file at the new name in the holder's place: the
// rename between two names of one file changes nothing and is granted. It
// is told as that, never as a move.
TEST(ChangingFolder, ARenameBetweenTwoNamesOfOneFileIsNotToldAsAMove) {
  for (const Way& way : kWays) {
    SCOPED_TRACE(way.what);
    VirtualFileSystem fs;
    fs.AddFile("a.xml", kFeb);
    fs.AddFile("infd_2009-02.xml", kJunk);
    bool landed = false;
    fs.beforeCall = [&](Call call, const std::string& name) {
      if (call != Call::Rename || name != "a.xml" || std::exchange(landed, true)) return;
      fs.AddLink("infd_2009-02.xml", "a.xml");
    };
    const DriverRun r = RunWay(fs, way);
    ASSERT_TRUE(landed);
    EXPECT_EQ(r.out, Lines({}, 0));
    EXPECT_EQ(r.err,
              "varnel: a.xml changed while it was being renamed: infd_2009-02.xml is another name "
              "of the same file now; left as it is\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(fs.Listing(), (std::map<std::string, std::string>{{"a.xml", kFeb},
                                                                {"infd_2009-02.xml", kFeb}}));
  }
}

// A file slipped in at the old name and was moved; before it could go back,
// another program took it from the new name. The run says so, and never
// that it bears the new name.
TEST(ChangingFolder, AMoveBackThatFindsNothingSaysSo) {
  for (const bool aside : {false, true}) {
    SCOPED_TRACE(aside ? "looks aside" : "looks on the driver");
    VirtualFileSystem fs;
    fs.AddFile("a.xml", kFeb);
    bool slipped = false, taken = false;
    fs.beforeCall = [&](Call call, const std::string& name) {
      if (call != Call::RenameIfFree) return;
      if (name == "a.xml" && !std::exchange(slipped, true)) fs.Replace("a.xml", kMar);
      if (name == "infd_2009-02.xml" && !std::exchange(taken, true))
        fs.entries.erase("infd_2009-02.xml");
    };
    const DriverRun r = RunDriver(fs, LooksAside(aside));
    ASSERT_TRUE(slipped && taken);
    EXPECT_EQ(r.out, Lines({"a.xml -> infd_2009-02.xml"}, 1));
    EXPECT_EQ(r.err,
              "varnel: a.xml changed while it was being renamed; the file put in its place was "
              "moved to infd_2009-02.xml, and is gone from there since\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(fs.Listing().empty());
  }
}

// Through a client that keeps no birth time and numbers names, a file put at
// the old name just before the rename, of the same size and time, passes for
// the file read by all a look sees: its text, read again at the new name,
// tells. Where it can go back it does; where no rename takes a free name
// only, it is named for what it is. Either way nothing bears a name its
// text does not give, untold.
TEST(ChangingFolder, AFileKnownByItsTextThatSlippedInIsMovedBackOrNamedForWhatItIs) {
  const std::string kFebToo = "<!-- b -->" + Declaration("3", "2009-07");
  ASSERT_EQ(kFebToo.size(), kFeb.size());
  const struct {
    bool claims;
    std::string out, err;
    std::map<std::string, std::string> after;
  } cases[] = {
      {true, Lines({"a.xml -> infd_2009-07.xml"}, 1),
       "varnel: a.xml changed while it was being renamed: moved to infd_2009-02.xml and back\n",
       {{"infd_2009-07.xml", kFebToo}}},
      {false, Lines({"a.xml -> infd_2009-02.xml", "infd_2009-02.xml -> infd_2009-07.xml"}, 2),
       "varnel: a.xml changed while it was being renamed, or infd_2009-02.xml since: the file "
       "that bears infd_2009-02.xml now is not the one that was read, and keeps the name\n",
       {{"infd_2009-07.xml", kFebToo}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.claims ? "renames to a free name only" : "no renames to a free name only");
    VirtualFileSystem fs;
    fs.ActAsShareClient();
    fs.renamesOnlyReplacing = !c.claims;
    fs.AddFile("a.xml", kFeb);
    bool slipped = false;
    fs.beforeCall = [&](Call call, const std::string& name) {
      if ((call == Call::Rename || call == Call::RenameIfFree) && name == "a.xml" &&
          !std::exchange(slipped, true)) {
        ASSERT_TRUE(fs.ReplaceKeepingTime("a.xml", kFebToo));
      }
    };
    const DriverRun r = RunDriver(fs);
    ASSERT_TRUE(slipped);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(fs.Listing(), c.after);
  }
}

// A client that kept the size of a file from before it was replaced on the
// server answers reads only up to that size until the file's size is asked
// of the server: a file that is to move, read to that end, is read again
// once its look shows it longer, and named for its whole text (here its
// version, after the PESEL and beyond the kept size).
TEST(ChangingFolder, AFileReadShortByAClientsKeptSizeIsReadAgainWhole) {
  std::string correction = Declaration("5", "2009-01", "80010112345");
  const std::string version = " wersjaTypu=\"7\"";
  correction.erase(correction.find(" wersjaTypu=\"1\""), version.size());
  const std::string pesel = "pesel=\"80010112345\"";
  const std::size_t kept = correction.find(pesel) + pesel.size() + 1;
  correction.insert(kept - 1, version);
  VirtualFileSystem fs;
  fs.ActAsShareClient();
  fs.AddFile("plik.xml", correction);
  fs.sizeKeptByClient["plik.xml"] = kept;
  const DriverRun r = RunDriver(fs);
  EXPECT_EQ(r.out, Lines({"plik.xml -> infdp7_2009-01_80010112345.xml"}, 1));
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(fs.Listing(), (std::map<std::string, std::string>{
                              {"infdp7_2009-01_80010112345.xml", correction}}));
}
}  // namespace
}  // namespace varnel

namespace varnel {
namespace {

// Two files swapped by another program once both were read ahead: the first
// moves under the other's name, is found out by the look after it, goes
// back (told) and is handled for what it is; the second's reading is stale,
// its new name bearing the very file it read: it is read again and handled
// for what it is, with no line that says the name is held.
TEST(ChangingFolder, TwoFilesSwappedAfterTheyWereReadAheadAreEachHandledForWhatTheyAre) {
  VirtualFileSystem fs;
  fs.AddFile("a.xml", kFeb);
  fs.AddFile("b.xml", kMar);
  std::mutex mutex;
  std::condition_variable closed;
  std::set<std::string> read;
  fs.afterCall = [&](Call call, const std::string& name) {
    if (call != Call::Close) return;
    const std::lock_guard<std::mutex> lock(mutex);
    read.insert(name);
    closed.notify_all();
  };
  bool swapped = false;
  fs.beforeDriversFirstCall = [&] {
    {
      std::unique_lock<std::mutex> lock(mutex);
      closed.wait_for(lock, std::chrono::minutes(1), [&] { return read.size() == 2; });
    }
    swapped = fs.Swap("a.xml", "b.xml");
  };
  RunOptions options;
  options.readers = 2;
  const DriverRun r = RunDriver(fs, options);
  ASSERT_TRUE(swapped);
  EXPECT_EQ(r.out, Lines({"a.xml -> infd_2009-03.xml", "b.xml -> infd_2009-02.xml"}, 2));
  EXPECT_EQ(r.err, kMovedBack);
  EXPECT_EQ(fs.Listing(), (std::map<std::string, std::string>{{"infd_2009-02.xml", kFeb},
                                                              {"infd_2009-03.xml", kMar}}));
}

}  // namespace
}  // namespace varnel
