// Another program changes the folder once, at any call of the run: after
// the k-th call the run makes, for every k, each change of a catalogue is
// made to each name the run touches. Whatever it is, the run tells every
// move it made when it made it, tells none it did not make, says only what
// holds when it says it, replaces only a file it read whole as it then was
// and that the rules let go, and loses nothing else.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <iostream>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/console.h"
#include "app/lines.h"
#include "app/renamer.h"
#include "fileops/standard_streams.h"
#include "header/header_fields.h"
#include "naming/target_name.h"
#include "tests/allocation_guard.h"
#include "tests/declarations.h"
#include "tests/driver_harness.h"
#include "tests/virtual_file_system.h"

namespace varnel {
namespace {

using fileops::EntryKind;
using testing_support::Declaration;
using testing_support::VirtualFileSystem;
using Call = VirtualFileSystem::Call;

const std::string kFeb = "<!-- a -->" + Declaration("3", "2009-02");
const std::string kFebToo = "<!-- drugi eksport -->" + Declaration("3", "2009-02");
const std::string kMar = "<!-- b -->" + Declaration("3", "2009-03");
const std::string kNote = "notatka bez naglowka\n";
const std::string kNew = "<!-- nowy -->" + Declaration("31", "2009-04");
const std::string kNewNote = "inna notatka\n";
const std::string kSlipped = "<!-- wsuniety -->" + Declaration("3", "2009-05");

struct File {
  std::string name, content;
  bool readOnly = false;
};
struct Folder {
  const char* what;
  std::vector<File> files;
  std::vector<std::string> directories = {};
};

// A declaration and, at its new name: nothing, a note, a declaration of
// that name, a read-only note, a directory, a declaration that belongs
// elsewhere; a duplicate beside it; and all of four files at once.
const Folder kFolders[] = {
    {"a declaration, its new name free", {{"a.xml", kFeb}}},
    {"a note at the new name", {{"a.xml", kFeb}, {"infd_2009-02.xml", kNote}}},
    {"a declaration of that name at it", {{"a.xml", kFeb}, {"infd_2009-02.xml", kFebToo}}},
    {"a duplicate", {{"a.xml", kFeb}, {"b.xml", kFebToo}}},
    {"a read-only note at it", {{"a.xml", kFeb}, {"infd_2009-02.xml", kNote, true}}},
    {"a directory at it", {{"a.xml", kFeb}}, {"infd_2009-02.xml"}},
    {"a holder that belongs elsewhere", {{"a.xml", kFeb}, {"infd_2009-02.xml", kMar}}},
    {"a chain of holders and a duplicate",
     {{"a.xml", kFeb}, {"b.xml", kFebToo}, {"infd_2009-02.xml", kMar}, {"infd_2009-03.xml", kNote}}},
};

struct Mode {
  const char* what;
  unsigned readers;
  LookAside looks;
  bool claims, byHandle;
  // Reached through a client whose numbers follow the names and that keeps
  // no birth time nor a change time of its own: only its text tells a file
  // from one put in its place.
  bool byText = false;
};
const Mode kModes[] = {
    {"one file after another", 0, LookAside::Never, true, false},
    {"read ahead", 2, LookAside::Never, true, false},
    {"looks aside", 0, LookAside::Always, true, false},
    {"read ahead, looks aside", 2, LookAside::Always, true, false},
    {"no renames to a free name only", 0, LookAside::Never, false, false},
    {"no renames to a free name only, read ahead", 2, LookAside::Never, false, false},
    {"no renames to a free name only, looks aside", 0, LookAside::Always, false, false},
    {"no renames to a free name only, read ahead, looks aside", 2, LookAside::Always, false, false},
    {"moved by handle", 0, LookAside::Never, true, true},
    {"moved by handle, read ahead", 2, LookAside::Never, true, true},
    {"known by its text", 0, LookAside::Never, true, false, true},
    {"known by its text, read ahead, looks aside", 2, LookAside::Always, true, false, true},
    {"known by its text, no renames to a free name only", 0, LookAside::Never, false, false, true},
};

enum class Change {
  ReplaceWithDeclaration,
  ReplaceWithNote,
  RewriteKeepingSizeAndTime,
  ReplaceKeepingSizeAndTime,
  TruncateThenRewrite,
  Remove,
  PutDirectory,
  PutHardLink,
  PutSymbolicLink,
  Swap,
};
const std::pair<Change, const char*> kChanges[] = {
    {Change::ReplaceWithDeclaration, "replaced by another declaration"},
    {Change::ReplaceWithNote, "replaced by a note"},
    {Change::RewriteKeepingSizeAndTime, "rewritten in place, its size kept and its time put back"},
    {Change::ReplaceKeepingSizeAndTime, "replaced by another file of the same size and time"},
    {Change::TruncateThenRewrite, "truncated, then written anew"},
    {Change::Remove, "removed"},
    {Change::PutDirectory, "a directory put there"},
    {Change::PutHardLink, "a hard link of another file put there"},
    {Change::PutSymbolicLink, "a symbolic link put there"},
    {Change::Swap, "swapped with another file"},
};

// Another text of the same size: its period, or its first byte, changed.
std::string SameSizeOther(std::string text) {
  if (const std::size_t at = text.find("2009-0"); at != std::string::npos) text[at + 6] = '7';
  else text[0] = text[0] == 'X' ? 'Y' : 'X';
  return text;
}

std::set<std::uint64_t> Files(const VirtualFileSystem& fs) {
  std::set<std::uint64_t> files;
  for (const auto& [name, e] : fs.entries)
    if (e.kind == EntryKind::Regular) files.insert(e.file);
  return files;
}

// Another regular file of the folder than `name`, if any.
std::optional<std::string> Other(const VirtualFileSystem& fs, const std::string& name) {
  for (const auto& [other, e] : fs.entries)
    if (other != name && e.kind == EntryKind::Regular) return other;
  return std::nullopt;
}

// Makes the change; false where it cannot be made (nothing there to
// change, no other file, or a file held open where open files stay put).
bool Make(VirtualFileSystem& fs, Change change, const std::string& name) {
  const auto it = fs.entries.find(name);
  const bool file = it != fs.entries.end() && it->second.kind == EntryKind::Regular;
  switch (change) {
    case Change::ReplaceWithDeclaration: return fs.Replace(name, kNew);
    case Change::ReplaceWithNote: return fs.Replace(name, kNewNote);
    case Change::RewriteKeepingSizeAndTime:
      return file && fs.RewriteKeepingTime(name, SameSizeOther(it->second.content));
    case Change::ReplaceKeepingSizeAndTime:
      return file && fs.ReplaceKeepingTime(name, SameSizeOther(it->second.content));
    case Change::TruncateThenRewrite:
      return file && fs.Rewrite(name, "") && fs.Rewrite(name, kNew);
    case Change::Remove:
      if (it == fs.entries.end()) return false;
      fs.entries.erase(it);
      return true;
    case Change::PutDirectory:
      if (it != fs.entries.end() && it->second.kind == EntryKind::Directory) return false;
      fs.entries.erase(name);
      fs.AddEntry(name, EntryKind::Directory);
      return true;
    case Change::PutHardLink: {
      const auto other = Other(fs, name);
      if (!other) return false;
      fs.AddLink(name, *other);
      return true;
    }
    case Change::PutSymbolicLink:
      fs.entries.erase(name);
      fs.AddEntry(name, EntryKind::NotRegular);
      return true;
    case Change::Swap: {
      const auto other = Other(fs, name);
      return other && fs.Swap(name, *other);
    }
  }
  return false;
}

// Standard output and error, each line checked against the folder as it is
// when the line is written: every line reaches them as it is made, as on a
// terminal.
class Witness final : public fileops::StandardStreams {
  // A rename line: its names and the file moved.
  struct Told {
    std::string from, to;
    std::uint64_t file = 0;
  };

