// Printing a window's page: to a PDF file through GTK's file printer, or to a printer the user
// chooses in the print dialog. Main thread only; each `done` is called once, on the main thread.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "host/app.h"
#include "host/pdf_sheets.h"

namespace host {

// A page in millimetres.
struct PaperMm {
  double width = 210, height = 297;
  double top = 0, right = 0, bottom = 0, left = 0;
};

// An error text, or none for success.
using PrintDone = std::function<void(std::optional<std::string> error)>;

inline constexpr const char* kPdfNotWritten = "The web view could not write the PDF";

// Prints the window's page, portrait, with backgrounds, to `pdfPath` on the given paper. With a
// `sheet` colour, each sheet is that colour out to its edges, margins included (the page's own
// background stops at the margins). `done` follows the end of the job: the job's own error,
// kPdfNotWritten when it ended without a file, or success.
void print_to_pdf(Window& window, const PaperMm& paper, const std::string& pdfPath, std::optional<Rgb> sheet, PrintDone done);

// Shows the print dialog for the window's page, transient for `parent` (when it still exists).
// `shown` is called as soon as the dialog is up (or with an error when it cannot be); `ended`
// once the dialog was cancelled or the job it started has finished, whatever the outcome. A PDF
// file printed through the dialog takes the `sheet` colour out to its edges, as `print_to_pdf`
// does; paper keeps the printer's margins. Under scripted dialogs the script answers: null
// cancels, a path prints to that PDF file on the paper and margins the dialog starts with.
void show_print_dialog(Window& window, const std::string& parent, std::optional<Rgb> sheet, PrintDone shown,
                       std::function<void()> ended);

}  // namespace host
