// The preferences window and the spelling language against real windows and web views. Needs a
// display: ctest runs this under xvfb-run.
#include "src/settings/windows.h"

#include <brotli/encode.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "host/testing/web_view_testing.h"

namespace settings {
namespace {

using host::testing::evaluate;
using host::testing::spin_until;

namespace fs = std::filesystem;

host::testing::TestAssets g_assets;
std::unique_ptr<host::App> g_app;
std::vector<std::string> g_warnings;
int g_spelling_applied = 0;


// The settings file of this process names German as the spelling language; it is read once,
// when the first web view is built.
host::App& app() {
  if (g_app) return *g_app;
  char dir[] = "/tmp/settings-windows-XXXXXX";
  if (!mkdtemp(dir)) std::abort();
  setenv("XDG_CONFIG_HOME", dir, 1);
  fs::create_directories(fs::path(dir) / "dev.quelmar.scribbet");
  std::ofstream(fs::path(dir) / "dev.quelmar.scribbet" / "settings.json")
      << R"({"spellcheckLanguage": "de-DE"})";

  g_assets.add("/index.html", "<!doctype html><p>document</p>");
  g_assets.add("/preferences.html", "<!doctype html><title>Preferences</title><p>preferences</p>");
  config::AppContext context;
  context.productName = "Scribbet";
  context.version = "0.1.0";
  context.identifier = "dev.quelmar.scribbet.test";
  context.assets = g_assets.map();
  host::Builder builder;
  builder.before_first_web_view([](host::App& a) {
    ++g_spelling_applied;
    apply_spelling_language(a, [](std::string_view text) { g_warnings.emplace_back(text); });
  });
  g_app = builder.build(std::move(context));
  // Work handed to the main thread runs in this thread's iterations, never on the caller's.
  g_main_context_acquire(nullptr);
  return *g_app;
}


bool loaded(host::Window& w) { return !webkit_web_view_is_loading(WEBKIT_WEB_VIEW(w.view)); }

int count_preferences_windows() {
  int count = 0;
  for (const auto& label : app().window_labels()) count += label == "preferences";
  return count;
}

// open_preferences as the dispatcher runs it: on task threads, two at once.
void open_from_two_tasks() {
  std::exception_ptr failures[2];
  bool done[2] = {false, false};
  std::thread tasks[2];
  for (int i = 0; i < 2; ++i) {
    tasks[i] = std::thread([&, i] {
      try {
        open_preferences(app());
      } catch (...) {
        failures[i] = std::current_exception();
      }
      done[i] = true;
    });
  }
  EXPECT_TRUE(spin_until([&] { return done[0] && done[1]; }));
  for (auto& t : tasks) t.join();
  for (auto& f : failures) EXPECT_FALSE(f);
}

TEST(PreferencesWindow, TwoCallsAtOnceBuildOneFixedCentredWindowAndLaterCallsKeepItsPage) {
  host::Window& document = app().create_window({.label = "main", .title = "Scribbet"});
  ASSERT_TRUE(spin_until([&] { return loaded(document); }));

  open_from_two_tasks();
  EXPECT_EQ(count_preferences_windows(), 1);
  host::Window* prefs = app().window("preferences");
  ASSERT_NE(prefs, nullptr);
  // Built hidden, the window shows itself once its page has loaded, never while it loads.
  auto* gtkWindow = GTK_WINDOW(prefs->gtkWindow);
  bool finished = false;
  g_signal_connect(prefs->view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer data) {
                     if (event == WEBKIT_LOAD_FINISHED) *static_cast<bool*>(data) = true;
                   }),
                   &finished);
  bool shownWhileLoading = false;
  ASSERT_TRUE(spin_until([&] {
    if (gtk_widget_get_visible(GTK_WIDGET(gtkWindow)) && !finished) shownWhileLoading = true;
    return finished;
  }));
  EXPECT_FALSE(shownWhileLoading);
  EXPECT_TRUE(spin_until([&] { return gtk_widget_get_visible(GTK_WIDGET(gtkWindow)); }));
  EXPECT_EQ(evaluate(*prefs, "location.href"), "\"app://localhost/preferences.html\"");

