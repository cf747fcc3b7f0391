// Start arguments: the files and folders named on the command line of the first start and of
// every later start, resolved to the start paths the document windows open.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "host/app.h"
#include "src/windows/windows.h"

namespace startup {

inline constexpr std::string_view kLogTarget = "app_lib::startup";
// At most this many paths are taken from one start.
inline constexpr std::size_t kMaxStartPaths = 32;
// The one option the program knows: started for automation (by the tests' driver).
inline constexpr std::string_view kAutomationOption = "--automation";
// Ends the options: every argument after it is a path, even one that begins with "-".
inline constexpr std::string_view kEndOfOptions = "--";
// Why an option the program does not know opens nothing.
inline constexpr std::string_view kUnknownOption =
    "not an option this program knows; name a file that begins with \"-\" after \"--\"";

// A start path, or the reason the argument was refused.
using Resolved = std::variant<windows::StartPath, std::string>;

// One argument against the working folder `base` (none when it is not a usable base).
Resolved resolve_start_argument(std::string_view argument, const std::optional<std::string>& base);

// The argument rule over the arguments after the program name: options and refused arguments
// become notes in the log, at most kMaxStartPaths paths are taken; after "--" every argument is a
// path. Each refused path argument, and each option the program does not know, also adds
// "Could not open <argument>: <reason>" to `refused` when it is given.
std::vector<windows::StartPath> resolve_arguments(const std::vector<std::string>& arguments,
                                                  const std::optional<std::string>& base,
                                                  std::vector<std::string>* refused = nullptr);

// The working folder as a base for relative arguments: only a valid Unicode local absolute path.
std::optional<std::string> usable_base(const std::string& folder);

// The start paths of this first start, from its arguments (the program name first).
std::vector<windows::StartPath> start_arguments(const std::vector<std::string>& args);
// The start paths of a later start, from its arguments (the program name first) and working folder;
// `refused` as for resolve_arguments.
std::vector<windows::StartPath> second_start_arguments(const std::vector<std::string>& args, const std::string& cwd,
                                                       std::vector<std::string>* refused = nullptr);
// Whether a later start named a path: some argument after the program name is empty, does not
// begin with "-", or comes after "--". Refused paths count.
bool has_path_argument(const std::vector<std::string>& args);
// Whether the option is among the arguments after the program name, before any "--".
bool has_option(const std::vector<std::string>& args, std::string_view option);

// The callback of the single-instance facility: runs the later start as a task and returns. The
// path arguments it refuses are told to the user over the window its paths went to (or the first
// document window), since the user named them and would otherwise see nothing happen.
void on_second_start(host::App& app, const std::vector<std::string>& args, const std::string& cwd);

}  // namespace startup
