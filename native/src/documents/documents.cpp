/*
 * Keeps, under one mutex, the document shown under each window label and the last unsaved text its
 * page sent, and settles what a reloaded page gets back. set_document, keep_unsaved_text and
 * note_unsaved_change fill a label's record; page_lost freezes it by setting `waiting`;
 * take_unsaved_text hands the text over and lets new texts in again. lost_page_notice puts the
 * LostPage answer into words. Lookups by path copy the entries under the lock, then compare keys
 * that realpath helped to build once it is released.
 */
#include "src/documents/documents.h"

#include <algorithm>
#include <cstdlib>
#include <memory>

#include "src/files/files.h"
#include "src/fs_guard/fs_guard.h"

namespace documents {

bool same_file(const PathKeys& a, const PathKeys& b) {
  // A link and its target match here though their texts differ. When one side does not resolve,
  // such as a deleted file, only the text is left to compare.
  if (a.canonical && b.canonical) return *a.canonical == *b.canonical;
  return a.given == b.given;
}

std::string path_key(std::string_view path) {
  return fs_guard::join_components(fs_guard::components(fs_guard::utf8_lossy(path)));
}

PathKeys path_keys(std::string_view path) {
  PathKeys keys{path_key(path), std::nullopt};
  std::string local;
  try {
    local = fs_guard::to_local_path(std::string(path));
  } catch (const host::CommandError&) {
    return keys;
  }
  // Given a null buffer, realpath allocates the result itself, so it must be released with free.
  // It gives null when a part of the path does not exist, and the given key then stands alone.
  std::unique_ptr<char, decltype(&std::free)> canonical(::realpath(local.c_str(), nullptr), &std::free);
  if (canonical) keys.canonical = path_key(canonical.get());
  return keys;
}

std::optional<WindowDocument> find_same_path(const std::vector<WindowDocument>& entries, const PathKeys& target) {
  for (const WindowDocument& entry : entries) {
    // The entry is resolved afresh on each search, so a link that was changed after its
    // registration counts as it is now.
    if (same_file(path_keys(entry.path), target)) return entry;
  }
  return std::nullopt;
}

void DocumentState::set_document(const std::string& label, std::optional<std::string> path) {
  std::lock_guard lock(mutex_);
  // A text kept for another document is dropped at once: it must never come back into this one.
  // While a lost page's text waits, the page loaded after it registers what it opens on its way.
  Unsaved& unsaved = unsaved_[label];
  // Compared before `path` is moved from below. Registering the same path again keeps the text;
  // `losses` and `takenAt` stay in either case, so a run of losses is still recognised.
  if (!unsaved.waiting && unsaved.document != path) {
    unsaved.text.reset();
    unsaved.changedSince.reset();
    unsaved.document = path;
  }
  if (path) {
    window_documents_.insert_or_assign(label, std::move(*path));
  } else {
    window_documents_.erase(label);
  }
}

void DocumentState::forget_document(const std::string& label) noexcept {
  try {
    std::lock_guard lock(mutex_);
    // Both maps are cleared, so a later window with the same label starts with no text and no
    // counted losses.
    window_documents_.erase(label);
    unsaved_.erase(label);
  } catch (...) {
    // Bookkeeping after a window is gone: a failure here is passed over.
  }
}

std::optional<std::string> DocumentState::document_of(const std::string& label) const {
  std::lock_guard lock(mutex_);
  auto found = window_documents_.find(label);
  if (found == window_documents_.end()) return std::nullopt;
  return found->second;
}

std::vector<WindowDocument> DocumentState::entries() const {
  std::lock_guard lock(mutex_);
  std::vector<WindowDocument> copy;
  copy.reserve(window_documents_.size());
  for (const auto& [label, path] : window_documents_) copy.push_back({label, path});
  return copy;
}

void DocumentState::refuse_unsaved_text(const std::string& label, Clock::time_point now) {
  note_unsaved_change(label, now);
  throw host::CommandError("The unsaved text is larger than " + std::to_string(files::kMaxTextFileBytes >> 20) +
                           " MB, the most a window keeps of it; save the document to keep it");
}

void DocumentState::keep_unsaved_text(const std::string& label, std::optional<std::string> document,
                                      std::optional<std::string> text, Clock::time_point now) {
  // Checked before locking, because the refusal locks mutex_ too and std::mutex is not recursive.
  // A text of exactly the limit passes.
  if (text && text->size() > files::kMaxTextFileBytes) refuse_unsaved_text(label, now);
  std::lock_guard lock(mutex_);
  Unsaved& unsaved = unsaved_[label];
  if (unsaved.waiting) return;
  unsaved.document = std::move(document);
  unsaved.text = std::move(text);
  // Whether the page sends a text or says that nothing is unsaved, its report covers the changes
  // noted before it, so their age starts over.
  unsaved.changedSince.reset();
}

void DocumentState::note_unsaved_change(const std::string& label, Clock::time_point now) {
  std::lock_guard lock(mutex_);
  Unsaved& unsaved = unsaved_[label];
  // Only the first change after the last text sets the time: changes at 100 and 200 ms and a loss
  // at 500 give 400 ms unkept.
  if (!unsaved.waiting && !unsaved.changedSince) unsaved.changedSince = now;
}

LostPage DocumentState::page_lost(const std::string& label, Clock::time_point now) {
  std::lock_guard lock(mutex_);
  Unsaved& unsaved = unsaved_[label];
  LostPage lost;
  // While `waiting` is set, takenAt can only stem from an earlier reload, so it says nothing about
  // the page just lost. Taken at 0 ms, a loss at 10,000 starts a new count and one at 9,999 adds
  // to the old.
  const bool ranWell = !unsaved.waiting && unsaved.takenAt && now - *unsaved.takenAt >= kRanWell;
  if (unsaved.losses == 0 || ranWell) {
    unsaved.losses = 0;
    auto shown = window_documents_.find(label);
    if (shown != window_documents_.end()) lost.document = shown->second;
    // A text kept for another document than the one shown is no change of it.
    if (unsaved.document != lost.document) {
      unsaved.text.reset();
      unsaved.changedSince.reset();
      unsaved.document = lost.document;
    }
  } else {
    // The page before was lost too and its successor did not run well: what it registered on its
    // way is no measure; the document it was given back (or opened since) is.
    lost.document = unsaved.document;
  }
  unsaved.waiting = true;
  lost.losses = ++unsaved.losses;
  lost.reopen = lost.document && lost.losses == 1;
  if (lost.losses > 2) unsaved.text.reset();
  lost.text = unsaved.text.has_value();
  if (unsaved.changedSince) {
    lost.unkept = std::chrono::duration_cast<std::chrono::milliseconds>(now - *unsaved.changedSince);
  }
  if (!lost.reopen) {
    // The window starts untitled: a text given back is a change of that untitled document.
    window_documents_.erase(label);
    // lost.document was filled above, so the notice can still name the file, while a third loss
    // straight after this one finds no document.
    unsaved.document.reset();
  }
  return lost;
}

std::optional<KeptText> DocumentState::take_unsaved_text(const std::string& label, Clock::time_point now) {
  std::lock_guard lock(mutex_);
  auto found = unsaved_.find(label);
  if (found == unsaved_.end() || !found->second.waiting) return std::nullopt;
  // Cleared even when there is no text: from here on keep_unsaved_text accepts what the new page
  // sends, and the kRanWell time runs.
  found->second.waiting = false;
  found->second.takenAt = now;
  if (!found->second.text) return std::nullopt;
  return KeptText{found->second.document, *found->second.text};
}

namespace {

// "0.4 seconds", "12 seconds", "3 minutes": how long, as a person says it.
std::string how_long(std::chrono::milliseconds time) {
  // At least 1 ms, so the shortest time reads 0.1 seconds and not 0.0. All three forms round up:
  // 340 ms gives 0.4 seconds, 12,300 gives 13 seconds and 120,000 gives 2 minutes, so minutes are
  // never singular.
  const long long ms = std::max<long long>(time.count(), 1);
  if (ms < 10'000) {
    const long long tenths = (ms + 99) / 100;
    return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10) + " seconds";
  }
  if (ms < 120'000) return std::to_string((ms + 999) / 1000) + " seconds";
  return std::to_string((ms + 59'999) / 60'000) + " minutes";
}

}  // namespace

std::string lost_page_notice(const LostPage& lost) {
  const std::string unkept = lost.unkept ? " made in its last " + how_long(*lost.unkept) : "";
  if (lost.losses > 1) {
    std::string notice = "The page of this window stopped again soon after it was loaded again";
    if (lost.document) notice += ", so " + *lost.document + " was not opened again: open it when you want to go on";
    notice += ". The saved file is unchanged.";
    if (lost.text) {
      notice += " The changes it had not saved are shown as an untitled document";
      notice += lost.unkept ? ", except those" + unkept + "." : ".";
    } else if (lost.losses > 2) {
      notice += " The window shows an empty document.";
    }
    return notice;
  }
  std::string notice = "The page of this window stopped unexpectedly and was loaded again. ";
  notice += lost.document ? "Its document was opened again" : "Its untitled document was shown again";
  if (lost.text) {
    notice += " with the changes it had not saved";
    if (lost.unkept) notice += ", except those" + unkept;
  } else if (lost.unkept) {
    notice += " without the changes" + unkept;
  }
  return notice + (lost.document ? "; the saved file is unchanged." : ".");
}

std::optional<std::string> DocumentState::window_showing(std::string_view path,
                                                         std::optional<std::string_view> leave_out) const {
  // The answer holds for the moment of this copy: a window may register another document before
  // the caller acts on it.
  std::vector<WindowDocument> others;
  {
    std::lock_guard lock(mutex_);
    for (const auto& [label, document] : window_documents_) {
      if (!leave_out || label != *leave_out) others.push_back({label, document});
    }
  }
  // Resolving paths reads the disk: only on the copies, with the lock released.
  std::optional<WindowDocument> match = find_same_path(others, path_keys(path));
  if (!match) return std::nullopt;
  return match->label;
}

void set_window_document(DocumentState& documents, StartPaths& windows, const std::string& caller,
                         const std::optional<std::string>& path) {
  std::optional<std::string> document = fs_guard::absolute_document_path(path);
  // Read before the move, so the branch below does not rest on a moved-from value.
  const bool registered = document.has_value();
  documents.set_document(caller, std::move(document));
  if (registered) {
    windows.forget_start_path(caller);
  } else {
    windows.forget_delivered_start_path(caller);
  }
}

}  // namespace documents
