// PDF export and printing: the page built by the front end is written to a private work folder,
// loaded in a hidden export window whose page can run no script and reach nothing else, and printed
// there to a PDF file (which then reaches its target through the atomic write) or to the printer
// the user picks in the print dialog.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "host/app.h"

namespace exports {

using json = nlohmann::json;

// The page of a PDF export, all in millimetres.
struct PdfPage {
  double widthMm = 0, heightMm = 0;
  double marginTopMm = 0, marginRightMm = 0, marginBottomMm = 0, marginLeftMm = 0;
};

// Texts the page receives.
inline constexpr const char* kPathNotLocal = "The PDF path is not a local absolute path";
inline constexpr const char* kPathNoName = "The PDF path has no file name";
inline constexpr const char* kNotPdfName = "The PDF file name must end with .pdf";
inline constexpr const char* kNoFolder = "The folder of the PDF does not exist";
inline constexpr const char* kPaperOutOfRange = "The PDF paper size is out of range";
inline constexpr const char* kMarginOutOfRange = "A PDF margin is out of range";
inline constexpr const char* kNoRoom = "The PDF margins leave no room for the text";
inline constexpr const char* kNoFileUrl = "The export page has no file URL";
inline constexpr const char* kTimedOut = "The export window did not answer in time";
inline constexpr const char* kClosedEarly = "The export window closed before the export was done";
inline constexpr const char* kWindowGone = "The export window is gone";
inline constexpr const char* kNotAPdf = "The printed file is not a PDF";
inline constexpr const char* kPageNotLoaded = "The export page could not be loaded";
// The export page's web process ended while the export waited for it; `why` says how (see
// host::web_process_end_text): "The export page was lost: its web process crashed".
std::string page_lost_text(const std::string& why);

// The page from a JSON object with exactly the six keys, or an array of the six numbers in field
// order; none for anything else (a missing or extra key, a value that is not a number).
std::optional<PdfPage> read_pdf_page(const json& value);
// Throws kPaperOutOfRange, kMarginOutOfRange or kNoRoom, checked in that order.
void check_pdf_page(const PdfPage& page);
// The target path (rebuilt from its names) when it is a local absolute path of a .pdf file in an
// existing folder; throws the texts above in the order of the checks otherwise.
std::string check_pdf_path(const std::string& path);

// The private work folder: "$XDG_RUNTIME_DIR/<identifier>/export" (mode 0700), else a fresh
// mkdtemp folder (mode 0700) under the temporary folder, made once per process.
std::string export_work_folder(const std::string& identifier);
// One process-wide counter numbering the temporary files and the export windows.
std::uint64_t take_export_number();

struct TempPaths {
  std::string page;  // ….html
  std::string pdf;   // ….pdf
};
TempPaths export_temp_paths(const std::string& folder, std::uint64_t number);

// Owns a temporary file and removes it when dropped (a file already gone is no error).
class ExportTempFile {
 public:
  explicit ExportTempFile(std::string path) : path_(std::move(path)) {}
  ExportTempFile(ExportTempFile&& other) noexcept : path_(std::move(other.path_)) { other.path_.clear(); }
  ExportTempFile(const ExportTempFile&) = delete;
  ExportTempFile& operator=(const ExportTempFile&) = delete;
  ~ExportTempFile();
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// Creates the page file (never over an existing one) and writes the text; throws the system's
// error text, leaving no half-written file behind.
ExportTempFile write_export_page(std::string path, const std::string& text);
// Checks that the printed file is a PDF and writes it to the target with the atomic write.
void finish_pdf(const std::string& pdfPath, const std::string& target);

// The command bodies. Both block the calling task until the export window has answered. `sheet`
// is the page's background as a CSS colour ("rgb(r, g, b)"): the sheets of a PDF file, exported or
// printed to a file, take it out to their edges; any other text, or none, leaves the margins white.
void export_pdf(host::App& app, const std::string& html, const std::string& path, const json& page,
                const std::optional<std::string>& sheet = std::nullopt);
void print_document(host::App& app, const std::string& caller, const std::string& html,
                    const std::optional<std::string>& sheet = std::nullopt);

// Closes every export window but the print windows whose dialog or job is still running; those
// close themselves when they end. Main thread.
void close_export_windows(host::App& app);

}  // namespace exports
