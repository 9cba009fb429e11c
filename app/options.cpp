#include "app/options.h"

#include "app/lines.h"
#include "app/messages.h"
#include "fileops/file_system.h"

namespace varnel {

namespace {

// The name a log would have in its folder: the last part of the path, and on
// Windows, which reads "log.xml." and "log.xml:stream" as log.xml, without
// the trailing dots and blanks or the stream's name. Asked on every system,
// so that one command line means the same on both.
std::string_view LogFileName(std::string_view path) {
  // With no separator find_last_of gives npos, and npos + 1 wraps to 0: the whole path is the
  // name.
  std::string_view name = path.substr(path.find_last_of("/\\") + 1);
  name = name.substr(0, name.find(':'));
  while (!name.empty() && (name.back() == '.' || name.back() == ' ')) name.remove_suffix(1);
  return name;
}

// The home platform's spelling of a short option, "/n" as "-n" (either
// letter case, as its own commands take them); 0 for any other word.
char SlashOption(std::string_view arg) {
  if (arg.size() != 2 || arg[0] != '/') return '\0';
  switch (arg[1]) {
    case '?': case 'h': case 'H': return 'h';
    case 'n': case 'N': return 'n';
    case 'v': case 'V': return 'v';
    case 'k': case 'K': return 'k';
    default: return '\0';
  }
}

}  // namespace

std::variant<Options, UsageError> ParseCommandLine(std::span<const std::string_view> args,
                                                   bool windowsOptions) {
  Options options;
  bool help = false, version = false, undo = false, optionsEnded = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string_view arg = args[i];
    const auto unknown = [&](std::string_view option) {
      return UsageError{UsageError::Kind::UnknownOption, std::string(arg), std::string(option)};
    };
    if (!optionsEnded && arg == "--") {
      optionsEnded = true;
    } else if (!optionsEnded && arg.starts_with("--")) {
      // Spelt out in full: a prefix or a near miss is no option.
      if (arg == "--help") help = true;
      else if (arg == "--version") version = true;
      else if (arg == "--dry-run") options.dryRun = true;
      else if (arg == "--verbose") options.verbose = true;
      else if (arg == "--keep") options.keep = true;
      else if (arg == "--undo") undo = true;
      else if (arg == "--log" || arg.starts_with("--log=")) {
        std::string_view log;
        if (arg != "--log") log = arg.substr(6);
        else if (i + 1 < args.size()) log = args[++i];
        else return UsageError{UsageError::Kind::NoLogName, std::string(arg), "--log"};
        if (fileops::HasXmlExtension(LogFileName(log)))
          return UsageError{UsageError::Kind::XmlLog, std::string(log), "--log"};
        options.log = std::string(log);
      }
      else return unknown(arg);
    } else if (const char slash = windowsOptions && !optionsEnded ? SlashOption(arg) : '\0') {
      // Only as a word of its own: "/nv" and "/n/v" are paths there too.
      if (slash == 'h') help = true;
      else if (slash == 'n') options.dryRun = true;
      else if (slash == 'k') options.keep = true;
      else options.verbose = true;
    } else if (!optionsEnded && arg.size() > 1 && arg[0] == '-') {
      for (std::size_t j = 1; j < arg.size(); ++j) {
        switch (arg[j]) {
          case 'h': help = true; break;
          case 'n': options.dryRun = true; break;
          case 'v': options.verbose = true; break;
          case 'k': options.keep = true; break;
          case '?':
            if (windowsOptions) {
              help = true;
              break;
            }
            [[fallthrough]];
          default: return unknown(std::string{'-', arg[j]});
        }
      }
    } else {
      // "-" alone is a name too.
      if (options.folder) return UsageError{UsageError::Kind::SecondFolder, std::string(arg), {}};
      options.folder = std::string(arg);
    }
  }
  if (help) options.action = Options::Action::Help;
  else if (version) options.action = Options::Action::Version;
  else if (undo) options.action = Options::Action::Undo;
  return options;
}

std::string HelpText(bool windowsOptions) {
  const std::string_view name = Tr("NAME");
  std::string text = Format(
      Tr("Usage: varnel [OPTION]... [FOLDER]\n"
         "Gives each XML declaration of FOLDER (or of the working directory) the\n"
         "canonical name its content asks for: idTypu, wersjaTypu, okresSprawozdawczy\n"
         "and pesel make infd_2009-02.xml, infdp7_2009-01_<PESEL>.xml, wnd2_2009-03.xml,\n"
         "infup_..., wnu_... One line per rename (\"OLD -> NEW\"); a file at the new\n"
         "name is replaced if it is no declaration or one of the same name, moved\n"
         "first if it belongs elsewhere, and otherwise keeps the name\n"
         "(\"NEW{0}\"); \"{1}N\" counts the renames.\n"
         "\n"
         "  -n, --dry-run  preview: print the lines the run would print now, change\n"
         "                 nothing, and end with \"{2}\"\n"
         "  -v, --verbose  also a line for each file left alone, saying why\n"
         "                 (\"{3}\"), and for each file a rename\n"
         "                 replaced (\"{4}\")\n"
         "      --log=FILE append to FILE (made if missing) a record of the run in\n"
         "                 UTF-8: a line with the date, the version and the folder,\n"
         "                 then every line the run prints; FILE may not end in .xml\n"),
      {lines::kOccupied, lines::kClosing, Tr("Preview: nothing changed"),
       Format(Tr("{0} left alone: no pesel"), {name}),
       Format(Tr("{0} replaced: no declaration"), {name})});
  text += Tr(
      "  -k, --keep     keep a record of the run, and each file a rename replaces,\n"
      "                 in the folder's .varnel, so that --undo can take it back\n"
      "      --undo     undo the last run kept with --keep and not undone yet:\n"
      "                 every file gets its old name back (\"NEW -> OLD\"), and every\n"
      "                 file that run replaced comes back; nothing is replaced.\n"
      "                 Again: the run before. The last 10 runs are kept.\n");
  text += windowsOptions ? Tr("  -h, --help, /? show this text\n")
                         : Tr("  -h, --help     show this text\n");
  text += Tr(
      "      --version  show the version line\n"
      "  --             ends the options (a folder named like one)\n"
      "Short options combine: -nv.\n");
  if (windowsOptions)
    text += Tr("Also as Windows spells them, each a word of its own: /n, /v, /h, -?\n");
  if (windowsOptions) text += Tr("And /k for --keep.\n");
  text += Tr(
      "\n"
      "A preview cannot meet a refusal that only a real rename meets (a folder\n"
      "that may not be written): there the run reports what the preview did not.\n"
      "\n"
      "Exit status: 0 done; 1 done, problems reported on standard error;\n"
      "2 command line not understood, FOLDER cannot be entered or FILE cannot\n"
      "be opened (nothing read or changed); 3 out of memory (the run stops, the\n"
      "rest untouched).\n"
      "\n"
      "Example: varnel -n deklaracje   (the preview), then: varnel deklaracje\n");
  text += Tr(
      "To get a file back: run with -k (varnel -k deklaracje), and, if the run\n"
      "was a mistake, varnel --undo deklaracje.\n");
  // man takes the page's language from the locale alone, and only where that
  // locale is built; the tool speaks Polish without it, so its help names the
  // way to the Polish page. Windows has no man: its pages are text files.
  if (!windowsOptions) text += Tr("The manual page: man varnel (in Polish: man -L pl varnel).\n");
  return text;
}

}  // namespace varnel
