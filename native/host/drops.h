// Files dropped onto a window. WebKitGTK gives its pages no file paths, so drops of
// text/uri-list from outside the program are taken natively, ahead of the web view, and their
// local paths reach the page as the event "file-drop" {paths, position {x, y}}, the point in the
// page's CSS pixels (what its hit test takes, whatever the screen's scale).
#pragma once

#include <string>
#include <vector>

#include "host/app.h"

namespace host {

// The automation seam: {uris, x, y} as a drop at the point (x, y) of the web view delivers them.
inline constexpr const char* kAutomationDropOperation = "automation:drop_files";

// Takes drops from outside the program on the window's web view.
void attach_file_drops(Window& window);

// What a drop of these URIs at (x, y), in the web view's own pixels, tells the page. URIs that
// name no local file are left out; nothing is sent without a local path.
void deliver_file_drop(Window& window, const std::vector<std::string>& uris, double x, double y);

// The drop seam for programs started for automation; refuses bad arguments.
void automation_drop_files(Window& window, const json& args, Responder& responder);

}  // namespace host
