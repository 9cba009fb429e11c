// Memory runs out at every allocation a run makes, in turn: from its N-th
// allocation on, on the driver and on every thread, each one fails. Whatever
// N is, the run ends with status 3 or as it would have, every rename made
// has its line, no line is cut short, and nothing aborts.
//
// This program replaces the global operator new, so it is a program of its
// own. The calls of the test's file system and streams stand for system
// calls, which are made or are not: their own allocations never fail.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <iostream>
#include <map>
#include <new>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "app/console.h"
#include "app/lines.h"
#include "app/renamer.h"
#include "tests/allocation_guard.h"
#include "tests/replaced_allocation.h"
#include "tests/declarations.h"
#include "tests/virtual_file_system.h"

namespace {

// 0: allocations are let through; N: the N-th counted one and every one
// after it fails.
std::atomic<long> failFrom{0};
std::atomic<bool> counting{false};
std::atomic<long> counted{0};

}  // namespace

void* varnel::testing_support::Allocate(std::size_t size) {
  if (counting.load(std::memory_order_relaxed) &&
      varnel::testing_support::allocationsExempt == 0) {
    const long n = counted.fetch_add(1, std::memory_order_relaxed) + 1;
    const long from = failFrom.load(std::memory_order_relaxed);
    if (from > 0 && n >= from) throw std::bad_alloc();
  }
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}

