/*
 * Turns command line words into start paths for two callers that share one rule. The first start
 * uses its own working folder, while a later start hands over its arguments and folder and is
 * handled in a spawned task. Both drop the program name, check the folder as a base and send the
 * words through resolve_arguments, which sorts out options and passes the rest to
 * resolve_start_argument. There the text is cleaned before the disk is asked. A refusal travels as
 * a value, so one bad word does not stop the others; it is logged and, for a later start, shown to
 * the user.
 */
#include "src/startup/startup.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <memory>

#include "host/command_error.h"
#include "host/log.h"
#include "host/runtime.h"
#include "src/fs_guard/fs_guard.h"

namespace startup {
namespace {

void note(const std::string& text) { host::log_info(kLogTarget, text); }

// The path cleaned by its text alone: "." names dropped, ".." removes the name before it (and is
// dropped at the root).
std::string normalise(std::string_view absolute) {
  // Works as a stack: for "/a/./b/../c" it holds a, then a b, then a again, then a c, which gives
  // "/a/c".
  std::vector<std::string> kept;
  for (auto& name : fs_guard::components(absolute)) {
    if (name == "/" || name == ".") continue;
    if (name == "..") {
      if (!kept.empty()) kept.pop_back();
      continue;
    }
    kept.push_back(std::move(name));
  }
  std::string path;
  for (const auto& name : kept) path += "/" + name;
  return path.empty() ? "/" : path;
}

}  // namespace

Resolved resolve_start_argument(std::string_view argument, const std::optional<std::string>& base) {
  // An empty argument would otherwise join to the base and open the working folder itself. A NUL
  // would end the text early at c_str(), so that realpath looked up a different, shorter name.
  if (argument.empty() || argument.find('\0') != std::string_view::npos) return std::string("not a path");
  std::string joined;
  if (argument.front() == '/') {
    joined = std::string(argument);
  } else if (!base) {
    return std::string("relative, and the working folder is not local");
  } else {
    joined = *base + "/" + std::string(argument);
  }
  // Since ".." is taken out before links are followed, "link/../a.md" means the a.md beside the
  // link, not one beside the link's target.
  const std::string path = normalise(joined);
  if (!fs_guard::is_valid_utf8(path)) return std::string("not valid Unicode");
  if (!fs_guard::is_local_absolute(path)) return std::string("not a local absolute path");
  // Only names are resolved and statuses read: nothing is opened, so a FIFO or a device never blocks.
  std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr), &std::free);
  // realpath fails on a missing name and on a dangling link alike. errno is read at once, before
  // another call can change it.
  if (!resolved) return fs_guard::system_error_text(errno);
  std::string local;
  try {
    local = fs_guard::to_local_path(resolved.get());
  } catch (const host::CommandError& error) {
    return std::string(error.what());
  }
  struct stat status {};
  // The entry can vanish between realpath and this call, so a failure is possible here too and
  // becomes a reason like the others.
  if (::stat(local.c_str(), &status) != 0) return fs_guard::system_error_text(errno);
  if (!S_ISREG(status.st_mode) && !S_ISDIR(status.st_mode)) return std::string("neither a file nor a folder");
  return windows::StartPath{local, S_ISDIR(status.st_mode)};
}

std::vector<windows::StartPath> resolve_arguments(const std::vector<std::string>& arguments,
                                                  const std::optional<std::string>& base,
                                                  std::vector<std::string>* refused) {
  std::vector<windows::StartPath> paths;
  auto refuse = [&](const std::string& argument, const std::string& reason) {
    if (refused) refused->push_back("Could not open " + fs_guard::utf8_lossy(argument) + ": " + reason);
  };
  // Turned off by the first "--" and never on again. A second "--" therefore misses the first
  // branch and is resolved as a file name.
  bool options = true;
  for (const auto& argument : arguments) {
    if (options && argument == kEndOfOptions) {
      options = false;
    } else if (!fs_guard::is_valid_utf8(argument)) {
      note("start argument ignored: not valid Unicode");
      refuse(argument, "not valid Unicode");
    } else if (options && !argument.empty() && argument.front() == '-') {
      note("start option ignored: " + argument);
      // The automation option is known to the program, so it gets the log note but no refusal
      // line.
      if (argument != kAutomationOption) refuse(argument, std::string(kUnknownOption));
    } else if (paths.size() >= kMaxStartPaths) {
      note("start argument ignored: more than " + std::to_string(kMaxStartPaths) + " paths");
      refuse(argument, "more than " + std::to_string(kMaxStartPaths) + " files and folders were named at once");
    } else {
      Resolved resolved = resolve_start_argument(argument, base);
      if (auto* reason = std::get_if<std::string>(&resolved)) {
        note("start argument ignored (" + *reason + "): " + argument);
        refuse(argument, *reason);
      } else {
        paths.push_back(std::get<windows::StartPath>(std::move(resolved)));
      }
    }
  }
  return paths;
}

