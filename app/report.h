#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "app/console.h"
#include "app/names_given.h"
#include "app/outcome.h"
#include "fileops/file_system.h"

namespace varnel {

// The lines of a run's moves: a rename's line, counted, and the name it gave
// remembered; with -v what it replaced, by the name that file had when the
// run began; and why a move did not happen. It only writes what it is told:
// whatever must come before a line (the answer of a look made aside) is the
// driver's to settle first.
class Report {
 public:
  Report(Console& console, const fileops::FileSystem& files, bool verbose,
         const std::vector<std::string>& listing);

  Console& Lines() { return console_; }

  // The lines of the end of a move.
  void Tell(const std::string& from, const std::string& to, const MoveEnd& outcome,
            const Room& room);
  // A rename that was made.
  void Renamed(const std::string& from, const std::string& to, const Room& room);

  // Whether the run gave a file this name; listing[i].
  bool Gave(const std::string& name) const { return given_.Contains(name); }
  bool GaveListed(std::size_t i) const { return given_.ContainsListed(i); }
  std::int32_t renamedCount() const { return renamedCount_; }

 private:
  void Track(const std::string& from, const std::string& to, const Room& room);
  std::string Origin(const std::string& name) const;

  Console& console_;
  const fileops::FileSystem& files_;
  const bool verbose_;
  NamesGiven given_;
  // Verbose: current names, as the file system compares them, to the names
  // their files had when the run began.
  std::unordered_map<std::string, std::string> origin_;
  std::int32_t renamedCount_ = 0;
};

}  // namespace varnel
