// Windows, the bridge registration and close requests against a real web view. Needs a display:
// ctest runs this under xvfb-run.
#include <brotli/encode.h>
#include <unistd.h>

#include <chrono>
#include <deque>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "host/testing/web_view_testing.h"

#include "host/app.h"

namespace {

using host::testing::evaluate;
using host::testing::spin_until;

using host::json;

// Declared before g_app and therefore destroyed after it, so the assets outlive the app.
host::testing::TestAssets g_assets;


// Close requests and destructions of every window, filled by the handler set in app(). Earlier
// tests leave entries behind, so a test clears it before comparing.
std::vector<std::pair<std::string, host::WindowEventKind>> g_events;
// One app serves all tests of this process. It is built by the first call of app(), and windows
// closed by one test must be gone before the next reuses their label.
std::unique_ptr<host::App> g_app;
// The queries the test's own scheme route was asked with, in order.
std::vector<std::string> g_routed;

// What the hook before the first web view saw and did.
struct FirstWebView {
  int runs = 0;
  std::size_t windowsBefore = 0;
  std::vector<std::string> dictionaries;
} g_firstWebView;

// Builds the app on first use and returns the same one afterwards. Assets, grants, the scheme
// route and the hook for the first web view are all set before build(), so tests can only vary
// windows and messages.
host::App& app() {
  if (!g_app) {
    g_assets.add("/index.html", "<!doctype html><html><body><p>page</p><script src=\"/t.js\"></script></body></html>");
    // Stands in for the page's side of the bridge: whatever the host sends is appended to
    // window.got, where tests read it back with evaluate().
    g_assets.add("/t.js", "window.got = []; window.__scribbetHost = { receive(m) { window.got.push(m); } };");
    config::AppContext context;
    context.productName = "Scribbet";
    context.version = "0.1.0";
    context.identifier = "dev.quelmar.scribbet.test";
    context.assets = g_assets.map();
    std::map<std::string, std::vector<config::Grant>> grants;
    for (const char* key : {"plugin:dialog|message", "plugin:dialog|open", "plugin:dialog|save", "plugin:menu|new",
                            "plugin:menu|set_as_window_menu", "plugin:menu|set_checked", "plugin:resources|close"}) {
      // Grants cover main and the doc- windows, so an export window matches none. A command
      // missing from the list, such as plugin:window|set_title, is refused even for main.
      grants[key] = {config::Grant{std::nullopt, {"main", "doc-*"}, {}, true}};
    }
    context.authority = config::PermissionAuthority({}, grants, {});
    host::Builder builder;
    builder.plugin(host::dialog_plugin());
    builder.on_window_event([](host::App&, host::Window& w, const host::WindowEvent& e) {
      if (e.kind == host::WindowEventKind::Destroyed || e.kind == host::WindowEventKind::CloseRequested) {
        g_events.emplace_back(w.label, e.kind);
      }
    });
    builder.scheme_route("/__probe", [](const std::string& query, std::function<void(host::SchemeAnswer)> answer) {
      g_routed.push_back(query);
      // Answers from a detached thread to show that a route may reply later and off the main
      // thread. Query and answer are copied, because the handler has returned by then.
      std::thread([query, answer] { answer({200, "probed " + query, "text/plain"}); }).detach();
    });
    builder.before_first_web_view([](host::App& a) {
      ++g_firstWebView.runs;
      // Counted inside the hook, so that a test can later prove that no window existed when it
      // ran.
      g_firstWebView.windowsBefore = a.window_labels().size();
      a.set_preferred_languages({"de-DE"});
      // Asks for one installed dictionary and one that does not exist; the return value holds
      // those really in use.
      g_firstWebView.dictionaries = a.set_spell_checking({"en_US", "xx_YY"});
    });
    g_app = builder.build(std::move(context));
  }
  return *g_app;
}


// Creates a window and runs the main loop until its page has loaded, so a script can be evaluated
// straight away. The reference is good only until the window is destroyed.
host::Window& open_window(const std::string& label, const std::string& url = "/index.html") {
  host::WindowOptions options;
  options.label = label;
  options.title = "Scribbet";
  options.url = url;
  host::Window& w = app().create_window(options);
  EXPECT_TRUE(spin_until([&] { return !webkit_web_view_is_loading(WEBKIT_WEB_VIEW(w.view)); }));
  return w;
}

// Finds an open message dialog among all top-level windows, or null if none is visible; with
// several, the last in the list wins.
GtkWidget* find_message_dialog() {
  GtkWidget* found = nullptr;
  GList* tops = gtk_window_list_toplevels();
  for (GList* l = tops; l; l = l->next) {
    if (GTK_IS_MESSAGE_DIALOG(l->data) && gtk_widget_get_visible(GTK_WIDGET(l->data))) found = GTK_WIDGET(l->data);
  }
  // The caller owns the list but not the widgets in it, so only the list is freed.
  g_list_free(tops);
  return found;
}

// What a command answered. A count of zero means that the call is still pending, and more than one
// would mean a double answer.
struct Answer {
  int calls = 0;
  bool ok = false;
  std::string payload;
};

// The responder writes into the given Answer by reference, so that object has to stay alive until
// the call is answered.
std::shared_ptr<host::Responder> responder(Answer& a) {
  return std::make_shared<host::Responder>([&a](bool ok, std::string payload, std::string) {
    ++a.calls;
    a.ok = ok;
    a.payload = std::move(payload);
  });
}

TEST(Window, ExportWindowsGetNoBridgeAndDocumentWindowsDo) {
  char dir[] = "/tmp/host-window-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string file = std::string(dir) + "/export-1.html";
  std::ofstream(file) << "<!doctype html><p>export</p>";
  host::Window& exported = open_window("export-1", "file://" + file);
  host::Window& document = open_window("doc-7");
  // The && chain stops at the first missing part, so a page without the bridge gives undefined
  // instead of throwing. Results come back as JSON text, which is why the expected strings carry
  // quotes.
  const std::string probe = "typeof (window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.host)";
  EXPECT_EQ(evaluate(exported, "document.body.textContent"), "\"export\"");
  EXPECT_EQ(evaluate(exported, probe), "\"undefined\"");
  EXPECT_EQ(evaluate(document, probe), "\"object\"");
  // an export window stays on its one page
  evaluate(exported, "location.href = 'app://localhost/index.html'; 1");
  // The condition is never true, so this simply runs the main loop for 300 ms, time enough for a
  // wrongly allowed navigation to show.
  spin_until([] { return false; }, 300);
  EXPECT_EQ(evaluate(exported, "location.href"), "\"file://" + file + "\"");
  app().destroy_window("export-1");
  app().destroy_window("doc-7");
  // Waits until the app has forgotten both labels, so that nothing of these windows reaches into
  // the next test.
  EXPECT_TRUE(spin_until([] { return !g_app->window("export-1") && !g_app->window("doc-7"); }));
  unlink(file.c_str());
  rmdir(dir);
}

TEST(Window, FramesGetNoPageAndNoBridge) {
  // A page without a content policy (an export window's file) whose frame asks for that very page:
  // only the view's policy decision keeps the frame empty.
  char dir[] = "/tmp/host-window-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string file = std::string(dir) + "/export-2.html";
  std::ofstream(file) << "<!doctype html><p>export</p><iframe src=\"export-2.html\"></iframe>";
  host::Window& exported = open_window("export-2", "file://" + file);
  spin_until([] { return false; }, 500);
  // A frame that was never filled still has its initial about:blank document. A loaded document
  // that the page may not look into gives null, reported here as 'loaded'.
  EXPECT_EQ(evaluate(exported, "(() => { const d = document.querySelector('iframe').contentDocument; return d ? d.URL : 'loaded'; })()"),
            "\"about:blank\"");

  // A frame of a program page: its document has no bridge, the page's main frame keeps it.
  host::Window& document = open_window("doc-8");
  const std::string probe = "typeof (window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.host)";
  // The new frame has no source, so its blank document shares the page's origin and the script can
  // look inside it directly.
  EXPECT_EQ(evaluate(document, "(() => { const f = document.createElement('iframe'); document.body.append(f); "
                               "return typeof f.contentWindow.webkit.messageHandlers; })()"),
            "\"undefined\"");
  EXPECT_EQ(evaluate(document, probe), "\"object\"");
  app().destroy_window("export-2");
  app().destroy_window("doc-8");
  EXPECT_TRUE(spin_until([] { return !g_app->window("export-2") && !g_app->window("doc-8"); }));
  unlink(file.c_str());
  rmdir(dir);
}

// A route of the program answers a page's GET later, from another thread; it never becomes a page.
TEST(Window, SchemeRoutesAnswerRequestsAndAreNeverNavigatedTo) {
  host::Window& document = open_window("doc-9");
  // Runs a fetch and returns its status and text. The script cannot hand back the promise's
  // result, so the page stores it in window.__answer, which is polled until it is no longer null;
  // the closing 0 gives the script a plain value.
  const auto ask = [&](const std::string& fetch) {
    evaluate(document, "window.__answer = null; " + fetch +
                           ".then(async (r) => { window.__answer = r.status + ' ' + await r.text(); }, (e) => { window.__answer = String(e); }); 0");
    EXPECT_TRUE(spin_until([&] { return evaluate(document, "window.__answer") != "null"; }));
    return evaluate(document, "window.__answer");
  };
  // The query arrives still percent-encoded, and the fragment is not part of the request at all.
  EXPECT_EQ(ask("fetch('/__probe?a=%20b#frag')"), "\"200 probed a=%20b\"");
  // Another method is turned down before the route is asked, so c is missing from g_routed below.
  EXPECT_EQ(ask("fetch('/__probe?c', { method: 'POST', body: 'x' })"), "\"405 Method not allowed\"");
  // A navigation to the route is refused before any request; the fetch after it is answered.
  evaluate(document, "location.href = '/__probe?navigated'; 0");
  EXPECT_EQ(ask("fetch('/__probe?after')"), "\"200 probed after\"");
  // The complete list of queries: neither the POST nor the navigation got as far as the route.
  EXPECT_EQ(g_routed, (std::vector<std::string>{"a=%20b", "after"}));
  EXPECT_EQ(evaluate(document, "location.pathname"), "\"/index.html\"");
  app().destroy_window("doc-9");
  EXPECT_TRUE(spin_until([] { return !g_app->window("doc-9"); }));
}

TEST(Window, LanguagesSetBeforeTheFirstWebViewReachEveryPage) {
  host::Window& first = open_window("doc-31");
  host::Window& second = open_window("doc-32");
  // The app is shared, so the hook may have run in an earlier test; however many windows were
  // opened since, the count stays at one.
  EXPECT_EQ(g_firstWebView.runs, 1);
  EXPECT_EQ(g_firstWebView.windowsBefore, 0u);
  for (host::Window* w : {&first, &second}) {
    EXPECT_EQ(evaluate(*w, "navigator.language"), "\"de-DE\"");
    // German number format, with a point between thousands and a decimal comma, shows that the
    // language also reaches Intl and not only navigator.
    EXPECT_EQ(evaluate(*w, "new Intl.NumberFormat().format(1234.5)"), "\"1.234,5\"");
  }
  // a dictionary that is not installed is left out (en_US comes with the build's packages)
  EXPECT_EQ(g_firstWebView.dictionaries, std::vector<std::string>{"en_US"});
  app().destroy_window("doc-31");
  app().destroy_window("doc-32");
  EXPECT_TRUE(spin_until([] { return !g_app->window("doc-31") && !g_app->window("doc-32"); }));
}

TEST(Window, CloseRequestGoesToAListeningPageAndTheWindowStaysOpen) {
  host::Window& w = open_window("main");
  g_events.clear();
  // Registers a listener the way a page's request would. With one present, a close request becomes
  // an event for the page and the window is left open.
  w.listeners[1] = host::kCloseRequestedEvent;
  app().request_close("main");
  ASSERT_TRUE(spin_until([&] { return evaluate(w, "window.got.length") == "1"; }));
  EXPECT_EQ(json::parse(evaluate(w, "window.got[0]")),
            (json{{"kind", "event"}, {"id", "window-close-requested"}, {"payload", nullptr}}));
  ASSERT_NE(app().window("main"), nullptr);

  // A channel streams values to the page of the window that made the call, from any thread.
  std::thread([] { host::Channel(&app(), "main", 3).send(json{{"done", 10}}); }).join();
  // The sending thread has already been joined, but delivery still needs the main loop, so the
  // value is waited for here.
  ASSERT_TRUE(spin_until([&] { return evaluate(w, "window.got.length") == "2"; }));
  EXPECT_EQ(json::parse(evaluate(w, "window.got[1]")), (json{{"kind", "channel"}, {"id", 3}, {"payload", {{"done", 10}}}}));

  // After a reload the page has not asked again: a close request closes the window.
  webkit_web_view_reload(WEBKIT_WEB_VIEW(w.view));
  // The reload drops the old page's listeners. Closing before that would send the event to a page
  // that is going away.
  ASSERT_TRUE(spin_until([&] { return w.listeners.empty(); }));
  ASSERT_TRUE(spin_until([&] { return !webkit_web_view_is_loading(WEBKIT_WEB_VIEW(w.view)); }));
  // Goes through GTK's own close path, as a click on the window's close button does, instead of
  // calling request_close().
  gtk_window_close(GTK_WINDOW(w.gtkWindow));
  ASSERT_TRUE(spin_until([] { return app().window("main") == nullptr; }));
  // The first request was left to the page, the second went through, and only then was the window
  // destroyed.
  std::vector<std::pair<std::string, host::WindowEventKind>> expected{
      {"main", host::WindowEventKind::CloseRequested},
      {"main", host::WindowEventKind::CloseRequested},
      {"main", host::WindowEventKind::Destroyed}};
  EXPECT_EQ(g_events, expected);
}

TEST(Window, MessageDialogAnswersThePressedLabelOrNull) {
  host::Window& w = open_window("main");
  struct Case {
    int response;
    std::string answer;
  };
  // A response is the button's position in the list: 0 gives Save_All and 1 gives Don't Save.
  // Closing the dialog without a button gives null.
  for (const Case& c : {Case{1, "\"Don't Save\""}, Case{0, "\"Save_All\""}, Case{GTK_RESPONSE_DELETE_EVENT, "null"}}) {
    Answer a;
    app().handle_message(
        w, R"({"cmd":"plugin:dialog|message","args":{"title":"Scribbet","message":"Save?","kind":"warning","buttons":["Save_All","Don't Save","Cancel"]}})",
        responder(a));
    GtkWidget* dialog = nullptr;
    // The dialog appears while the main loop runs; the assignment inside the condition keeps the
    // widget for the lines below.
    ASSERT_TRUE(spin_until([&] { return (dialog = find_message_dialog()) != nullptr; }));
    EXPECT_EQ(a.calls, 0) << "the call must stay pending while the dialog is open";
    gtk_dialog_response(GTK_DIALOG(dialog), c.response);
    ASSERT_TRUE(spin_until([&] { return a.calls == 1; }));
    EXPECT_TRUE(a.ok);
    EXPECT_EQ(a.payload, c.answer);
  }
  Answer refused;
  app().handle_message(w, R"({"cmd":"plugin:window|set_title","args":{"value":"x"}})", responder(refused));
  // The refusal is there as soon as handle_message() returns, without running the main loop.
  EXPECT_EQ(refused.payload, "Command plugin:window|set_title is not allowed in the window main");
  Answer bad;
  app().handle_message(w, R"({"cmd":"plugin:dialog|message","args":{"message":"x","kind":"fatal"}})", responder(bad));
  EXPECT_FALSE(bad.ok);
  // The command itself is allowed, so this error comes from checking its arguments; no dialog has
  // to be answered.
  EXPECT_EQ(bad.payload, "Unknown message kind fatal");
  app().destroy_window("main");
  spin_until([] { return app().window("main") == nullptr; });
}

// Does for file choosers what find_message_dialog() does for message dialogs.
GtkWidget* find_file_dialog() {
  GtkWidget* found = nullptr;
  GList* tops = gtk_window_list_toplevels();
  for (GList* l = tops; l; l = l->next) {
    if (GTK_IS_FILE_CHOOSER_DIALOG(l->data) && gtk_widget_get_visible(GTK_WIDGET(l->data))) found = GTK_WIDGET(l->data);
  }
  g_list_free(tops);
  return found;
}

TEST(Window, SaveDialogStartsAtTheDefaultPathAndAnswersThePathOrNull) {
  host::Window& w = open_window("main");
  char dir[] = "/tmp/host-save-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string target = std::string(dir) + "/Untitled.md";
  json args{{"defaultPath", target}, {"filters", json::array({json{{"name", "Markdown"}, {"extensions", {"md", "markdown"}}}})}};
  // Accepting must answer with the full path and cancelling with null; both count as successful
  // calls.
  for (int response : {GTK_RESPONSE_ACCEPT, GTK_RESPONSE_CANCEL}) {
    Answer a;
    app().handle_message(w, json{{"cmd", "plugin:dialog|save"}, {"args", args}}.dump(), responder(a));
    GtkWidget* dialog = nullptr;
    ASSERT_TRUE(spin_until([&] { return (dialog = find_file_dialog()) != nullptr; }));
    gchar* name = gtk_file_chooser_get_current_name(GTK_FILE_CHOOSER(dialog));
    // The default path is split: its last part fills the name field and the rest becomes the
    // folder.
    EXPECT_STREQ(name, "Untitled.md");
    g_free(name);
    // The chooser loads its folder asynchronously and takes no answer before that.
    std::string folder;
    // The current folder is null until the chooser has loaded it, so an empty string here means
    // not ready yet.
    spin_until([&] {
      gchar* f = gtk_file_chooser_get_current_folder(GTK_FILE_CHOOSER(dialog));
      folder = f ? f : "";
      g_free(f);
      return !folder.empty();
    });
    EXPECT_EQ(folder, dir);
    gtk_dialog_response(GTK_DIALOG(dialog), response);
    ASSERT_TRUE(spin_until([&] { return a.calls == 1; }));
    EXPECT_TRUE(a.ok);
    EXPECT_EQ(json::parse(a.payload), response == GTK_RESPONSE_ACCEPT ? json(target) : json());
  }
  rmdir(dir);
  app().destroy_window("main");
  spin_until([] { return app().window("main") == nullptr; });
}

TEST(Window, MenuShowsPlainLabelsAndShortcutTextAndSendsActivationsToThePage) {
  host::Window& w = open_window("main");
  Answer created;
  app().handle_message(w, R"({"cmd":"plugin:menu|new","args":{"items":[
      {"kind":"submenu","id":"file","text":"File","items":[
        {"kind":"item","id":"file.save_as","text":"Save_As","accelerator":"Ctrl+Shift+S"},
        {"kind":"check","id":"view.focus","text":"Focus Mode","accelerator":"F8"}]}]}})",
                       responder(created));
  ASSERT_TRUE(created.ok) << created.payload;
  // The menu's handle is kept as parsed JSON and passed back unchanged in later commands.
  const json rid = json::parse(created.payload);
  Answer set;
  app().handle_message(w, json{{"cmd", "plugin:menu|set_as_window_menu"}, {"args", {{"rid", rid}}}}.dump(), responder(set));
  ASSERT_TRUE(set.ok) << set.payload;
  ASSERT_NE(w.menuBar, nullptr);
  // The shortcut is display text only: an accelerator group on the window would let GTK act on the
  // keys itself.
  EXPECT_EQ(gtk_accel_groups_from_object(G_OBJECT(w.gtkWindow)), nullptr) << "no native shortcut may exist";

  // The list must be freed, but the widgets in it belong to the bar and stay valid.
  GList* top = gtk_container_get_children(GTK_CONTAINER(w.menuBar));
  ASSERT_NE(top, nullptr);
  GtkWidget* sub = gtk_menu_item_get_submenu(GTK_MENU_ITEM(top->data));
  g_list_free(top);
  GList* items = gtk_container_get_children(GTK_CONTAINER(sub));
  ASSERT_EQ(g_list_length(items), 2u);
  GtkWidget* saveAs = GTK_WIDGET(items->data);
  GtkWidget* focus = GTK_WIDGET(items->next->data);
  g_list_free(items);

  GtkWidget* label = gtk_bin_get_child(GTK_BIN(saveAs));
  EXPECT_STREQ(gtk_label_get_text(GTK_LABEL(label)), "Save_As") << "an underscore is shown, not taken as a mnemonic";
  guint key = 0;
  GdkModifierType mods{};
  gtk_accel_label_get_accel(GTK_ACCEL_LABEL(label), &key, &mods);
  // Ctrl+Shift+S is stored as the lower-case key s, with Shift held in the modifiers and not in
  // the key.
  EXPECT_EQ(key, static_cast<guint>(GDK_KEY_s));
  EXPECT_EQ(mods, GdkModifierType(GDK_CONTROL_MASK | GDK_SHIFT_MASK));

  // Empties the record, so that the activation below is message number one.
  evaluate(w, "window.got = []; 1");
  w.listeners[5] = "menu";
  gtk_menu_item_activate(GTK_MENU_ITEM(saveAs));
  ASSERT_TRUE(spin_until([&] { return evaluate(w, "window.got.length") == "1"; }));
  EXPECT_EQ(json::parse(evaluate(w, "window.got[0]")), (json{{"kind", "event"}, {"id", "menu"}, {"payload", "file.save_as"}}));

  // Setting a check mark from the page is no activation.
  Answer checked;
  app().handle_message(w, json{{"cmd", "plugin:menu|set_checked"}, {"args", {{"rid", rid}, {"id", "view.focus"}, {"checked", true}}}}.dump(),
                       responder(checked));
  ASSERT_TRUE(checked.ok) << checked.payload;
  // The check mark has to be set on the native item too, not just acknowledged in the answer.
  EXPECT_TRUE(gtk_check_menu_item_get_active(GTK_CHECK_MENU_ITEM(focus)));
  // GTK emits the activate signal when a check item is toggled by code too, so a forwarded one
  // gets 200 ms to arrive before the count is compared.
  spin_until([] { return false; }, 200);
  EXPECT_EQ(evaluate(w, "window.got.length"), "1");

  // Another window cannot use this window's menu.
  host::Window& other = open_window("doc-2");
  Answer foreign;
  // The command is granted to doc- windows, so what fails is the lookup of a handle created by
  // another window.
  app().handle_message(other, json{{"cmd", "plugin:menu|set_as_window_menu"}, {"args", {{"rid", rid}}}}.dump(), responder(foreign));
  EXPECT_FALSE(foreign.ok);
  EXPECT_EQ(foreign.payload, "No such menu");
  app().destroy_window("doc-2");
  app().destroy_window("main");
  spin_until([] { return app().window("main") == nullptr && app().window("doc-2") == nullptr; });
}

