#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace varnel::bench {

// One program timed by hyperfine, started without a shell, after `prepare`
// (a command line, also without a shell; none when empty) before each run,
// warm-up runs included.
struct Command {
  std::string name;
  std::vector<std::string> argv;
  std::string prepare;
};

// How many rounds: at least `min`, then more up to `max` while the rounds so
// far and one more like them stay within `budgetSeconds`.
struct RoundPlan {
  int min = 3, max = 7;
  double budgetSeconds = 60;
};

// The runs of one command over all rounds.
struct Samples {
  std::vector<double> seconds;  // wall time per run
  std::vector<int> exits;       // exit status per run; -1 for a run ended by a signal
};

// `text` as one word of a command line (hyperfine splits its commands as a
// POSIX shell would).
std::string ShellQuoted(const std::string& text);

// Runs hyperfine round after round over the commands side by side, one timed
// run of each per round, after one warm-up run of each in the first round;
// each round starts one command further on, so that no command always runs
// first. Every round's JSON export is kept
// in `resultsDir`; hyperfine's own report is appended to `log`. `afterRound`
// is called after each round (to check what the runs left behind). With
// `pinned`, hyperfine and all it starts run on cores 0 and 1 only.
std::map<std::string, Samples> RunRounds(const std::string& label,
                                         const std::vector<Command>& commands,
                                         const RoundPlan& rounds, bool pinned,
                                         const std::string& resultsDir, const std::string& log,
                                         const std::function<void()>& afterRound);

}  // namespace varnel::bench
