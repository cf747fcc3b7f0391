// The five managed states of the application object, registered in this order by run_app.
// Each is a placeholder until the module that owns it lands; that module then replaces the
// definition here with its own type (keeping the name) and run_app keeps registering it.
#pragma once

#include <string>

#include "src/documents/documents.h"
#include "src/settings/settings.h"
#include "src/updates/updates.h"

namespace lib {

// Settings file cache.
using SettingsState = settings::SettingsState;
// Window-document register.
using DocumentState = documents::DocumentState;
// Open folder of each window; owned by the folders module.
struct FolderState {};
// Last focused window, window counter, start paths and open-path tables; owned by the windows module.
// No window has a start path yet (start arguments are not read yet), so there is nothing to drop.
struct WindowState : documents::StartPaths {
  void forget_start_path(const std::string&) override {}
  void forget_delivered_start_path(const std::string&) override {}
};
// Update found, downloaded and armed.
using UpdateState = updates::UpdateState;

}  // namespace lib