std::optional<std::string> usable_base(const std::string& folder) {
  // Having no base is not an error: absolute arguments still resolve, and relative ones are
  // refused one by one.
  if (!fs_guard::is_valid_utf8(folder) || !fs_guard::is_local_absolute(folder)) return std::nullopt;
  return folder;
}

namespace {
std::vector<std::string> after_program_name(const std::vector<std::string>& args) {
  // The list may be empty, and begin() + 1 would then step past its end.
  if (args.empty()) return {};
  return {args.begin() + 1, args.end()};
}
}  // namespace

std::vector<windows::StartPath> start_arguments(const std::vector<std::string>& args) {
  std::unique_ptr<char, decltype(&std::free)> cwd(::getcwd(nullptr, 0), &std::free);
  // Without a working folder no argument is taken, not even an absolute one.
  if (!cwd) {
    host::log_warn(kLogTarget, "no working folder, start arguments ignored: " + fs_guard::system_error_text(errno));
    return {};
  }
  // No list is passed for the refusals, so those of a first start reach the log alone.
  return resolve_arguments(after_program_name(args), usable_base(cwd.get()));
}

std::vector<windows::StartPath> second_start_arguments(const std::vector<std::string>& args, const std::string& cwd,
                                                       std::vector<std::string>* refused) {
  return resolve_arguments(after_program_name(args), usable_base(cwd), refused);
}

bool has_path_argument(const std::vector<std::string>& args) {
  for (std::size_t i = 1; i < args.size(); ++i) {
    // For "prog --" with i = 1, i + 1 is 2, the size, so no path was named; one more word after it
    // makes this true.
    if (args[i] == kEndOfOptions) return i + 1 < args.size();
    if (args[i].empty() || args[i].front() != '-') return true;
  }
  return false;
}

bool has_option(const std::vector<std::string>& args, std::string_view option) {
  for (std::size_t i = 1; i < args.size() && args[i] != kEndOfOptions; ++i) {
    if (args[i] == option) return true;
  }
  return false;
}

namespace {
// Shows the refusals over the window the start's paths went to, else over the first document window.
void tell_refused(host::App& app, const std::vector<std::string>& refused, std::optional<std::string> label) {
  if (refused.empty()) return;
  std::string message;
  for (const auto& line : refused) message += (message.empty() ? "" : "\n") + line;
  // Windows are looked up and used on the main thread, while this function runs in a task. The
  // lambda borrows message and label by reference, so it relies on call_on_main returning only
  // after it has run.
  host::call_on_main([&] {
    if (!label) {
      std::vector<std::string> labels = windows::document_window_labels(app);
      // Sorting makes the choice independent of the order in which the labels come. The order is
      // that of text, so a label ending in "10" precedes the same one ending in "2".
      std::sort(labels.begin(), labels.end());
      if (!labels.empty()) label = labels.front();
    }
    // The label may name a window that has closed by now; then nothing is shown and the log notes
    // remain.
    if (host::Window* window = label ? app.window(*label) : nullptr) host::tell_user(*window, message);
  });
}
}  // namespace

void on_second_start(host::App& app, const std::vector<std::string>& args, const std::string& cwd) {
  // args and cwd are copied because the task may run after the caller's own have gone. app is held
  // by reference and must outlive the task.
  app.runtime().spawn([&app, args, cwd] {
    // Kept apart from the paths, since an empty path list alone can't tell "nothing was named"
    // from "everything named was refused".
    const bool named = has_path_argument(args);
    std::vector<std::string> refused;
    std::optional<std::string> shown;
    try {
      // refused is filled while the arguments of this call are worked out, before any opening
      // starts. If the opening throws, the refusals are still there, shown stays empty, and
      // tell_refused falls back to the first document window.
      shown = windows::open_second_start_paths(app, second_start_arguments(args, cwd, &refused), named);
    } catch (const std::exception& error) {
      host::log_warn(kLogTarget, std::string("could not open the files of a second start: ") + error.what());
    }
    tell_refused(app, refused, shown);
  });
}

}  // namespace startup
