/*
 * Judges a finished run from the folder's listings, the files' own header fields and, where the
 * output can be relied on, the printed lines. Files are recognised by content rather than by name,
 * so inputs should give different files different texts, or the loss of one of two equal files may
 * not show. Printed renames are either replayed on the starting listing or looked up as evidence
 * for a new name or a disappearance; a run cut short is judged by its listings alone. A failed
 * ASSERT returns from the check only, and the calling test goes on.
 */
#include "tests/no_loss_checks.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <vector>

#include "app/console.h"
#include "header/header_fields.h"
#include "naming/target_name.h"

namespace varnel::testing_support {

Listing WithoutRecords(Listing listing) {
  std::erase_if(listing, [](const auto& entry) {
    // The slash in the prefix keeps a neighbour such as .varnel2 in the listing.
    return entry.first == ".varnel" || entry.first.starts_with(".varnel/");
  });
  return listing;
}

bool IsFileContent(const std::string& value) {
  // Position 0 makes rfind test only the start, so a text with an arrow further on is still a
  // file.
  return value != "<dir>" && value != "<fifo>" && value != "<other>" && value.rfind("-> ", 0) != 0;
}

void CheckRun(const Listing& start, const std::set<std::string>& readOnly, const std::string& out,
              const std::string& err, int status, const Listing& after,
              const std::string& lineEnd) {
  ASSERT_TRUE(status == 0 || status == 1) << "status " << status << "\n" << err;
  // Holds both ways: status 1 with nothing on standard error fails, and so does status 0 with a
  // diagnostic.
  EXPECT_EQ(status == 1, !err.empty()) << err;

  std::vector<std::string> lines;
  for (std::size_t at = 0; at < out.size();) {
    const std::size_t end = out.find(lineEnd, at);
    ASSERT_NE(end, std::string::npos) << "an unfinished line in\n" << out;
    lines.push_back(out.substr(at, end - at));
    at = end + lineEnd.size();
  }
  // The first and last lines are read next, and the replay below skips both.
  ASSERT_GE(lines.size(), 2u) << out;
  EXPECT_EQ(lines.front(), std::string(lines::kBanner) + " ");
  ASSERT_EQ(lines.back().rfind(lines::kClosing, 0), 0u) << lines.back();

  Listing state = start;
  std::set<std::string> replaced;
  std::size_t renames = 0;
  for (std::size_t i = 1; i + 1 < lines.size(); ++i) {
    const std::string& line = lines[i];
    if (line.ends_with(lines::kOccupied)) continue;
    const std::size_t arrow = line.find(" -> ");
    ASSERT_NE(arrow, std::string::npos) << "not a console line: " << line;
    // For "a.xml -> b.xml" the arrow is at 5, so the old name is the first 5 characters and the
    // new one starts at 9.
    const std::string from = line.substr(0, arrow), to = line.substr(arrow + 4);
    ++renames;
    // Judged against the state the earlier lines left, so the printed order matters. The count
    // comes first because state[from] would insert an entry for an unknown name.
    ASSERT_TRUE(state.count(from) && IsFileContent(state[from])) << line << " moves no file";
    if (const auto held = state.find(to); held != state.end()) {
      ASSERT_NE(held->second, "<dir>") << line << " replaces a directory";
      if (IsFileContent(held->second)) {
        // Only a duplicate or a file that is no declaration gives way.
        EXPECT_FALSE(readOnly.count(held->second)) << line << " replaces a read-only file";
        std::string own;
        // A holder may be replaced if its text gives no name or gives the very name it stands at.
        EXPECT_TRUE(!ComposeTargetName(ExtractHeaderFields(held->second), to, own) || own == to)
            << line << " replaces a file that belongs at " << own;
        replaced.insert(held->second);
      }
    }
    // A line from a name to itself would erase the file here and fail the comparison with the real
    // folder.
    state[to] = state[from];
    state.erase(from);
  }
  EXPECT_EQ(lines.back(), std::string(lines::kClosing) + std::to_string(renames));
  EXPECT_EQ(state, after) << "the rename lines do not account for the directory";

  std::multiset<std::string> remaining;
  for (const auto& [name, value] : after) remaining.insert(value);
  for (const auto& [name, value] : start) {
    if (IsFileContent(value)) {
      EXPECT_TRUE(remaining.count(value) || replaced.count(value)) << name << " was lost";
    }
  }
}

void CheckNothingLost(const Listing& start, const std::set<std::string>& readOnly,
                      const Listing& after) {
  std::set<std::string> startFiles, afterFiles;
  for (const auto& [name, value] : start)
    if (IsFileContent(value)) startFiles.insert(value);
  for (const auto& [name, value] : after) {
    if (IsFileContent(value)) {
      EXPECT_TRUE(startFiles.count(value)) << name << " holds what no file held:\n" << value;
      afterFiles.insert(value);
    }
  }
  for (const auto& [name, value] : start) {
    const auto now = after.find(name);
    if (value == "<dir>") {
      EXPECT_TRUE(now != after.end() && now->second == value)
          << "the directory " << name << " went";
      continue;
    }
    if (!IsFileContent(value)) {
      // A link or fifo may give its name up to a file, but the name may not simply vanish.
      EXPECT_TRUE(now != after.end() && (now->second == value || IsFileContent(now->second)))
          << name << " (" << value << ") went, and no file took its name";
      continue;
    }
    // Still present under some name, which is enough when the console cannot say where it moved.
    if (afterFiles.count(value)) continue;
    // Gone: it may have given way only where it stood (no declaration) or
    // where it belongs (a duplicate), to another file that belongs there.
    EXPECT_FALSE(readOnly.count(value)) << "the read-only " << name << " was lost";
    std::string home;
    // A text that gives no name could only be replaced where it stood.
    if (!ComposeTargetName(ExtractHeaderFields(value), name, home)) home = name;
    const auto there = after.find(home);
    std::string own;
    EXPECT_TRUE(there != after.end() && IsFileContent(there->second) &&
                ComposeTargetName(ExtractHeaderFields(there->second), home, own) && own == home)
        << name << " was lost, and no file that belongs at " << home << " took its place";
  }
}

void CheckChangedRun(const std::map<std::string, std::set<std::string>>& placed,
                     const std::set<std::string>& overwritten,
                     const std::set<std::string>& readOnly, const std::string& out,
                     const std::string& err, int status, const Listing& after) {
  ASSERT_TRUE(status == 0 || status == 1) << "status " << status << "\n" << err;
  EXPECT_EQ(status == 1, !err.empty()) << err;
  std::set<std::pair<std::string, std::string>> renames;
  std::set<std::string> targets;
  // Counted apart from the set, which would merge a line printed twice.
  std::size_t count = 0;
  std::string last;
  for (std::size_t at = 0; at < out.size();) {
    const std::size_t end = out.find('\n', at);
    ASSERT_NE(end, std::string::npos) << out;
    const std::string line = out.substr(at, end - at);
    at = end + 1;
    last = line;
    if (const std::size_t arrow = line.find(" -> "); arrow != std::string::npos) {
      renames.emplace(line.substr(0, arrow), line.substr(arrow + 4));
      targets.insert(line.substr(arrow + 4));
      ++count;
    }
  }
  EXPECT_EQ(last, std::string(lines::kClosing) + std::to_string(count));
  // An empty result stands for a text that gives no name.
  const auto canonical = [](const std::string& content, const std::string& name) {
    std::string own;
    return ComposeTargetName(ExtractHeaderFields(content), name, own) ? own : std::string();
  };
  std::set<std::string> present;
  for (const auto& [name, content] : after) {
    if (!IsFileContent(content)) continue;
    present.insert(content);
    const auto it = placed.find(content);
    ASSERT_NE(it, placed.end()) << name << " holds a file nobody put there";
    if (it->second.contains(name)) continue;
    bool earned = false;
    // The name is composed afresh for each place the file was put, since the current name is an
    // input too, and the printed rename must start from that same place.
    for (const std::string& from : it->second)
      earned = earned || (canonical(content, from) == name && renames.contains({from, name}));
    EXPECT_TRUE(earned) << name << " holds a file whose content does not give that name, or "
                           "whose rename was not printed:\n"
                        << content;
  }
  for (const auto& [content, names] : placed) {
    if (present.contains(content) || overwritten.contains(content)) continue;
    // It gave way where it was put, or at the name a printed rename gave it.
    bool gaveWay = false;
    for (const std::string& name : names) {
      const std::string own = canonical(content, name);
      // Either a rename put a file at this name while the text gave no other, or the file was
      // itself renamed to its own name and went from there.
      gaveWay = gaveWay || (targets.contains(name) && (own.empty() || own == name)) ||
                (!own.empty() && renames.contains({name, own}));
    }
    EXPECT_TRUE(gaveWay && !readOnly.contains(content)) << "a file was lost:\n" << content;
  }
}

}  // namespace varnel::testing_support