 public:
  explicit Witness(VirtualFileSystem& fs) : fs_(fs) {}

  fileops::Status Write(fileops::Stream stream, std::string_view bytes) override {
    const testing_support::AllocationsExempt exempt;
    std::string& text = stream == fileops::Stream::Output ? out : err;
    text.append(bytes);
    fs_.WithLock([&] {
      for (std::size_t at = 0; at < bytes.size();) {
        const std::size_t end = bytes.find('\n', at);
        const std::string line(bytes.substr(at, end - at));
        at = end == std::string_view::npos ? bytes.size() : end + 1;
        if (stream == fileops::Stream::Output) Output(line);
        else Diagnostic(line);
      }
    });
    return {};
  }
  bool IsTerminal(fileops::Stream) override { return true; }

  // Every rename made was told, and a line that tells a file moved that the
  // run never read, and that belongs elsewhere, is followed by a word on it.
  void CheckAllTold() {
    for (std::size_t i = 0; i < fs_.renamed.size(); ++i)
      if (!claimed_.contains(i))
        problems.push_back("made and never told: " + fs_.renamed[i].from + " -> " +
                           fs_.renamed[i].to);
    // A file the run never read, still at the name, is misnamed unless its
    // text gives it.
    for (const Told& move : unread_) {
      const auto it = fs_.entries.find(move.to);
      std::string own;
      if (it == fs_.entries.end() || it->second.file != move.file ||
          (ComposeTargetName(ExtractHeaderFields(it->second.content), move.to, own) &&
           own == move.to))
        continue;
      problems.push_back("told as moved, and what moved was never read and belongs elsewhere: " +
                         move.from + " -> " + move.to);
    }
  }

