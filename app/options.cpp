#include "app/options.h"

#include "app/lines.h"

namespace varnel {

namespace {

// The home platform's spelling of a short option, "/n" as "-n" (either
// letter case, as its own commands take them); 0 for any other word.
char SlashOption(std::string_view arg) {
  if (arg.size() != 2 || arg[0] != '/') return '\0';
  switch (arg[1]) {
    case '?': case 'h': case 'H': return 'h';
    case 'n': case 'N': return 'n';
    case 'v': case 'V': return 'v';
    default: return '\0';
  }
}

}  // namespace

std::variant<Options, UsageError> ParseCommandLine(std::span<const std::string_view> args,
                                                   bool windowsOptions) {
  Options options;
  bool help = false, version = false, optionsEnded = false;
  for (const std::string_view arg : args) {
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
      else return unknown(arg);
    } else if (const char slash = windowsOptions && !optionsEnded ? SlashOption(arg) : '\0') {
      // Only as a word of its own: "/nv" and "/n/v" are paths there too.
      if (slash == 'h') help = true;
      else if (slash == 'n') options.dryRun = true;
      else options.verbose = true;
    } else if (!optionsEnded && arg.size() > 1 && arg[0] == '-') {
      for (std::size_t i = 1; i < arg.size(); ++i) {
        switch (arg[i]) {
          case 'h': help = true; break;
          case 'n': options.dryRun = true; break;
          case 'v': options.verbose = true; break;
          case '?':
            if (windowsOptions) {
              help = true;
              break;
            }
            [[fallthrough]];
          default: return unknown(std::string{'-', arg[i]});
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
  return options;
}

namespace {

template <typename... Pieces>
std::string Joined(const Pieces&... pieces) {
  std::string joined;
  (joined += ... += pieces);
  return joined;
}

}  // namespace

std::string HelpText(bool windowsOptions) {
  std::string text = Joined(
      "Usage: varnel [OPTION]... [FOLDER]\n"
      "Gives each XML declaration of FOLDER (or of the working directory) the\n"
      "canonical name its content asks for: idTypu, wersjaTypu, okresSprawozdawczy\n"
      "and pesel make infd_2009-02.xml, infdp7_2009-01_<PESEL>.xml, wnd2_2009-03.xml,\n"
      "infup_..., wnu_... One line per rename (\"OLD -> NEW\"); a file at the new\n"
      "name is replaced if it is no declaration or one of the same name, moved\n"
      "first if it belongs elsewhere, and otherwise keeps the name\n"
      "(\"NEW", lines::kOccupied, "\"); \"", lines::kClosing, "N\" counts the renames.\n"
      "\n"
      "  -n, --dry-run  preview: print the lines the run would print now, change\n"
      "                 nothing, and end with \"", lines::kPreviewClosing, "\"\n"
      "  -v, --verbose  also a line for each file left alone, saying why\n"
      "                 (\"NAME", lines::kLeftAlone, lines::kWhyLeftAlone.noPesel,
      "\"), and for each file a rename\n"
      "                 replaced (\"NAME", lines::kReplaced,
      lines::kWhatWasReplaced.noDeclaration, "\")\n");
  text += windowsOptions ? "  -h, --help, /? show this text\n" : "  -h, --help     show this text\n";
  text +=
      "      --version  show the version line\n"
      "  --             ends the options (a folder named like one)\n"
      "Short options combine: -nv.\n";
  if (windowsOptions) text += "Also as Windows spells them, each a word of its own: /n, /v, /h, -?\n";
  text +=
      "\n"
      "A preview cannot meet a refusal that only a real rename meets (a folder\n"
      "that may not be written): there the run reports what the preview did not.\n"
      "\n"
      "Exit status: 0 done; 1 done, problems reported on standard error;\n"
      "2 command line not understood or FOLDER cannot be entered (nothing read\n"
      "or changed); 3 out of memory (the run stops, the rest untouched).\n"
      "\n"
      "Example: varnel -n deklaracje   (the preview), then: varnel deklaracje\n";
  return text;
}

}  // namespace varnel