  EXPECT_STREQ(gtk_window_get_title(gtkWindow), "Preferences");
  EXPECT_FALSE(gtk_window_get_resizable(gtkWindow));
  int width = 0, height = 0;
  ASSERT_TRUE(spin_until([&] {
    gtk_window_get_size(gtkWindow, &width, &height);
    return width == 760 && height == 540;
  })) << width << "x" << height;
  GdkRectangle screen{};
  gdk_monitor_get_geometry(gdk_display_get_primary_monitor(gdk_display_get_default()), &screen);
  int x = 0, y = 0;
  gtk_window_get_position(gtkWindow, &x, &y);
  EXPECT_NEAR(x, screen.x + (screen.width - width) / 2, 2);
  EXPECT_NEAR(y, screen.y + (screen.height - height) / 2, 2);

  // asking again brings the open window forward without loading its page again
  evaluate(*prefs, "window.marker = 'kept'; 1");
  open_from_two_tasks();
  EXPECT_EQ(count_preferences_windows(), 1);
  EXPECT_EQ(app().window("preferences"), prefs);
  EXPECT_EQ(evaluate(*prefs, "window.marker"), "\"kept\"");
  EXPECT_TRUE(gtk_widget_get_visible(GTK_WIDGET(gtkWindow)));

  app().destroy_window("main");
  app().destroy_window("preferences");
  EXPECT_TRUE(spin_until([] { return app().window_labels().empty(); }));
}

TEST(PreferencesWindow, ClosingDestroysItWithoutAskingThePageAndWithoutOneIsNothing) {
  std::vector<std::string> warnings;
  auto warn = [&](std::string_view text) { warnings.emplace_back(text); };
  close_preferences_window(app(), warn);  // none open

  open_preferences(app());
  host::Window* prefs = app().window("preferences");
  ASSERT_NE(prefs, nullptr);
  ASSERT_TRUE(spin_until([&] { return loaded(*prefs); }));
  // a page that listens to close requests would keep a closing window open
  prefs->listeners[1] = host::kCloseRequestedEvent;
  close_preferences_window(app(), warn);
  EXPECT_TRUE(spin_until([] { return app().window("preferences") == nullptr; }));
  EXPECT_TRUE(warnings.empty());

  // after it closed, the next call builds it anew
  open_preferences(app());
  EXPECT_EQ(count_preferences_windows(), 1);
  app().destroy_window("preferences");
  EXPECT_TRUE(spin_until([] { return app().window_labels().empty(); }));
}

TEST(SpellingLanguage, TheFileLanguageReachesEveryWebViewOnceBeforeTheFirst) {
  open_preferences(app());
  host::Window* prefs = app().window("preferences");
  ASSERT_NE(prefs, nullptr);
  ASSERT_TRUE(spin_until([&] { return loaded(*prefs); }));
  EXPECT_EQ(g_spelling_applied, 1);
  EXPECT_EQ(evaluate(*prefs, "navigator.language"), "\"de-DE\"");

  auto* context = WEBKIT_WEB_CONTEXT(app().web_context());
  EXPECT_TRUE(webkit_web_context_get_spell_checking_enabled(context));
  const gchar* const* inUse = webkit_web_context_get_spell_checking_languages(context);
  const bool installed = inUse && inUse[0] && std::string(inUse[0]) == "de_DE";
  // without the German dictionary the language stays chosen and a warning says what is missing
  if (installed) {
    EXPECT_TRUE(g_warnings.empty());
  } else {
    ASSERT_EQ(g_warnings.size(), 1u);
    EXPECT_NE(g_warnings[0].find("de_DE"), std::string::npos) << g_warnings[0];
  }
  app().destroy_window("preferences");
  EXPECT_TRUE(spin_until([] { return app().window_labels().empty(); }));
}

}  // namespace
}  // namespace settings
