/*
 * Serves clipboard reads through GTK's asynchronous requests. The operation checks its arguments,
 * puts a Read on the heap and starts a request; the callbacks then hand that Read on as a raw
 * pointer, from the HTML step to the text step to the plain-text fallback, until one of them takes
 * ownership and answers. A Read has one request pending at a time, so its steps never overlap. Raw
 * HTML bytes pass through markup_text, which settles their encoding, before they are joined with
 * the text.
 */
#include "host/clipboard.h"

#include <cstring>
#include <memory>

#include <gtk/gtk.h>

namespace host {
namespace {

constexpr const char* kReadOperation = "plugin:clipboard|read";

// g_utf8_make_valid returns a new string that the caller must free, so it is copied and released
// here.
std::string valid_utf8(const char* data, gssize length) {
  gchar* valid = g_utf8_make_valid(data, length);
  std::string text(valid);
  g_free(valid);
  return text;
}

// What a read brings: the HTML and the text; the HTML, and the text only where there is no HTML;
// or the text alone. A paste of HTML from another program uses no text, and reading the text is a
// second transfer from the clipboard's owner, often as long as the HTML.
enum class Flavours { Both, HtmlElseText, Text };

// One read in flight: the HTML first (when asked for), then the text.
struct Read {
  std::shared_ptr<Responder> responder;
  Flavours flavours;
  std::string html;
};

// Ends a read: the Read is destroyed on return, whichever way it goes. The limit covers both parts
// together, so 40 MiB of HTML with 30 MiB of text is refused although each would fit alone. A null
// text is answered as an empty string.
void answer(std::unique_ptr<Read> read, const char* text, std::size_t length) {
  if (length + read->html.size() > kMaxClipboardBytes) {
    read->responder->reject("The clipboard holds too much to paste");
    return;
  }
  read->responder->resolve(json{{"text", text ? valid_utf8(text, static_cast<gssize>(length)) : ""}, {"html", read->html}});
}

// Text offered only as "text/plain", which GTK's own text request leaves out, is read as UTF-8.
void on_plain_text(GtkClipboard*, GtkSelectionData* selection, gpointer data) {
  std::unique_ptr<Read> read(static_cast<Read*>(data));
  // GTK reports a failed retrieval as a negative length; that and an empty offer both end as empty
  // text, keeping any HTML already read.
  const gint length = selection ? gtk_selection_data_get_length(selection) : -1;
  if (length <= 0) {
    answer(std::move(read), nullptr, 0);
    return;
  }
  answer(std::move(read), reinterpret_cast<const char*>(gtk_selection_data_get_data(selection)), static_cast<std::size_t>(length));
}

void on_text(GtkClipboard* clipboard, const gchar* text, gpointer data) {
  if (!text) {
    // The Read stays unowned here, since the next callback takes it over.
    gtk_clipboard_request_contents(clipboard, gdk_atom_intern_static_string("text/plain"), on_plain_text, data);
    return;
  }
  answer(std::unique_ptr<Read>(static_cast<Read*>(data)), text, std::strlen(text));
}

void on_html(GtkClipboard* clipboard, GtkSelectionData* selection, gpointer data) {
  auto* read = static_cast<Read*>(data);
  const gint length = selection ? gtk_selection_data_get_length(selection) : -1;
  if (length > 0) {
    // Checked on the raw bytes, before any conversion copies them.
    if (static_cast<std::size_t>(length) > kMaxClipboardBytes) {
      std::unique_ptr<Read> done(read);
      done->responder->reject("The clipboard holds too much to paste");
      return;
    }
    read->html = markup_text(gtk_selection_data_get_data(selection), static_cast<std::size_t>(length));
  }
  // HTML of white space alone counts as none, so the text is still requested.
  if (read->flavours == Flavours::HtmlElseText && read->html.find_first_not_of(" \t\n\r\f") != std::string::npos) {
    answer(std::unique_ptr<Read>(read), nullptr, 0);
    return;
  }
  gtk_clipboard_request_text(clipboard, on_text, read);
}

Flavours flavours_of(const json& args) {
  const json* which = args.contains("flavours") ? &args["flavours"] : nullptr;
  if (!which) return Flavours::Both;
  if (which->is_string()) {
    if (*which == "both") return Flavours::Both;
    if (*which == "html-else-text") return Flavours::HtmlElseText;
    if (*which == "text") return Flavours::Text;
  }
  throw CommandError(std::string("Argument flavours of command ") + kReadOperation + " must be both, html-else-text or text");
}

// Bad arguments throw before the Read is allocated, so a refused call leaves nothing behind. For
// the primary selection flavours is not looked at, so a bad value there raises no error.
void read_clipboard(Window& w, const json& args, std::shared_ptr<Responder> responder) {
  const json* which = args.is_object() && args.contains("selection") ? &args["selection"] : nullptr;
  if (!which || !which->is_string() || (*which != "clipboard" && *which != "primary")) {
    throw CommandError(std::string("Argument selection of command ") + kReadOperation + " must be clipboard or primary");
  }
  const bool primary = *which == "primary";
  // The primary selection is read as text only.
  const Flavours flavours = primary ? Flavours::Text : flavours_of(args);
  GtkClipboard* clipboard =
      gtk_clipboard_get_for_display(gtk_widget_get_display(GTK_WIDGET(w.gtkWindow)), primary ? GDK_SELECTION_PRIMARY : GDK_SELECTION_CLIPBOARD);
  auto* read = new Read{std::move(responder), flavours, {}};
  if (flavours == Flavours::Text) {
    gtk_clipboard_request_text(clipboard, on_text, read);
  } else {
    gtk_clipboard_request_contents(clipboard, gdk_atom_intern_static_string("text/html"), on_html, read);
  }
}

}  // namespace

std::string markup_text(const unsigned char* data, std::size_t length) {
  const auto* bytes = reinterpret_cast<const char*>(data);
  if (length >= 2 && ((data[0] == 0xFF && data[1] == 0xFE) || (data[0] == 0xFE && data[1] == 0xFF))) {
    const char* from = data[0] == 0xFF ? "UTF-16LE" : "UTF-16BE";
    gsize written = 0;
    // The mark's two bytes are skipped and an odd last byte is cut off: 7 bytes leave 5, of which
    // 4 are converted. A failed conversion gives an empty string.
    gchar* converted = g_convert_with_fallback(bytes + 2, static_cast<gssize>(length - 2) & ~gssize{1}, "UTF-8", from, "\xEF\xBF\xBD",
                                               nullptr, &written, nullptr);
    if (!converted) return "";
    std::string text = valid_utf8(converted, static_cast<gssize>(written));
    g_free(converted);
    return text;
  }
  if (length >= 3 && data[0] == 0xEF && data[1] == 0xBB && data[2] == 0xBF) {
    bytes += 3;
    length -= 3;
  }
  return valid_utf8(bytes, static_cast<gssize>(length));
}

Plugin clipboard_plugin() {
  return Plugin{"clipboard", [](App& app) {
                  app.register_operation(kReadOperation, [](App&, Window& w, const json& a, std::shared_ptr<Responder> r) {
                    read_clipboard(w, a, std::move(r));
                  });
                }};
}

}  // namespace host
