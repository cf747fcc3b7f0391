// The register of which document each window shows, and the path keys by which two paths are
// found to name one file.
#pragma once

#include <chrono>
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

using Clock = std::chrono::steady_clock;

// A page given back its document that lives this long after it was shown ran well: a later loss
// of the window's page is a first one again. A page lost sooner counts as lost again.
inline constexpr std::chrono::seconds kRanWell{10};

// The unsaved text a lost page had kept and the document it belongs to (none: untitled).
struct KeptText {
  std::optional<std::string> document;
  std::string text;
  bool operator==(const KeptText&) const = default;
};

// What a window gets back after its page was lost. The first loss opens the window's document
// again with its kept text. A second loss before the reloaded page ran well (kRanWell) does not open the
// document again (it may be what ends the page): the window starts untitled, with the kept text,
// if any, as its unsaved change. After a third the kept text is dropped too.
struct LostPage {
  int losses = 0;                        // pages lost in a row, this one included
  std::optional<std::string> document;   // the document the window showed
  bool reopen = false;                   // the reloaded page opens `document` again
  bool text = false;                     // a kept text goes back into the reloaded page
  // Changes made after the text that is given back (or, without one, after the document was last
  // clean), for this long before the loss: they are not given back.
  std::optional<std::chrono::milliseconds> unkept;
  bool operator==(const LostPage&) const = default;
};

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

  // The window's latest unsaved text as its page last sent it, with the document it belongs to
  // (none: untitled); no text: the page has nothing unsaved. Kept in memory only, so that a page
  // that is lost can be given it back. Ignored while a lost page's text waits for the page loaded after it
  // (it can only come from the lost page). A text over the size the editor opens is refused with
  // an error, and the text kept before it counts as older than the document's changes.
  void keep_unsaved_text(const std::string& label, std::optional<std::string> document,
                         std::optional<std::string> text, Clock::time_point now = Clock::now());
  // Refuses a text over that size (one that was not even read) the same way: always throws.
  [[noreturn]] void refuse_unsaved_text(const std::string& label, Clock::time_point now = Clock::now());
  // The document of the window changed after the text kept last: the time of the first such change
  // is kept, so that a lost page's notice can tell how much was not kept.
  void note_unsaved_change(const std::string& label, Clock::time_point now = Clock::now());
  // The window's page was lost: what its reloaded page is to get back (see LostPage).
  LostPage page_lost(const std::string& label, Clock::time_point now = Clock::now());
  // The text a lost page had kept, for the page loaded after it (once); none otherwise. The host
  // keeps its copy until the new page sends its own, so that a quick second loss does not lose it.
  // The page takes it once its document is shown: a page that lives kRanWell after that ran well.
  std::optional<KeptText> take_unsaved_text(const std::string& label, Clock::time_point now = Clock::now());

 private:
  struct Unsaved {
    std::optional<std::string> document;
    std::optional<std::string> text;
    std::optional<Clock::time_point> changedSince;  // a change the text does not hold, since then
    int losses = 0;        // pages lost in a row, none of which ran well
    bool waiting = false;  // the page was lost and the reloaded page has not taken the text yet
    std::optional<Clock::time_point> takenAt;  // when the reloaded page took it
  };

  mutable std::mutex mutex_;
  std::unordered_map<std::string, std::string> window_documents_;
  std::unordered_map<std::string, Unsaved> unsaved_;
};

// The notice a window shows after its page was lost and loaded again.
std::string lost_page_notice(const LostPage& lost);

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
