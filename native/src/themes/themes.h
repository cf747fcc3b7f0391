// The themes folder and its three commands: the names of the usable theme files, the text of one
// theme, and showing the folder in the file manager. A theme is a regular file "<name>.css" of at
// most 1 MiB of UTF-8 text directly inside the folder; links, folders, FIFOs and other special
// files are never read.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace themes {

inline constexpr std::size_t kMaxThemeBytes = 1048576;
inline constexpr std::string_view kLogTarget = "app_lib::themes";

// Texts the page receives.
inline constexpr char kNotThemeName[] = "Not a theme name";
inline constexpr char kNotRegularFile[] = "A theme must be a regular file";
inline constexpr char kTooLarge[] = "A theme may be at most 1 MB";
inline constexpr char kNotUtf8[] = "Theme is not valid UTF-8";
inline constexpr char kFolderNotUnicode[] = "The theme folder path is not valid Unicode";

// Receives the module's warnings. Empty: the warnings go nowhere.
using WarningSink = std::function<void(std::string_view text)>;

// 1 to 64 characters, each a letter (Alphabetic), a number (Nd, Nl, No) or one of " ()+-._"; not
// beginning or ending with a space or "."; no ".."; not a reserved device name. The text must be
// valid UTF-8.
bool is_theme_name(std::string_view name);

// The configuration folder joined with "themes". Throws host::CommandError.
std::filesystem::path theme_folder();

// The theme names of the folder's direct entries, sorted by their lower-case forms (stable).
// Throws the system error of listing the folder.
std::vector<std::string> theme_names(const std::filesystem::path& folder, const WarningSink& warn = {});

// The CSS text of the theme `name` of the folder, without a leading byte-order mark. Throws one
// of the texts above or the system error.
std::string read_theme_file(const std::filesystem::path& folder, std::string_view name);

// Command `list_themes`: creates the folder when missing, then answers its theme names.
std::vector<std::string> list_themes(const WarningSink& warn = {});
// Command `read_theme`. The folder is not created.
std::string read_theme(std::string_view name);
// Command `open_theme_folder`: creates the folder when missing and shows it with the desktop's
// default handler for folders.
void open_theme_folder();

}  // namespace themes
