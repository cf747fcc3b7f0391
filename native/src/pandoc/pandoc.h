// Exports with the external program Pandoc: finding and checking the program, and the two-run
// conversion (Markdown to Pandoc's JSON tree, the tree rewritten, the tree to the target format)
// whose result reaches the target by the atomic write.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace pandoc {

// The program's file name.
inline constexpr char kProgramName[] = "pandoc";
// Time limits and caps.
inline constexpr std::chrono::seconds kVersionLimit{10};
inline constexpr std::size_t kVersionCap = 4000;
inline constexpr std::chrono::seconds kRunLimit{60};
inline constexpr std::size_t kTreeCap = 1073741824;  // a tree of this size or more is refused
inline constexpr int kTreeNestingLimit = 127;        // nested arrays and objects

// Texts the page receives.
inline constexpr char kPathNotLocal[] = "The Pandoc path must be a local absolute path";
inline constexpr char kPathNotProgram[] = "The Pandoc path must name the program pandoc";
inline constexpr char kNotFound[] = "Pandoc was not found";
inline constexpr char kTooLarge[] = "The document is too large for Pandoc";
inline constexpr char kTooDeep[] =
    "The document is nested too deeply for the Pandoc export (more than about 100 levels of lists or quotes)";
inline constexpr char kExportNotLocal[] = "The export path is not a local absolute path";
inline constexpr char kExportNoName[] = "The export path has no file name";
inline constexpr char kExportNoFolder[] = "The folder of the export does not exist";

enum class Format { Docx, Odt, Epub, Latex };

// "docx", "odt", "epub" or "latex", exactly; none for anything else.
std::optional<Format> format_named(std::string_view name);
// Pandoc's output format name (--to=) and the export file's extension.
std::string_view output_format(Format format);
std::string_view extension(Format format);

// ---- Finding Pandoc --------------------------------------------------------------------------

// The folders searched when no path is configured: those of PATH (split at ":", empty and relative
// entries dropped), then $HOME/.local/bin, /usr/local/bin and /usr/bin.
std::vector<std::string> search_folders();

// The canonical path of the program the text names. Throws kPathNotLocal, kPathNotProgram,
// "Pandoc was not found at " + text, the local-path texts of the path policy, or
// text + " is not the Pandoc program" (not an executable regular file named pandoc).
std::string check_pandoc_program(const std::string& text);

// The configured path when it is set (not blank): that program checked, nothing searched.
// Otherwise the first folder of `folders` holding a usable program named pandoc; none when no
// folder does. Throws what check_pandoc_program throws for a configured path.
std::optional<std::string> locate_pandoc(const std::optional<std::string>& configured,
                                         const std::vector<std::string>& folders = search_folders());

// The version text the program prints after "pandoc " on the first line of its --version output,
// when it is 2.15 or newer. Throws the run's errors, program + " is not the Pandoc program", or
// "Pandoc <v> is too old for this export: version 2.15 or newer is needed".
std::string pandoc_version(const std::string& program);

// ---- Converting ------------------------------------------------------------------------------

struct Job {
  std::string program;
  std::string workdir;     // the private work folder
  std::string outputPath;  // where the second run writes
  std::string emptyDir;    // an empty private folder: the second run's working and resource folder
  std::optional<std::string> documentFolder;
  Format format = Format::Docx;
  std::chrono::nanoseconds limit = kRunLimit;
  std::size_t treeCap = kTreeCap;
};

// Removes the metadata members "cover-image", "css" and "stylesheet" of the tree's "meta".
void strip_metadata(nlohmann::json& tree);

// Reads the first run's output as a tree nested at most kTreeNestingLimit deep. Throws kTooDeep or
// "Pandoc's document tree could not be read: " + the reader's description.
nlohmann::json read_tree(std::string_view text);

// The two runs. Throws the texts of the runs, kTooLarge and those of read_tree.
void pandoc_convert(const Job& job, std::string_view markdown);

// The export's target, as passed, when it is a local absolute path to a file named with the
// format's extension (ASCII case ignored) in an existing folder. Throws the kExport… texts or
// "The export file name must end with .<ext>".
std::string check_export_path(const std::string& path, Format format);

// The canonical folder of a registered document path; none on any failure.
std::optional<std::string> document_folder(const std::optional<std::string>& document);

// ---- The commands' work, run on the blocking pool --------------------------------------------

// find_pandoc: {"path", "version"} or null.
nlohmann::json find_pandoc_worker(const std::optional<std::string>& configured);

// pandoc_export: the whole export, from locating Pandoc to the atomic write of the target.
void pandoc_export_worker(const std::optional<std::string>& configured, const std::string& work_folder,
                          const std::optional<std::string>& document_folder, Format format,
                          const std::string& target, std::string_view markdown);

}  // namespace pandoc
