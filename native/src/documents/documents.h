// The register of which document each window shows, and the path keys by which two paths are
// found to name one file.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace documents {

// The keys of one path text. `given` is the path as passed, rebuilt from its components (repeated
// separators, "." names and a trailing separator dropped; ".." kept) with ill-formed UTF-8 replaced;
// `canonical` is the same for the path's canonical form, none when the path cannot be resolved.
// Keys are compared exactly: paths that differ in letter case name different files.
struct PathKeys {
  std::string given;
  std::optional<std::string> canonical;
};

// Two paths name the same file when both have canonical keys and those are equal; otherwise when
// their given keys are equal.
bool same_file(const PathKeys& a, const PathKeys& b);

std::string path_key(std::string_view path);

// Reads the file system (to resolve the path); never call it while holding a lock.
PathKeys path_keys(std::string_view path);

struct WindowDocument {
  std::string label;
  std::string path;
  bool operator==(const WindowDocument&) const = default;
};

// The first entry, in the order given, whose path names the same file as `target`.
std::optional<WindowDocument> find_same_path(const std::vector<WindowDocument>& entries, const PathKeys& target);

// The managed state: one entry per window label, the path of the document the window shows. A
// window that shows an untitled document has no entry. The map is guarded by one lock, held only
// to copy, insert or remove entries, never while the file system is asked.
class DocumentState {
 public:
  // Inserts or replaces the window's entry; with no path, removes it.
  void set_document(const std::string& label, std::optional<std::string> path);
  // Drops the window's entry (the window was destroyed).
  void forget_document(const std::string& label) noexcept;
  // A copy of the window's document path.
  std::optional<std::string> document_of(const std::string& label) const;
  // The label of a window, other than `leave_out`, whose document is the same file as `path`.
  // When several are, which one is answered is not defined.
  std::optional<std::string> window_showing(std::string_view path,
                                            std::optional<std::string_view> leave_out = std::nullopt) const;
  // A copy of every entry, in no particular order.
  std::vector<WindowDocument> entries() const;

  // The window's latest unsaved text as its page last sent it (none: the page has no unsaved
  // changes). Kept in memory only, so that a page that is lost can be given it back.
  void keep_unsaved_text(const std::string& label, std::optional<std::string> text);
  // The window's page was lost. True when its reloaded page is to get its document and text back;
  // false when the page before it was lost too before it took them back (that document or text may
  // be what ends the page): then both are dropped and the window starts empty.
  bool page_lost(const std::string& label);
  // The text a lost page had kept, once, for the page loaded after it; none otherwise.
  std::optional<std::string> take_unsaved_text(const std::string& label);

 private:
  struct Unsaved {
    std::optional<std::string> text;
    bool waiting = false;  // the page was lost and the reloaded page has not taken the text yet
  };

  mutable std::mutex mutex_;
  std::unordered_map<std::string, std::string> window_documents_;
  std::unordered_map<std::string, Unsaved> unsaved_;
};

// What registering a document needs of the window state: dropping the window's start path. The
// window state implements it (or an adapter over it does).
class StartPaths {
 public:
  virtual ~StartPaths() = default;
  // Drops the window's start path, whatever its state.
  virtual void forget_start_path(const std::string& label) = 0;
  // Drops it only once the page has received it.
  virtual void forget_delivered_start_path(const std::string& label) = 0;
};

// The body of the command `set_window_document`: registers `path` (or no document) as the document
// of the calling window. A path that is not absolute throws "A document path must be absolute" and
// changes nothing. A path drops the window's start path; no document drops it only when the page
// has received it.
void set_window_document(DocumentState& documents, StartPaths& windows, const std::string& caller,
                         const std::optional<std::string>& path);

}  // namespace documents
