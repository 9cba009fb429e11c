#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

namespace varnel {

// What the command line asks for.
struct Options {
  enum class Action { Run, Undo, Help, Version } action = Action::Run;
  bool dryRun = false;   // -n: a preview, nothing changed
  bool verbose = false;  // -v: why files keep their names, what renames replaced
  std::optional<std::string> folder;  // the folder to work in; none: the working directory
  std::optional<std::string> log;     // --log: the file the run's lines are appended to
  bool keep = false;  // -k: the run is recorded, and can be undone (--undo)
};

// A command line the tool does not understand: nothing is read or changed.
struct UsageError {
  enum class Kind {
    UnknownOption,
    SecondFolder,
    NoLogName,  // --log ends the command line
    // The log's name ends in .xml: in the folder worked on the run would take
    // it for a declaration, read it while it is written and give it a new
    // name; and it holds no XML.
    XmlLog,
  } kind;
  std::string argument;  // the argument as it was given (XmlLog: the log's name)
  std::string option;    // UnknownOption: the option not known ("-x" of "-nxv")
};

// Reads the arguments that follow the program's name. Options come in any
// order, short ones combined (-nv), long ones spelt out in full; "--" ends
// them, so that a folder may be named like one; --log takes the argument
// after it, or the rest of "--log=FILE". Help outranks the version,
// and both outrank running, but nothing outranks a usage error: a mistyped
// option never becomes a run. `windowsOptions`: the home platform's spellings
// are understood too, each as a word of its own: "/?", "/h" and "-?" ask for
// help, "/n", "/v" and "/k" are -n, -v and -k.
std::variant<Options, UsageError> ParseCommandLine(std::span<const std::string_view> args,
                                                   bool windowsOptions);

// The text of --help, its lines ended by "\n".
std::string HelpText(bool windowsOptions);

}  // namespace varnel