  std::string out, err;
  std::vector<std::string> problems;
  // Rename lines of renames that moved nothing.
  std::vector<std::pair<std::string, std::string>> unmade;

 private:
  // The earliest rename from -> to not yet told; claimed now.
  std::optional<std::size_t> Claim(const std::string& from, const std::string& to) {
    for (std::size_t i = 0; i < fs_.renamed.size(); ++i) {
      if (claimed_.contains(i) || fs_.renamed[i].from != from || fs_.renamed[i].to != to) continue;
      claimed_.insert(i);
      return i;
    }
    return std::nullopt;
  }

  void Output(const std::string& line) {
    if (line.empty() || line.starts_with(lines::kBanner) || line.starts_with(lines::kClosing) ||
        line.ends_with(lines::kOccupied))
      return;
    const std::size_t arrow = line.find(" -> ");
    if (arrow == std::string::npos) return problems.push_back("not a line of the run: " + line);
    const std::string from = line.substr(0, arrow), to = line.substr(arrow + 4);
    const auto made = Claim(from, to);
    if (!made) {
      unmade.emplace_back(from, to);
      return;
    }
    last_ = {from, to, fs_.renamed[*made].file};
    if (!fs_.renamed[*made].movedRead) unread_.push_back(last_);
  }

  void Diagnostic(const std::string& line) {
    // A word on a move names both its names.
    std::erase_if(unread_, [&](const Told& move) {
      return line.find(move.from) != std::string::npos && line.find(move.to) != std::string::npos;
    });
    static const std::string kChanged = " changed while it was being renamed";
    const std::size_t at = line.find(kChanged);
    if (!line.starts_with("varnel: ") || at == std::string::npos) return;
    const std::string from = line.substr(8, at - 8);
    const std::string rest = line.substr(at + kChanged.size());
    const auto file = [&](const std::string& name) -> const VirtualFileSystem::Entry* {
      const auto it = fs_.entries.find(name);
      return it != fs_.entries.end() && it->second.kind == EntryKind::Regular ? &it->second
                                                                              : nullptr;
    };
    if (rest.starts_with(": moved to ")) {
      const std::string to = rest.substr(11, rest.find(" and back") - 11);
      if (!Claim(from, to) || !Claim(to, from))
        problems.push_back("a move and its move back told and not made: " + line);
    } else if (rest.starts_with(", or ")) {
      // What bears the new name is not what the run read: moved there in
      // place of it, or put there since. It may be no file: a directory.
      const std::string to = rest.substr(5, rest.find(" since: ") - 5);
      if (last_.from != from || last_.to != to || !fs_.entries.contains(to))
        problems.push_back("what it says bears the name does not: " + line);
    } else if (rest.starts_with("; the file put in its place was moved to ")) {
      const std::string to = rest.substr(41, rest.find(", and is gone") - 41);
      const auto* there = file(to);
      if (last_.from != from || last_.to != to || (there != nullptr && there->file == last_.file))
        problems.push_back("what it says is gone is there: " + line);
    } else if (rest.starts_with(": ") && rest.find(" is another name of the same file now") !=
                                             std::string::npos) {
      // Whether the rename moved the file before the old name was made
      // another name of it, or did nothing as the new name had been made
      // one, no look can tell: either way this tells it.
      const std::string to = rest.substr(2, rest.find(" is another name") - 2);
      (void)Claim(from, to);
      const auto *a = file(from), *b = file(to);
      if (a == nullptr || b == nullptr || a->file != b->file)
        problems.push_back("the two names are not of one file: " + line);
    }
  }

