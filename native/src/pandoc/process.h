// Running the external Pandoc program: one child process with piped standard streams, bounded
// in time and in how much of its output is kept.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pandoc {

// How much of Pandoc's error output any run keeps.
inline constexpr std::size_t kErrorCap = 4000;
// Poll interval while the child runs.
inline constexpr std::chrono::milliseconds kPollInterval{20};

struct Command {
  std::string program;                 // absolute path of the program
  std::vector<std::string> args;       // without the program name
  std::optional<std::string> workdir;  // none: the program's own working folder
};

// What one run gave: its standard output (at most the run's cap), its error output (at most
// kErrorCap bytes) and its exit code (128 + the signal number when a signal ended it).
struct PandocOutput {
  std::string output;
  std::string errors;
  int code = 0;
};

// Starts `command` with an argument vector (never a shell), in a process group of its own, with
// its three standard streams piped and no other descriptor inherited; writes `input` to it while
// reading its two outputs (output beyond `output_cap`, and error output beyond kErrorCap, is read
// and dropped so the child never stalls on a full pipe). At the time limit the whole process
// group is killed and reaped. Throws host::CommandError:
//   "Could not start Pandoc: " + system text
//   "Pandoc did not finish within N seconds"
//   "Pandoc's input could not be written: " + system text (only when Pandoc still exited with 0)
PandocOutput run_pandoc(const Command& command, std::string_view input, std::chrono::nanoseconds limit,
                        std::size_t output_cap);

// Exit code 0 passes; otherwise throws "Pandoc failed (exit code N): <error output>" or, with no
// error output, "Pandoc failed (exit code N)".
void check_exit(const PandocOutput& result);

}  // namespace pandoc
