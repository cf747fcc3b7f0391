// Document windows: their labels, building them, bringing them to the front, and the window state
// (which file or folder each window was started for, which pages listen for the paths of a later
// start and which paths wait for them, and which document window had the focus last).
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "host/app.h"
#include "src/documents/documents.h"

namespace windows {

inline constexpr std::string_view kLogTarget = "app_lib::windows";
inline constexpr const char* kOpenPathsEvent = "open-paths";

// "main", or "doc-" followed by 1 to 20 ASCII digits and nothing else.
bool is_document_label(std::string_view label);

// A file or folder that a window is to open.
struct StartPath {
  std::string path;
  bool folder = false;
  bool operator==(const StartPath&) const = default;
};
void to_json(nlohmann::json& j, const StartPath& start);

// The answer of window_start_path: the window's start path (once) and the paths waiting for it.
struct WindowStart {
  std::optional<StartPath> start;
  std::vector<StartPath> pending;
};
void to_json(nlohmann::json& j, const WindowStart& start);

// The managed state. Every operation takes one of its locks, does its work and releases it; none
// holds two at once or waits while holding one.
class WindowState : public documents::StartPaths {
 public:
  // A document window gained the focus; other labels are ignored.
  void note_focused(const std::string& label);
  // The document window that gained the focus last; it may have closed since.
  std::optional<std::string> last_focused() const;

  // The next label "doc-N" (numbers are never used twice); with a path, the path becomes the new
  // window's file start entry.
  std::string new_document_label(const std::optional<std::string>& path);

  void set_start_path(const std::string& label, const std::string& path, bool folder);
  // The window's start entry the first time its page asks; none afterwards.
  std::optional<StartPath> take_start_path(const std::string& label);
  void forget_start_path(const std::string& label) override;
  void forget_delivered_start_path(const std::string& label) override;
  // The labels and paths of the file start entries (delivered or not) of every window but `excluded`.
  std::vector<documents::WindowDocument> file_start_entries(std::optional<std::string_view> excluded) const;

  // The window's page listens for "open-paths" (or declines to); either answers the paths that
  // waited for it and drops them from the state.
  std::vector<StartPath> listen_for_open_paths(const std::string& label);
  std::vector<StartPath> decline_open_paths(const std::string& label);
  bool declines_open_paths(const std::string& label) const;
  // The window's page starts to load: it neither listens nor declines until it asks again; the
  // paths waiting for it stay.
  void note_page_load(const std::string& label);
  // The window is gone: it leaves every table, and the paths that waited for it are dropped.
  void forget_open_paths(const std::string& label);
  // Hands `paths` to the window under the open-paths lock: `send` runs when its page listens,
  // otherwise the paths wait for its next window_start_path. Answers whether they were sent.
  template <class Send>
  bool deliver_open_paths(const std::string& label, const std::vector<StartPath>& paths, Send&& send) {
    std::lock_guard guard(openMutex_);
    if (listening_.count(label)) {
      send();
      return true;
    }
    auto& waiting = pending_[label];
    waiting.insert(waiting.end(), paths.begin(), paths.end());
    return false;
  }

 private:
  struct StartEntry {
    std::string path;
    bool folder = false;
    bool delivered = false;
  };

  mutable std::mutex focusMutex_;
  std::optional<std::string> lastFocused_;
  std::atomic<std::uint64_t> nextWindow_{0};
  mutable std::mutex startMutex_;
  std::map<std::string, StartEntry> startPaths_;
  mutable std::mutex openMutex_;
  std::set<std::string> listening_;
  std::map<std::string, std::vector<StartPath>> pending_;
  std::set<std::string> declined_;
};

// ---- Window operations (any thread; the window calls hop to the main thread and are waited for) ----

// Builds the document window `label` showing index.html. Throws host::CommandError with the
// framework's text.
void create_document_window(host::App& app, const std::string& label);
// The label of a window other than `excluded` that shows the file or is about to open it.
std::optional<std::string> window_with_path(host::App& app, const std::string& path,
                                            std::optional<std::string_view> excluded);
// Un-minimises the window and gives it the focus; false when no window has the label.
bool restore_and_focus(host::App& app, const std::string& label);
// Opens one start path in a new document window unless a window already shows or is about to
// open that file. Throws host::CommandError.
void open_in_window(host::App& app, const StartPath& start);
// The labels of the open document windows, in no particular order.
std::vector<std::string> document_window_labels(host::App& app);
// True when `label` is a document label and no other open window has one.
bool is_last_document_window(host::App& app, const std::string& label);
// A window for an automation session (tests): a new empty document window; answers its label.
std::string open_automation_window(host::App& app);

// ---- Commands ------------------------------------------------------------------------------

std::string open_window(host::App& app, const std::optional<std::string>& path);
bool focus_window_with(host::App& app, const std::string& caller, const std::string& path);
void close_all_windows(host::App& app);
WindowStart window_start_path(host::App& app, const std::string& caller, std::optional<bool> listening);

// ---- Start and later starts ------------------------------------------------------------------

// The first start: `main` with the first path, a window of its own for each further one. Runs on
// the main thread; throws when `main` cannot be built.
void open_start_windows(host::App& app, const std::vector<StartPath>& paths);
// A later start: one new empty window when it named no path; otherwise the paths go to the chosen
// window (brought to the front), or each to a window of its own when no window takes them.
// Answers the label of the window brought to the front, if any. Throws host::CommandError.
std::optional<std::string> open_second_start_paths(host::App& app, const std::vector<StartPath>& paths,
                                                   bool hasPathArgument);
// The target of a later start's paths among `labels` (document windows): the last focused one
// unless its page declined, else the first in byte order whose page has not declined.
std::optional<std::string> choose_target(std::vector<std::string> labels, const std::optional<std::string>& lastFocused,
                                         const WindowState& state);

}  // namespace windows