namespace varnel {
namespace {

using testing_support::CapturedStreams;
using testing_support::Declaration;
using testing_support::VirtualFileSystem;
using Call = VirtualFileSystem::Call;
using Listing = std::map<std::string, std::string>;

// A folder with every rule of a rename in it: files that move to free
// names, duplicates, holders that belong elsewhere (a chain), notes and a
// read-only note at new names, a directory at one; so many files that
// readers read ahead.
void Fill(VirtualFileSystem& fs) {
  // Names as exports give them, longer than a string holds in place.
  const std::string e = "eksport_deklaracji_";
  for (int i = 0; i < 150; ++i) {
    const std::string n = std::to_string(1000 + i);
    fs.AddFile(e + "m" + n + ".xml", Declaration("3", "2001-" + n));
  }
  for (int i = 0; i < 20; ++i) {
    const std::string n = std::to_string(1000 + i);
    fs.AddFile(e + "d" + n + "a.xml", Declaration("31", "2002-" + n));
    fs.AddFile(e + "d" + n + "b.xml", "<!-- b -->" + Declaration("31", "2002-" + n));
    fs.AddFile(e + "h" + n + ".xml", Declaration("3", "2003-" + n));
    fs.AddFile("infd_2003-" + n + ".xml", Declaration("3", "2004-" + n));
    fs.AddFile(e + "n" + n + ".xml", Declaration("3", "2005-" + n));
    fs.AddFile("infd_2005-" + n + ".xml", "notatka " + n + "\n", i % 4 == 0);
  }
  fs.AddFile(e + "k.xml", Declaration("3", "2006-01"));
  fs.AddEntry("infd_2006-01.xml", fileops::EntryKind::Directory);
}

// Right before the rename of each of a few files, another program puts
// another declaration at its old name: the rename moves that one, which
// goes back, and the file put there is read and handled in its place. For
// half of them a note is put at the old name right after the rename too, so
// that the one moved cannot go back and keeps the new name.
void Slip(VirtualFileSystem& fs) {
  const auto slips = [](const std::string& name) {
    const std::string first = "eksport_deklaracji_m100";
    return name.starts_with(first) && name.size() == first.size() + 5;
  };
  fs.beforeCall = [&fs, slips, slipped = std::set<std::string>()](
                      Call call, const std::string& name) mutable {
    if ((call != Call::Rename && call != Call::RenameIfFree) || !slips(name) ||
        !slipped.insert(name).second)
      return;
    (void)fs.Replace(name, "<!-- wsunięty -->" + Declaration("5", "2007-01", "80010112345"));
  };
  fs.afterCall = [&fs, slips, blocked = std::set<std::string>()](
                     Call call, const std::string& name) mutable {
    if ((call != Call::Rename && call != Call::RenameIfFree) || !slips(name) ||
        name[name.size() - 5] < '5' || fs.entries.contains(name) || !blocked.insert(name).second)
      return;
    fs.AddFile(name, "notatka po zmianie nazwy\n");
  };
}

struct Ended {
  int status = -1;
  std::string out, err;
};

// The driver over `fs`, allocations failing from the `from`-th on (0: none);
// how many it made.
Ended RunFailingFrom(VirtualFileSystem& fs, const RunOptions& options, long from, long* made) {
  CapturedStreams streams;
  streams.out.reserve(1 << 20);
  streams.err.reserve(1 << 20);
  streams.both.reserve(1 << 21);
  streams.outputWrites.reserve(1 << 16);
  Ended run;
  {
    Console console(streams, "\n");
    counted = 0;
    failFrom = from;
    counting = true;
    run.status = RunRenamer(fs, console, options);
    counting = false;
    failFrom = 0;
  }
  if (made != nullptr) *made = counted.load();
  run.out = streams.out;
  run.err = streams.err;
  return run;
}

std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t end = text.find('\n', at);
    if (end == std::string::npos) {
      lines.push_back(text.substr(at) + "<no line end>");
      break;
    }
    lines.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  return lines;
}

// Checks one run; false, with what was wrong, where it failed.
void CheckRun(const Listing& start, const VirtualFileSystem& fs, const Ended& r, bool exact) {
  ASSERT_TRUE(r.status == 0 || r.status == 1 || r.status == 3) << r.status;
  const std::string abnormal = "\n" + std::string(lines::kAbnormalTermination) + "\n";
  EXPECT_EQ(r.status == 3, r.err.ends_with(abnormal)) << r.err;
  const std::vector<std::string> out = SplitLines(r.out);
  ASSERT_FALSE(out.empty());
  EXPECT_EQ(out.front(), std::string(lines::kBanner) + " ");
  const bool closed = out.back().starts_with(lines::kClosing);
  EXPECT_EQ(closed, r.status != 3) << out.back();
  std::multiset<std::pair<std::string, std::string>> told;
  Listing state = start;
  for (std::size_t i = 1; i < out.size() - (closed ? 1 : 0); ++i) {
    const std::string& line = out[i];
    if (line.ends_with(lines::kOccupied)) continue;
    const std::size_t arrow = line.find(" -> ");
    ASSERT_NE(arrow, std::string::npos) << "not a whole line: " << line;
    const std::string from = line.substr(0, arrow), to = line.substr(arrow + 4);
    ASSERT_TRUE(from.ends_with(".xml") && to.ends_with(".xml")) << "not a whole line: " << line;
    told.emplace(from, to);
    state[to] = state[from];
    state.erase(from);
  }
  for (const std::string& line : SplitLines(r.err)) {
    const std::string slipped = " changed while it was being renamed: moved to ";
    const std::size_t at = line.find(slipped);
    if (at == std::string::npos) continue;
    const std::string from = line.substr(std::string("varnel: ").size(),
                                         at - std::string("varnel: ").size());
    const std::size_t and_ = line.find(" and back", at);
    ASSERT_NE(and_, std::string::npos) << line;
    const std::string to = line.substr(at + slipped.size(), and_ - at - slipped.size());
    told.emplace(from, to);
    told.emplace(to, from);
  }
  // Every rename made was told, and no rename line tells one not made.
  std::multiset<std::pair<std::string, std::string>> made;
  for (const auto& move : fs.renamed) made.emplace(move.from, move.to);
  for (const auto& move : made)
    EXPECT_GE(told.count(move), made.count(move))
        << move.first << " -> " << move.second << " was made and not told";
  for (const auto& move : told)
    EXPECT_LE(told.count(move), made.count(move))
        << move.first << " -> " << move.second << " was told and not made";
  if (exact) {
    EXPECT_EQ(state, fs.Listing()) << "the lines do not account for the folder";
  }
}

struct Way {
  const char* what;
  unsigned readers;
  LookAside looks;
  bool claims, slips;
};

// Every N in the default run would take a minute: there every N up to the
// start of the threads and a little past it, then a stride of them; every N
// where VARNEL_EVERY_ALLOCATION is set (the CTest label "exhaustive").
long Next(long from) {
  constexpr long kThreadsStarted = 300;
  if (std::getenv("VARNEL_EVERY_ALLOCATION") != nullptr || from < kThreadsStarted) return from + 1;
  return from + 7;
}

TEST(OutOfMemory, EveryAllocationFailedInTurnLosesNoLine) {
  const Way ways[] = {
      {"one file after another", 0, LookAside::Never, true, false},
      {"read ahead", 2, LookAside::Never, true, false},
      {"read ahead, looks aside", 2, LookAside::Always, true, false},
      {"no renames to a free name only, looks aside", 0, LookAside::Always, false, false},
      {"files slipping in", 0, LookAside::Never, true, true},
      {"read ahead, looks aside, files slipping in", 2, LookAside::Always, true, true},
  };
  long runs = 0;
  for (const Way& way : ways) {
    SCOPED_TRACE(way.what);
    RunOptions options;
    options.readers = way.readers;
    options.lookAside = way.looks;
    const auto fresh = [&](VirtualFileSystem& fs) {
      fs.renamesOnlyReplacing = !way.claims;
      Fill(fs);
      if (way.slips) Slip(fs);
    };
    long total = 0;
    {
      VirtualFileSystem fs;
      fresh(fs);
      const Listing start = fs.Listing();
      const Ended clean = RunFailingFrom(fs, options, 0, &total);
      ASSERT_EQ(clean.status, 1) << clean.err;  // the directory at a new name says why
      CheckRun(start, fs, clean, !way.slips);
    }
    ASSERT_GT(total, 100);
    for (long from = 1; from <= total + 1; from = Next(from)) {
      VirtualFileSystem fs;
      fresh(fs);
      const Listing start = fs.Listing();
      const Ended r = RunFailingFrom(fs, options, from, nullptr);
      ++runs;
      SCOPED_TRACE("allocations failing from the " + std::to_string(from) + "th of " +
                   std::to_string(total));
      CheckRun(start, fs, r, !way.slips);
      if (testing::Test::HasFailure()) return;
    }
  }
  std::cout << runs << " runs, each with its allocations failing from another one on\n";
}

}  // namespace
}  // namespace varnel
