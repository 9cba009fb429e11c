#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

#include "fileops/status.h"

namespace varnel::fileops {

// Makes `path` the working directory of the process, as if the tool had been
// started there.
Status EnterDirectory(const std::string& path);

// The program's arguments as the tool holds them (on Windows in UTF-8, every
// character kept), the program's own name left out.
std::vector<std::string> CommandLineArguments(int argc, char** argv);

// Whether options are also understood as the home platform's console
// commands spell them ("/?", "/n"); elsewhere such a word is a path.
bool SlashQuestionAsksForHelp();

// The processors this process may run on (at least 1): fewer than the
// machine has when it was started pinned to some.
unsigned UsableProcessors();

// The processor time this process has used so far, all its threads together.
std::chrono::nanoseconds ProcessorTime();

// How many files this process may hold open at once.
std::size_t OpenFileLimit();

// Makes room, before threads start, for `count` files open at once: a table
// of open files grown while threads run waits for the whole machine each
// time.
void MakeRoomForOpenFiles(std::size_t count);

// Gives the calling thread a table of open files of its own, holding only
// the standard streams, for a
// thread whose files never pass to another: opening and closing then
// contend with no other thread's, and the system skips the counting it does
// for a table that threads share. Where that cannot be had, the thread goes
// on sharing the process's.
void OwnOpenFiles();

// The console the tool writes to, as far as it tells whether the window is
// the tool's own.
struct ConsoleOwnership {
  std::size_t processes = 0;  // processes attached to it; 0 without a console
  // Each standard stream is that console, not redirected.
  bool input = false;
  bool output = false;
  bool error = false;
};
ConsoleOwnership OwnConsole();

// The tool's own console window (OwnConsole): the columns and the rows it
// shows at once; 0 by 0 where there is none.
struct ConsoleWindowSize {
  std::size_t columns = 0;
  std::size_t rows = 0;
};
ConsoleWindowSize ConsoleWindow();

// Makes the console window keep at least the last `rows` rows written for
// its user to scroll back to, where it keeps fewer (as many as it can, where
// it cannot keep so many). A console whose terminal keeps them (a terminal
// of POSIX, Windows Terminal) is left as it is.
void KeepConsoleRows(std::size_t rows);

// Whether the working directory is the folder that holds the program itself,
// where a double-click on it starts it.
bool WorkingFolderIsProgramFolder();

// The full name of the working directory as its user writes it (on Windows
// N:\, C:\Kadry, \\serwer\kadry), for the user to read.
std::string ShownWorkingFolder();

// The title of the tool's console window, where it has one.
void SetWindowTitle(const std::string& title);

// Waits until a line is read from standard input, or it ends.
void WaitForEnter();

// What the user's settings say of the language a program speaks.
struct LanguageSettings {
  // POSIX: the variables gettext reads, empty where unset.
  std::string language, lcAll, lcMessages, lang;
  // Windows: the language identifier of the user interface; 0 elsewhere.
  unsigned windowsUiLanguage = 0;
};
LanguageSettings UserLanguageSettings();

}  // namespace varnel::fileops