  VirtualFileSystem& fs_;
  std::set<std::size_t> claimed_;
  // Rename lines of files the run never read, not yet followed by a word.
  std::vector<Told> unread_;
  Told last_;
};

struct Case {
  const Folder& folder;
  const Mode& mode;
  std::size_t at;  // after the at-th call; 0: no change
  Change change;
  std::string name;
  // Besides, a file put at a.xml right before its first rename, so that
  // the rename moves that one: the change then meets a move back too.
  bool slip = false;
};

void Fill(VirtualFileSystem& fs, const Case& c) {
  fs.renamesOnlyReplacing = !c.mode.claims;
  fs.movesByHandle = c.mode.byHandle;
  // A share's change times are its server's: only a disk of this machine
  // tells by them that a file stood still while it was read.
  fs.stampsByOurClock = c.mode.claims;
  if (c.mode.byText) fs.ActAsShareClient();
  for (const File& f : c.folder.files) fs.AddFile(f.name, f.content, f.readOnly);
  for (const std::string& d : c.folder.directories) fs.AddEntry(d, EntryKind::Directory);
}

struct Outcome {
  bool made = false;     // the change was made
  // What the change found at its name: a file the run had read whole as it
  // was, a holder it may have judged replaceable; or nothing.
  bool judgedThere = false, freeThere = false;
  bool window = false;   // in the window of the one call (see below)
  std::size_t calls = 0;  // the calls of the run
  std::vector<std::string> problems;
  std::string out, err;
};

Outcome RunCase(const Case& c) {
  VirtualFileSystem fs;
  Fill(fs, c);
  std::set<std::uint64_t> known = Files(fs), dropped, readOnly;
  for (const auto& [name, e] : fs.entries)
    if (e.readOnly) readOnly.insert(e.file);
  Outcome o;
  // What the other program drops and makes.
  const auto changing = [&](const std::function<bool()>& change) {
    const std::set<std::uint64_t> before = Files(fs);
    const bool done = change();
    const std::set<std::uint64_t> after = Files(fs);
    for (const auto f : before)
      if (!after.contains(f)) dropped.insert(f);
    known.insert(after.begin(), after.end());
    return done;
  };
  if (c.at > 0) {
    fs.afterCall = [&](Call, const std::string&) {
      if (o.made || fs.log.size() != c.at) return;
      const auto it = fs.entries.find(c.name);
      o.freeThere = it == fs.entries.end();
      if (it != fs.entries.end() && it->second.kind == EntryKind::Regular)
        o.judgedThere = fs.Judged(it->second);
      o.made = changing([&] { return Make(fs, c.change, c.name); });
    };
  }
  bool slipped = false;
  if (c.slip) {
    fs.beforeCall = [&](Call call, const std::string& name) {
      if ((call != Call::Rename && call != Call::RenameIfFree) || name != "a.xml" || slipped) return;
      slipped = changing([&] { return fs.Replace("a.xml", kSlipped); });
    };
  }
  RunOptions options;
  options.protocol = &testing_support::ProtocolOf(fs);
  options.readers = c.mode.readers;
  options.readAheadFrom = 0;
  options.lookAside = c.mode.looks;
  Witness streams(fs);
  int status = -1;
  {
    Console console(streams, "\n");
    status = RunRenamer(fs, console, options);
  }
  o.calls = fs.log.size();
  o.out = streams.out;
  o.err = streams.err;
  streams.CheckAllTold();
  o.problems = streams.problems;
  const auto problem = [&](std::string text) { o.problems.push_back(std::move(text)); };
  if (status != 0 && status != 1) problem("status " + std::to_string(status));
  if ((status == 1) != !o.err.empty()) problem("status " + std::to_string(status) + " with " + o.err);
  if (fs.openHandles != 0) problem("a file left open");
  // What a rename replaced: a file read whole as it was, and one the rules
  // let go (no declaration, or one of that name), never a read-only one.
  // The one window no call closes: the new name changed between the run's
  // last look at it and the rename that replaces its holder, which replaces
  // whatever bears it by then (by name), or does nothing where it has been
  // made another name of the file moved (by handle, where no look follows);
  // and where a file system has no rename to a free name only, the same
  // for a name found free. Such a case is counted, not failed.
  const auto window = [&](const std::string& from, const std::string& to) {
    if (!o.made || !(o.judgedThere || (o.freeThere && !c.mode.claims)) || c.name != to)
      return false;
    for (std::size_t i = c.at; i < fs.log.size(); ++i) {
      const auto& call = fs.log[i];
      if ((call.call == Call::Rename || call.call == Call::RenameIfFree) && call.name == from)
        return true;
      // The looks that judge what stands at a new name are full ones.
      if (call.call == Call::Inspect && call.name == to) return false;
    }
    return false;
  };
  const auto inWindow = [&](const VirtualFileSystem::Renamed& r) {
    return r.call >= c.at && window(r.from, r.to);
  };
  for (const auto& [from, to] : streams.unmade) {
    if (c.mode.byHandle && window(from, to)) o.window = true;
    else problem("told and never made: " + from + " -> " + to);
  }
  std::set<std::uint64_t> replaced;
  for (const auto& r : fs.renamed) {
    if (!r.replaced) continue;
    replaced.insert(r.replaced->file);
    const auto& e = *r.replaced;
    std::string own;
    if (inWindow(r)) {
      o.window = true;
      continue;
    }
    if (e.kind != EntryKind::Regular) problem(r.from + " -> " + r.to + " replaced what is no file");
    else if (!r.replacedJudged) problem(r.from + " -> " + r.to + " replaced a file it never judged");
    else if (e.readOnly || readOnly.contains(e.file))
      problem(r.from + " -> " + r.to + " replaced a read-only file");
    else if (ComposeTargetName(ExtractHeaderFields(e.content), r.to, own) && own != r.to)
      problem(r.from + " -> " + r.to + " replaced a declaration that belongs at " + own);
  }
  // Nothing else is gone, but what the other program dropped itself.
  const std::set<std::uint64_t> end = Files(fs);
  for (const auto f : known)
    if (!end.contains(f) && !dropped.contains(f) && !replaced.contains(f))
      problem("a file was lost: " + std::to_string(f));
  return o;
}

std::string Describe(const Case& c) {
  std::string text = std::string(c.folder.what) + ", " + c.mode.what;
  if (c.slip) text += ", a file slipped in at a.xml";
  if (c.at == 0) return text;
  for (const auto& [change, what] : kChanges)
    if (change == c.change) text += ", after call " + std::to_string(c.at) + ": " + c.name + " " + what;
  return text;
}

// The names a case touches: the folder's, and the new names.
std::vector<std::string> Names(const Folder& folder) {
  std::set<std::string> names = {"infd_2009-02.xml", "infd_2009-03.xml"};
  for (const File& f : folder.files) names.insert(f.name);
  for (const std::string& d : folder.directories) names.insert(d);
  return {names.begin(), names.end()};
}

// The whole exploration where VARNEL_EXPLORE_ALL is set (the CTest label
// "exhaustive"); by default the modes of one thread, and each change at
// every call all the same.
bool Whole() { return std::getenv("VARNEL_EXPLORE_ALL") != nullptr; }

TEST(Exploration, EveryChangeAtEveryCallIsHandledAsItMust) {
  long cases = 0, made = 0, window = 0;
  for (const Mode& mode : kModes) {
    if (!Whole() && mode.readers > 0) continue;
    for (const Folder& folder : kFolders) {
     for (const bool slip : {false, true}) {
      const Case start{folder, mode, 0, Change::Remove, {}, slip};
      const Outcome clean = RunCase(start);
      ASSERT_TRUE(clean.problems.empty()) << Describe(start) << ": " << clean.problems.front();
      for (std::size_t at = 1; at <= clean.calls; ++at) {
        for (const auto& [change, what] : kChanges) {
          for (const std::string& name : Names(folder)) {
            const Case c{folder, mode, at, change, name, slip};
            const Outcome o = RunCase(c);
            ++cases;
            if (!o.made) continue;
            ++made;
            if (o.window) ++window;
            ASSERT_TRUE(o.problems.empty()) << Describe(c) << ":\n  " << o.problems.front()
                                            << "\nstandard output:\n"
                                            << o.out << "standard error:\n"
                                            << o.err;
          }
        }
      }
     }
    }
  }
  std::cout << cases << " cases, " << made << " of them with the change made, " << window
            << " in the window of the one call\n";
}

}  // namespace
}  // namespace varnel
