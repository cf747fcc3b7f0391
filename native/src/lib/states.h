// The five managed states of the application object, registered in this order by run_app.
// Each is a placeholder until the module that owns it lands; that module then replaces the
// definition here with its own type (keeping the name) and run_app keeps registering it.
#pragma once

namespace lib {

// Settings file cache; owned by the settings module.
struct SettingsState {};
// Window-document register; owned by the documents module.
struct DocumentState {};
// Open folder of each window; owned by the folders module.
struct FolderState {};
// Last focused window, window counter, start paths and open-path tables; owned by the windows module.
struct WindowState {};
// Update found, downloaded and armed; owned by the updates module.
struct UpdateState {};

}  // namespace lib
