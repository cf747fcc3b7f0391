#include "src/documents/documents.h"

#include <cstdlib>
#include <memory>

#include "src/fs_guard/fs_guard.h"

namespace documents {

bool same_file(const PathKeys& a, const PathKeys& b) {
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
  std::unique_ptr<char, decltype(&std::free)> canonical(::realpath(local.c_str(), nullptr), &std::free);
  if (canonical) keys.canonical = path_key(canonical.get());
  return keys;
}

std::optional<WindowDocument> find_same_path(const std::vector<WindowDocument>& entries, const PathKeys& target) {
  for (const WindowDocument& entry : entries) {
    if (same_file(path_keys(entry.path), target)) return entry;
  }
  return std::nullopt;
}

void DocumentState::set_document(const std::string& label, std::optional<std::string> path) {
  std::lock_guard lock(mutex_);
  if (path) {
    window_documents_.insert_or_assign(label, std::move(*path));
  } else {
    window_documents_.erase(label);
  }
}

void DocumentState::forget_document(const std::string& label) noexcept {
  try {
    std::lock_guard lock(mutex_);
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

void DocumentState::keep_unsaved_text(const std::string& label, std::optional<std::string> text) {
  std::lock_guard lock(mutex_);
  Unsaved& unsaved = unsaved_[label];
  unsaved.text = std::move(text);
  unsaved.waiting = false;
}

bool DocumentState::page_lost(const std::string& label) {
  std::lock_guard lock(mutex_);
  Unsaved& unsaved = unsaved_[label];
  if (unsaved.waiting) {
    unsaved_.erase(label);
    window_documents_.erase(label);
    return false;
  }
  unsaved.waiting = true;
  return true;
}

std::optional<std::string> DocumentState::take_unsaved_text(const std::string& label) {
  std::lock_guard lock(mutex_);
  auto found = unsaved_.find(label);
  if (found == unsaved_.end() || !found->second.waiting) return std::nullopt;
  std::optional<std::string> text = std::move(found->second.text);
  unsaved_.erase(found);
  return text;
}

std::optional<std::string> DocumentState::window_showing(std::string_view path,
                                                         std::optional<std::string_view> leave_out) const {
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
  const bool registered = document.has_value();
  documents.set_document(caller, std::move(document));
  if (registered) {
    windows.forget_start_path(caller);
  } else {
    windows.forget_delivered_start_path(caller);
  }
}

}  // namespace documents
