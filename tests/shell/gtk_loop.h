// Test helpers for GTK code: turning the main loop until a condition holds (with a
// time limit), and calling the page's JavaScript in a web view.
#pragma once

#include <chrono>
#include <functional>
#include <string>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace vantorel::shell::testing {

// Runs the default main loop until `done()` or the limit; the result of done() at the end.
inline bool spin_until(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  const guint ticker = g_timeout_add(10, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
  while (!done() && std::chrono::steady_clock::now() < end) g_main_context_iteration(nullptr, TRUE);
  g_source_remove(ticker);
  return done();
}

struct JsOutcome {
  bool finished = false;
  bool ok = false;
  std::string text;  // the value as JSON, or the error's message
};

// Starts an async function body in the page; the outcome fills in as the loop turns.
inline void start_js(GtkWidget* view, const std::string& body, JsOutcome* out) {
  webkit_web_view_call_async_javascript_function(
      WEBKIT_WEB_VIEW(view), body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        auto* o = static_cast<JsOutcome*>(data);
        GError* e = nullptr;
        JSCValue* v = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &e);
        if (v == nullptr) {
          o->text = e ? e->message : "";
          if (e) g_error_free(e);
        } else {
          char* json = jsc_value_to_json(v, 0);
          o->text = json ? json : "undefined";
          g_free(json);
          g_object_unref(v);
          o->ok = true;
        }
        o->finished = true;
      },
      out);
}

// Runs an async function body in the page and waits for its outcome.
inline JsOutcome run_js(GtkWidget* view, const std::string& body) {
  JsOutcome out;
  start_js(view, body, &out);
  spin_until([&] { return out.finished; });
  return out;
}

}  // namespace vantorel::shell::testing
