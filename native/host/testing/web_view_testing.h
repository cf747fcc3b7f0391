// Helpers for tests that run real windows and web views under a virtual display: an in-memory
// asset table, spinning the main loop until something happened, and running a page script.
#pragma once

#include <brotli/encode.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <deque>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "config/context.h"
#include "host/app.h"

namespace host::testing {

// Pages served to test windows; the compressed bytes live as long as the table.
class TestAssets {
 public:
  void add(std::string_view path, const std::string& raw) {
    std::string packed(BrotliEncoderMaxCompressedSize(raw.size()) + 16, '\0');
    std::size_t size = packed.size();
    BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, raw.size(),
                          reinterpret_cast<const uint8_t*>(raw.data()), &size,
                          reinterpret_cast<uint8_t*>(packed.data()));
    packed.resize(size);
    paths_.emplace_back(path);
    blobs_.push_back(std::move(packed));
    assets_.push_back({paths_.back(), reinterpret_cast<const unsigned char*>(blobs_.back().data()),
                       blobs_.back().size(), raw.size()});
  }

  config::AssetMap map() const {
    config::AssetMap map;
    map.entries = assets_.data();
    map.count = assets_.size();
    return map;
  }

 private:
  std::deque<std::string> paths_;
  std::deque<std::string> blobs_;
  std::vector<config::Asset> assets_;
};

// Runs the main loop until `done` answers true; false when `ms` passed first.
template <class F>
bool spin_until(F done, int ms = 15000) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    if (!g_main_context_iteration(nullptr, FALSE)) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// Runs a script in the page of a window and answers its value as JSON text.
inline std::string evaluate(host::Window& w, const std::string& script) {
  struct Result {
    bool done = false;
    std::string json;
  } result;
  webkit_web_view_evaluate_javascript(
      WEBKIT_WEB_VIEW(w.view), script.c_str(), -1, nullptr, nullptr, nullptr,
      [](GObject* view, GAsyncResult* res, gpointer data) {
        auto* r = static_cast<Result*>(data);
        GError* error = nullptr;
        JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), res, &error);
        if (value) {
          char* text = jsc_value_to_json(value, 0);
          r->json = text ? text : "undefined";
          g_free(text);
          g_object_unref(value);
        } else {
          r->json = std::string("error: ") + (error ? error->message : "?");
          g_clear_error(&error);
        }
        r->done = true;
      },
      &result);
  EXPECT_TRUE(spin_until([&] { return result.done; }));
  return result.json;
}

}  // namespace host::testing
