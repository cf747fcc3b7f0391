/*
 * Prints a web view's page through WebKit's print operation, either straight to a PDF path or as
 * chosen in GTK's print dialog. Both routes end in start_job, whose heap-allocated Job lives until
 * the operation's "finished" signal and hands the outcome to a callback. A direct print first
 * finds a printer that writes PDF files, then builds settings and a page setup for it; a scripted
 * dialog takes the same route. With a sheet colour and no job error, the finished PDF is rewritten
 * with painted margins. Each route holds its own reference on the view until its last callback.
 */
#include "host/print.h"

#include <fstream>
#include <memory>
#include <sstream>

#include <gtk/gtk.h>
#include <gtk/gtkunixprint.h>
#include <webkit2/webkit2.h>

#include "host/log.h"
#include "host/pdf_sheets.h"

namespace host {
namespace {

// GTK's file printer is found by what it can do, not by its (translated) name.
std::string g_filePrinter;

// State of one enumeration, on the heap because GTK may call back after with_file_printer has
// returned.
struct PrinterSearch {
  std::string found;
  std::function<void(std::string)> then;
};

// Passes the file printer's name to `then`, or an empty string when the enumeration ends without
// one. A hit is cached, so later calls answer before they return; a miss is not, so the next call
// searches again.
void with_file_printer(std::function<void(std::string)> then) {
  if (!g_filePrinter.empty()) {
    then(g_filePrinter);
    return;
  }
  auto* search = new PrinterSearch{{}, std::move(then)};
  gtk_enumerate_printers(
      [](GtkPrinter* printer, gpointer data) -> gboolean {
        auto* s = static_cast<PrinterSearch*>(data);
        if (s->found.empty() && gtk_printer_is_virtual(printer) && gtk_printer_accepts_pdf(printer)) {
          s->found = gtk_printer_get_name(printer);
        }
        // TRUE stops the enumeration, so the first match wins.
        return !s->found.empty();
      },
      search,
      [](gpointer data) {
        // Runs when the enumeration is over, stopped early or not, which makes it the one place to
        // answer and to free the search.
        std::unique_ptr<PrinterSearch> s(static_cast<PrinterSearch*>(data));
        if (!s->found.empty()) g_filePrinter = s->found;
        s->then(s->found);
      },
      FALSE);
}

// One print job: its operation, the error it reported, and who is told at its end.
struct Job {
  // Holds the reference from webkit_print_operation_new until the idle callback queued by
  // "finished".
  WebKitPrintOperation* operation = nullptr;
  std::optional<std::string> error;
  std::string pdfPath;  // checked at the end when set
  PrintDone done;
};

// Returns without giving a result; the outcome comes through `done`. The caller keeps its own
// references on `settings` and `setup` and releases them afterwards. An empty `pdfPath` skips the
// check for a written file.
void start_job(WebKitWebView* view, GtkPrintSettings* settings, GtkPageSetup* setup, std::string pdfPath, PrintDone done) {
  auto* job = new Job{webkit_print_operation_new(view), std::nullopt, std::move(pdfPath), std::move(done)};
  webkit_print_operation_set_print_settings(job->operation, settings);
  webkit_print_operation_set_page_setup(job->operation, setup);
  g_signal_connect(job->operation, "failed", G_CALLBACK(+[](WebKitPrintOperation*, GError* error, gpointer data) {
                     static_cast<Job*>(data)->error = error && error->message ? error->message : kPdfNotWritten;
                   }),
                   job);
  // "finished" follows "failed" too: the end of every job.
  g_signal_connect(job->operation, "finished", G_CALLBACK(+[](WebKitPrintOperation* op, gpointer data) {
                     std::unique_ptr<Job> j(static_cast<Job*>(data));
                     // The job is freed when this handler returns, so no handler may still point
                     // at it.
                     g_signal_handlers_disconnect_by_data(op, data);
                     // A job can end without an error and still leave no file. An error already
                     // reported is kept, as it says more than this one.
                     if (!j->error && !j->pdfPath.empty() && !g_file_test(j->pdfPath.c_str(), G_FILE_TEST_IS_REGULAR)) {
                       j->error = kPdfNotWritten;
                     }
                     // The operation is released once its own signal emission is over.
                     g_idle_add([](gpointer o) -> gboolean { g_object_unref(o); return G_SOURCE_REMOVE; }, op);
                     j->done(j->error);
                   }),
                   job);
  webkit_print_operation_print(job->operation);
}

// Starts a print to `pdfPath` without a dialog. A path that has no file URI, such as a relative
// one, goes to `done` as an error at once and no job starts.
void print_file(WebKitWebView* view, const std::string& printer, const PaperMm& paper, const std::string& pdfPath,
                PrintDone done) {
  GError* error = nullptr;
  gchar* uri = g_filename_to_uri(pdfPath.c_str(), nullptr, &error);
  if (!uri) {
    std::string text = error ? error->message : "The PDF path has no file URL";
    g_clear_error(&error);
    done(text);
    return;
  }
  GtkPrintSettings* settings = gtk_print_settings_new();
  gtk_print_settings_set_printer(settings, printer.c_str());
  gtk_print_settings_set(settings, GTK_PRINT_SETTINGS_OUTPUT_FILE_FORMAT, "pdf");
  gtk_print_settings_set(settings, GTK_PRINT_SETTINGS_OUTPUT_URI, uri);
  gtk_print_settings_set_orientation(settings, GTK_PAGE_ORIENTATION_PORTRAIT);
  g_free(uri);
  // The orientation stays portrait so that width and height are used as given: a wide page is
  // asked for as 297 by 210, not by turning a 210 by 297 one.
  GtkPaperSize* size = gtk_paper_size_new_custom("scribbet-export", "Export", paper.width, paper.height, GTK_UNIT_MM);
  gtk_print_settings_set_paper_size(settings, size);
  GtkPageSetup* setup = gtk_page_setup_new();
  gtk_page_setup_set_orientation(setup, GTK_PAGE_ORIENTATION_PORTRAIT);
  gtk_page_setup_set_paper_size(setup, size);
  gtk_page_setup_set_top_margin(setup, paper.top, GTK_UNIT_MM);
  gtk_page_setup_set_right_margin(setup, paper.right, GTK_UNIT_MM);
  gtk_page_setup_set_bottom_margin(setup, paper.bottom, GTK_UNIT_MM);
  gtk_page_setup_set_left_margin(setup, paper.left, GTK_UNIT_MM);
  // The settings and the page setup each hold their own copy of the size.
  gtk_paper_size_free(size);
  start_job(view, settings, setup, pdfPath, std::move(done));
  g_object_unref(settings);
  g_object_unref(setup);
}

// Paints the printed file's sheets `colour` to their edges: the web view leaves the margins
// white. A file this cannot rewrite keeps its white margins.
void paint_margins(const std::string& pdfPath, Rgb colour) {
  // White is what the margins already show, so the file is neither read nor rewritten.
  if (colour.r == 255 && colour.g == 255 && colour.b == 255) return;
  std::ifstream in(pdfPath, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  // A file that could not be opened leaves `in` false and ends like one that paint_sheets gives no
  // result for.
  const std::optional<std::string> painted = in ? paint_sheets(bytes.str(), colour) : std::nullopt;
  if (!painted) {
    log_warn("app_lib::export::platform", "the PDF's margins are left white: its layout was not understood");
    return;
  }
  // paint_sheets returns the whole file with its update at the end, so this replaces the content
  // rather than appending to it.
  std::ofstream out(pdfPath, std::ios::binary | std::ios::trunc);
  out.write(painted->data(), static_cast<std::streamsize>(painted->size()));
  if (!out) log_warn("app_lib::export::platform", "the PDF's margins could not be painted: the file could not be written");
}

// The PDF file a job of these settings writes (GTK's file printer), or "" for paper and other
// formats.
std::string pdf_file_of(GtkPrintSettings* settings) {
  const char* uri = gtk_print_settings_get(settings, GTK_PRINT_SETTINGS_OUTPUT_URI);
  const char* format = gtk_print_settings_get(settings, GTK_PRINT_SETTINGS_OUTPUT_FILE_FORMAT);
  if (!uri || (format && std::string_view(format) != "pdf")) return "";
  gchar* path = g_filename_from_uri(uri, nullptr, nullptr);
  if (!path) return "";
  std::string text = path;
  g_free(path);
  return text;
}

}  // namespace

void print_to_pdf(Window& window, const PaperMm& paper, const std::string& pdfPath, std::optional<Rgb> sheet, PrintDone done) {
  auto* view = WEBKIT_WEB_VIEW(window.view);
  // The window may close while the printer search or the job is running; this reference keeps the
  // view alive until then.
  g_object_ref(view);
  with_file_printer([view, paper, pdfPath, sheet, done = std::move(done)](std::string printer) mutable {
    if (printer.empty()) {
      g_object_unref(view);
      done(std::string("No printer that writes PDF files was found"));
      return;
    }
    print_file(view, printer, paper, pdfPath, [view, pdfPath, sheet, done = std::move(done)](std::optional<std::string> error) {
      g_object_unref(view);
      // Painting comes before `done`, so the caller is told only after the file has its last
      // content. A failure to paint is logged and does not turn success into an error.
      if (!error && sheet) paint_margins(pdfPath, *sheet);
      done(std::move(error));
    });
  });
}

namespace {

// The paper and margins the print dialog starts with: what a print without changes uses.
PaperMm dialog_paper() {
  GtkPageSetup* setup = gtk_page_setup_new();
  // The order must match PaperMm's fields: width, height, then top, right, bottom, left.
  const PaperMm paper{gtk_page_setup_get_paper_width(setup, GTK_UNIT_MM),  gtk_page_setup_get_paper_height(setup, GTK_UNIT_MM),
                      gtk_page_setup_get_top_margin(setup, GTK_UNIT_MM),   gtk_page_setup_get_right_margin(setup, GTK_UNIT_MM),
                      gtk_page_setup_get_bottom_margin(setup, GTK_UNIT_MM), gtk_page_setup_get_left_margin(setup, GTK_UNIT_MM)};
  g_object_unref(setup);
  return paper;
}

}  // namespace

void show_print_dialog(Window& window, const std::string& parent, std::optional<Rgb> sheet, PrintDone shown,
                       std::function<void()> ended) {
  auto* view = WEBKIT_WEB_VIEW(window.view);
  App& app = *window.app;
  Window* owner = app.window(parent);

  // Scripted: the answer stands for the user's choice in the dialog.
  auto answer = std::make_shared<std::optional<json>>();
  // Shared, so that the responder and the code below use the same slots even if the responder is
  // copied.
  auto failure = std::make_shared<std::optional<std::string>>();
  Responder scripted([answer, failure](bool ok, std::string payload, std::string) {
    if (ok) {
      *answer = json::parse(payload, nullptr, false);
    } else {
      *failure = payload;
    }
  });
  // The slots are read as soon as this returns, so an answer counts only if the responder has run
  // by then.
  if (answer_dialog_from_script("print", json{{"parent", parent}}, scripted)) {
    if (*failure) {
      shown(**failure);
      ended();
      return;
    }
    shown(std::nullopt);
    // Invalid JSON parses to a discarded value instead of throwing, so it cancels just as null or
    // a number does. Only a string, such as "/tmp/a.pdf" in quotes, prints.
    if (!*answer || !(*answer)->is_string()) {
      ended();
      return;
    }
    const std::string path = (*answer)->get<std::string>();
    g_object_ref(view);
    with_file_printer([view, path, sheet, ended](std::string printer) {
      if (printer.empty()) {
        g_object_unref(view);
        ended();
        return;
      }
      print_file(view, printer, dialog_paper(), path, [view, path, sheet, ended](std::optional<std::string> error) {
        g_object_unref(view);
        if (!error && sheet) paint_margins(path, *sheet);
        ended();
      });
    });
    return;
  }

  GtkWidget* dialog = gtk_print_unix_dialog_new(nullptr, owner ? GTK_WINDOW(owner->gtkWindow) : nullptr);
  gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
  gtk_window_set_destroy_with_parent(GTK_WINDOW(dialog), TRUE);
  gtk_print_unix_dialog_set_manual_capabilities(
      GTK_PRINT_UNIX_DIALOG(dialog),
      GtkPrintCapabilities(GTK_PRINT_CAPABILITY_GENERATE_PDF | GTK_PRINT_CAPABILITY_COPIES | GTK_PRINT_CAPABILITY_COLLATE |
                           GTK_PRINT_CAPABILITY_REVERSE | GTK_PRINT_CAPABILITY_SCALE | GTK_PRINT_CAPABILITY_NUMBER_UP));
  // The dialog ends either by an answer or by going away with its parent window.
  struct Pending {
    WebKitWebView* view;
    std::optional<Rgb> sheet;
    std::function<void()> ended;
    // Set once the job has taken over the view reference and `ended`; the "destroy" handler then
    // leaves both alone.
    bool printing = false;
  };
  g_object_ref(view);
  auto* pending = new Pending{view, sheet, std::move(ended)};
  g_signal_connect(dialog, "response", G_CALLBACK(+[](GtkDialog* d, gint response, gpointer data) {
                     auto* p = static_cast<Pending*>(data);
                     auto* unix = GTK_PRINT_UNIX_DIALOG(d);
                     if (response == GTK_RESPONSE_OK) {
                       GtkPrintSettings* settings = gtk_print_unix_dialog_get_settings(unix);
                       if (GtkPrinter* printer = gtk_print_unix_dialog_get_selected_printer(unix)) {
                         // The job sees only the settings and the page setup, so the chosen
                         // printer has to be named there.
                         gtk_print_settings_set_printer(settings, gtk_printer_get_name(printer));
                       }
                       // The dialog owns its page setup; the copy is ours to release below.
                       GtkPageSetup* setup = gtk_page_setup_copy(gtk_print_unix_dialog_get_page_setup(unix));
                       WebKitWebView* view = p->view;
                       p->printing = true;
                       const std::string pdf = pdf_file_of(settings);
                       // The callback captures values, not `p`, because destroying the dialog
                       // below frees `p`, possibly long before the job ends.
                       start_job(view, settings, setup, "",
                                 [view, pdf, sheet = p->sheet, ended = p->ended](std::optional<std::string> error) {
                                   g_object_unref(view);
                                   if (!error && sheet && !pdf.empty()) paint_margins(pdf, *sheet);
                                   ended();
                                 });
                       g_object_unref(settings);
                       g_object_unref(setup);
                     }
                     // Every response closes the dialog, which runs the "destroy" handler; `p`
                     // must not be used after this.
                     gtk_widget_destroy(GTK_WIDGET(d));
                   }),
                   pending);
  g_signal_connect(dialog, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                     std::unique_ptr<Pending> p(static_cast<Pending*>(data));
                     if (p->printing) return;
                     g_object_unref(p->view);
                     p->ended();
                   }),
                   pending);
  gtk_widget_show(dialog);
  shown(std::nullopt);
}

}  // namespace host
