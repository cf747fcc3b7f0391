// Images and media on disk: reading an image or media file for display, writing pasted image
// bytes and copying a local image into one of the calling window's image folders under a free
// name, and the user images folder.
//
// The native side only checks, creates, writes and reads; the page chooses the folder and makes
// the link. Folders are compared exactly, byte for byte, and new files are created through the
// descriptor of the folder they go into, never replacing an existing file.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/app.h"

namespace documents {
class DocumentState;
}
namespace settings {
class SettingsState;
}

namespace media {

inline constexpr std::size_t kImageLimit = 52428800;   // 50 MiB
inline constexpr std::size_t kMediaLimit = 104857600;  // 100 MiB

// Texts the page receives.
inline constexpr char kOnlyLocalRead[] = "Only local absolute paths are read";
inline constexpr char kNotMedia[] = "Not an image or media file";
inline constexpr char kNotRegular[] = "Not a regular file";
inline constexpr char kNotRawBytes[] = "The image must be sent as raw bytes";
inline constexpr char kImageTooLarge[] = "An image may be at most 50 MB";
inline constexpr char kWrongContent[] = "The data is not an image of the type its name says";
inline constexpr char kOnlyLocalImages[] = "Only local images are copied";
inline constexpr char kNotLocalAbsolute[] = "Not a local absolute path";
inline constexpr char kNoDotDot[] = "The folder may not contain ..";
inline constexpr char kNoExistingParent[] = "The folder has no existing parent";
inline constexpr char kFolderRefused[] = "Images may not be copied into this folder";
inline constexpr char kBadFolderName[] = "Not a valid folder name";
inline constexpr char kNotUnicode[] = "The path is not valid Unicode";
inline constexpr char kBadFileName[] = "Not a valid file name";
inline constexpr char kSvgDeclarations[] = "The SVG image declares a document type or entities and is not shown";
inline constexpr char kNotWebAddress[] = "Only http and https images are fetched";
inline constexpr char kNotAnImage[] = "The address did not answer an image";

// Bounds of fetching one remote image: the whole request, and reaching its server.
inline constexpr std::chrono::seconds kRemoteImageTime{30};
inline constexpr std::chrono::seconds kRemoteImageConnectTime{10};
// The most remote images fetched at once; more wait for a place.
inline constexpr std::size_t kRemoteFetches = 64;

// Receives the module's warnings (log target "app_lib::media"). Empty: they go nowhere.
using WarningSink = std::function<void(std::string_view text)>;

// The extension of the path's last name, after its last "." when that is not the name's first
// character, ASCII lower-cased; none without one.
std::optional<std::string> lowercase_extension(std::string_view path);
bool has_image_extension(std::string_view path);
bool has_media_extension(std::string_view path);

// Strict %XX decoding: a "%" without two hexadecimal digits, or a result that is not UTF-8, fails.
std::optional<std::string> percent_decode(std::string_view text);

// The decoded value of a raw-byte call's header, as the page sent it (still percent-encoded).
// Throws "The <name> header is missing", "The <name> header is not text" or "The <name> header
// is not percent-encoded UTF-8".
std::string header_text(const std::map<std::string, std::string>& headers, const std::string& name);

// Whether an SVG text holds a markup declaration (a document type, entities): anything that begins
// with "<!" but a comment or a CDATA section, NUL bytes (of UTF-16 text) passed over. Such an SVG is
// refused wherever one is read, since nested entities expand without bound and hold its reader.
bool svg_declares(std::string_view svg);

// The image type the bytes show ("png", "jpg", "gif", "webp", "bmp", "ico", "avif", "svg"), or ""
// for none: images are judged by their content, whatever their name says.
std::string image_type_of(std::string_view bytes);
// The media type of an image type that `image_type_of` tells; "" for none.
std::string image_mime_type(std::string_view kind);

// Whether the bytes begin, past a byte-order mark, white space and NUL bytes, with "<".
bool looks_like_markup(std::string_view bytes);

// The one check of an image's content before anything parses it: an SVG (by the name's extension,
// by its content, or any markup) that declares a document type or entities throws kSvgDeclarations.
void check_image_content(std::string_view bytes, std::string_view name = {});

// Whether the bytes show the image type that the file name's extension says.
bool content_matches_extension(std::string_view bytes, std::string_view file_name);

// The file's bytes, at most `limit` of them. Links are not followed; only regular files are read,
// and a file that grows past the limit while it is read is refused. Throws "Not a regular file",
// "The file is larger than N MB" or the system's error text.
std::string read_limited(const std::string& path, std::size_t limit);

// The nearest existing ancestor of a folder (canonical) and the missing names below it, top-down.
struct FolderCheck {
  std::string existing;
  std::vector<std::string> missing;
  // The existing ancestor joined with the missing names.
  std::string path() const;
};
FolderCheck check_image_folder(const std::string& folder);

// The user images folder: "user-images" in the program's data folder.
std::string user_images_folder(const std::string& identifier);

// What the image folders of a window are made of.
struct ImageFolderSources {
  std::optional<std::string> document;      // the window's registered document
  std::optional<std::string> userImages;    // the user images folder; none when it cannot be told
  std::optional<std::string> customFolder;  // the setting imageCustomFolder, when it is a text
};

// The folders a window may place images in, in order: the document's folder, the user images
// folder, the custom folder. Entries that are not usable are left out (with a warning).
std::vector<std::string> image_folders(const ImageFolderSources& sources, const WarningSink& warn = {});

// Writes `bytes` as a new image file named `file_name` (or the first free "<stem>-<n>.<ext>")
// in `target_dir`, creating missing folders, when that folder lies in one of `folders`.
// Answers the written file's path in the caller's form: `target_dir` without trailing "/", "/",
// and the final name.
std::string place_image(const std::vector<std::string>& folders, const std::string& target_dir,
                        const std::string& file_name, std::string_view bytes, const WarningSink& warn = {});

// The image folders of the calling window, from its registered document, the user images folder
// and the setting imageCustomFolder; computed afresh on every call.
std::vector<std::string> image_folders_of_window(documents::DocumentState& documents, settings::SettingsState& settings,
                                                 const std::string& caller, const std::string& identifier,
                                                 const WarningSink& warn = {});

// Command bodies. The image folders are asked for only once the request has passed its checks.
using FolderSource = std::function<std::vector<std::string>()>;
// Its bytes pass `check_image_content`.
std::string read_media(const std::string& path);
std::string write_image(const std::optional<std::string>& body, const std::map<std::string, std::string>& headers,
                        const FolderSource& folders);
std::string copy_image(const std::string& source, const std::string& target_dir, const std::string& file_name,
                       const FolderSource& folders);
std::string user_images_dir(const std::string& identifier);

// Remote images reach the pages through the program: a page's engine would parse whatever a
// server sends, and an SVG with nested entities holds its window for minutes. The program fetches
// the image (http and https only, redirects included; at most kImageLimit bytes and
// kRemoteImageTime), and answers it only when its content is an image that passes
// `check_image_content`, typed by that content. Throws CommandError.
struct RemoteImage {
  std::string bytes;
  std::string type;
};
RemoteImage fetch_remote_image(const std::string& url);

// The scheme route "/__remote-image?url=<percent-encoded address>": the image with its type, or
// status 422 with the reason. `serve_remote_image` fetches each image on a thread of its own, up to
// kRemoteFetches at once, so that a slow server delays only its own images.
inline constexpr char kRemoteImagePath[] = "/__remote-image";
host::SchemeAnswer remote_image_answer(const std::string& query);
void serve_remote_image(const std::string& query, std::function<void(host::SchemeAnswer)> answer);

}  // namespace media
