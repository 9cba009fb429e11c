#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <vector>

namespace varnel::testing_support {

// How the tool under test is started and what its platform does, read from
// the environment so that one suite serves every build:
//   VARNEL_COMMAND                 the command, words split at blanks
//   VARNEL_LINE_END                "lf" (default) or "crlf"
//   VARNEL_CASE_INSENSITIVE_NAMES  "1" where the file system ignores letter case
//   VARNEL_HOLD_COMMAND            where files can be held open exclusively: a command
//                                  that holds the file it is given until its input ends
//   VARNEL_PLATFORM                "posix" (default) or "windows": which system's
//                                  behaviour and error texts to expect
//   VARNEL_SCREEN_COMMAND          where a console's screen can be read back: a command
//                                  that runs PROGRAM [ARGUMENT...] on its console and
//                                  writes the screen to SCREEN-FILE, given first
//   VARNEL_SCREEN_TOOL             the tool as that command names it
struct ToolPlatform {
  std::vector<std::string> command;
  std::vector<std::string> holdCommand;
  std::vector<std::string> screenCommand;
  std::string screenTool;
  std::string lineEnd = "\n";
  bool caseInsensitiveNames = false;
  bool windows = false;

  // The system's text for an error, as the platform words it.
  std::string Reason(std::string_view posix, std::string_view windowsText) const {
    return std::string(windows ? windowsText : posix);
  }

  static const ToolPlatform& Get();
};

enum class RunAs { Self, Unprivileged };
enum class Output { Captured, DevFull, ClosedPipe };

struct ToolRun {
  int status = -1;  // the exit status; -1 when the tool did not end by itself
  std::string out, err;
  bool hung = false;
  std::string title;  // on a console: the last title the window was given
};

// Runs the tool in `dir` with the arguments `args`, with no standard input,
// killed if it runs for more than a generous minute (a hang, not a measure of
// speed). Unprivileged: as a user whom permission bits refuse, that is as
// nobody when this is root and as this user otherwise. A nonzero
// `addressSpace` is the most memory, in bytes, the tool may map.
ToolRun RunTool(const std::string& dir, RunAs who = RunAs::Self, Output out = Output::Captured,
                std::size_t addressSpace = 0, const std::vector<std::string>& args = {});

// The words of a command as execvp takes them, made before the fork: the
// child of a process with several threads must not allocate.
std::vector<char*> ArgvOf(std::vector<std::string>& words);

// The same, the tool started by another program: `prefix` is that program and
// its arguments, the tool's command follows them.
ToolRun RunToolUnder(const std::vector<std::string>& prefix, const std::string& dir,
                     const std::vector<std::string>& args = {});

// The same on a console (a terminal), where the screen command reads it
// back: `out` is what the screen shows, each row ended by "\n" without the
// blanks that fill it, and `err` empty. Shared: the screen command stays on
// the console, as a shell would. Alone: the console of 80 by 25 is the
// tool's alone, as a window Explorer opens for it; Enter is pressed until
// the tool ends, unechoed, and `out` is the window's rows as last seen.
// `program`: the tool as the screen command names it, where it is another
// copy than the one under test.
enum class Window { Shared, Alone };
ToolRun RunToolOnConsole(const std::vector<std::string>& prefix, const std::string& dir,
                         const std::vector<std::string>& args = {},
                         Window window = Window::Shared, const std::string& program = {});

// The same on a terminal of its own (POSIX): `out` is all the terminal
// showed, standard output and error as they came, lines ended by "\n";
// `err` empty.
ToolRun RunToolOnTerminal(const std::vector<std::string>& prefix, const std::string& dir,
                          const std::vector<std::string>& args = {});

// Another program holding a file of `dir` open with no sharing, for as long
// as this lives.
class HeldOpen {
 public:
  HeldOpen(const std::string& dir, const std::string& name);
  ~HeldOpen();
  HeldOpen(const HeldOpen&) = delete;
  HeldOpen& operator=(const HeldOpen&) = delete;
  bool held() const { return held_; }

 private:
  int pid_ = -1;
  int input_ = -1;
  bool held_ = false;
};

// $TMPDIR, or /tmp.
std::string TempRoot();

// Whether `path` is a mount point, as this process sees them.
bool Mounted(const std::string& path);

// Every mount point at or below `dir`, the deepest first.
std::vector<std::string> MountsUnder(const std::string& dir);

// Removes the scratch folders under `base` whose process has ended without
// removing them (killed by a timeout or crashed), any mount left in them
// detached first. Each process does so for a base when it first makes a
// scratch folder there. Returns those it could not remove.
std::vector<std::string> RemoveStaleScratchDirs(const std::string& base = TempRoot());

// A fresh directory, removed with everything in it at the end of its scope;
// made under `base`, which must exist. Its name holds the number of the
// process that made it, so that a later run can tell it left behind.
class ScratchDir {
 public:
  explicit ScratchDir(const std::string& base = TempRoot());
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

  void Write(const std::string& name, const std::string& content, int mode = 0644) const;
  // Names to contents; "<dir>", "<fifo>" and "-> target" for what is no file.
  // What a folder holds follows it, as "folder/name".
  std::map<std::string, std::string> Listing() const;
  // Waits until the system's coarse clock, which the tool asks before it opens
  // a file, has passed the last change of every entry: a run started then
  // finds each file standing still since before its open and reads it once,
  // so that runs which count the tool's calls make the same calls each time.
  void Settle() const;

 private:
  std::string path_;
};

// The working directory made `dir` for as long as this lives, then the one
// it was; throws when `dir` cannot be entered, and fails the test when the
// way back is refused.
class WorkingDirectory {
 public:
  explicit WorkingDirectory(const std::string& dir);
  ~WorkingDirectory();
  WorkingDirectory(const WorkingDirectory&) = delete;
  WorkingDirectory& operator=(const WorkingDirectory&) = delete;

 private:
  int home_ = -1;
};

}  // namespace varnel::testing_support