TEST(Window, ClosingAMenuFreesItAndTakesItOffTheWindowOnlyWhenShown) {
  host::Window& w = open_window("main");
  // Sends one command and returns its finished answer. Waiting first matters, because the
  // responder points at the local variable that is about to go away.
  auto call = [&](const std::string& cmd, const json& args) {
    Answer answer;
    app().handle_message(w, json{{"cmd", cmd}, {"args", args}}.dump(), responder(answer));
    EXPECT_TRUE(spin_until([&] { return answer.calls > 0; }));
    return answer;
  };
  const json items = json::parse(R"([{"kind":"submenu","id":"file","text":"File","items":[{"kind":"item","id":"file.new","text":"New"}]}])");
  const json first = json::parse(call("plugin:menu|new", {{"items", items}}).payload);
  const json second = json::parse(call("plugin:menu|new", {{"items", items}}).payload);
  ASSERT_TRUE(call("plugin:menu|set_as_window_menu", {{"rid", first}}).ok);
  // Setting the second bar replaces the first on the window, though the first menu still exists
  // and can be closed.
  ASSERT_TRUE(call("plugin:menu|set_as_window_menu", {{"rid", second}}).ok);
  // Kept only to compare addresses; it is not used as a widget.
  void* shown = w.menuBar;

  Answer closed = call("plugin:resources|close", {{"rid", first}});
  EXPECT_TRUE(closed.ok) << closed.payload;
  EXPECT_EQ(w.menuBar, shown) << "closing a bar that is no longer shown leaves the window menu alone";
  // The handle went with the menu, so using it again is an error and not a change to some other
  // menu.
  EXPECT_EQ(call("plugin:menu|set_checked", {{"rid", first}, {"id", "file.new"}, {"checked", true}}).payload, "No such menu");

  EXPECT_TRUE(call("plugin:resources|close", {{"rid", second}}).ok);
  EXPECT_EQ(w.menuBar, nullptr);
  GList* children = gtk_container_get_children(GTK_CONTAINER(w.box));
  // The box holds the bar and the web view, so one child left shows that the bar was really
  // removed and not just hidden.
  EXPECT_EQ(g_list_length(children), 1u) << "only the web view is left";
  g_list_free(children);
  EXPECT_EQ(call("plugin:resources|close", {{"rid", second}}).payload, "No such menu");
  app().destroy_window("main");
  spin_until([] { return app().window("main") == nullptr; });
}

// A type no plugin or test registers as state, so looking it up must fail.
struct NeverRegistered {};

TEST(AppDeathTest, AStateLookedUpBeforeRegistrationStopsTheProcess) {
  // The threadsafe style starts the test program afresh for the dying statement, since a plain
  // fork would copy a process whose other threads are missing. The child therefore builds its own
  // app.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The process must end with this text on its error output; a crash without it would not pass.
  EXPECT_DEATH(app().state<NeverRegistered>(), "was used before it was registered");
}

}  // namespace
