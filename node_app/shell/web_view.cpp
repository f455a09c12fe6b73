#include "node_app/shell/web_view.h"

#include <webkit2/webkit2.h>

#include "node_app/common/json.h"
#include "node_app/service/control_texts.h"
#include "node_app/shell/bootstrap.h"
#include "node_app/shell/page_assets.h"
#include "node_app/shell/shell_texts.h"
#include "node_app/shell/ui_thread.h"

namespace vantorel::shell {
namespace {

struct ViewData {
  CommandHandler handler;
  ThreadStarter start_thread;
};

void serve_scheme_request(WebKitURISchemeRequest* request, gpointer) {
  const char* given = webkit_uri_scheme_request_get_uri(request);
  const std::string uri = given ? given : "";
  const std::optional<std::string> path = app_uri_path(uri);
  Result<ServedAsset> asset = path ? serve_asset(*path) : Result<ServedAsset>(error("asset_not_found: " + uri));
  if (!asset) {
    GError* e = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, asset.error().c_str());
    webkit_uri_scheme_request_finish_error(request, e);
    g_error_free(e);
    return;
  }
  auto* bytes = new std::string(std::move(asset->bytes));
  GBytes* body = g_bytes_new_with_free_func(bytes->data(), bytes->size(),
                                            [](gpointer p) { delete static_cast<std::string*>(p); }, bytes);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(body);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(body)));
  webkit_uri_scheme_response_set_content_type(response, asset->content_type.c_str());
  // The page's fetches see the type too.
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_replace(headers, "Content-Type", asset->content_type.c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(body);
}

WebKitWebContext* shared_context(const WebViewOptions& options) {
  static WebKitWebContext* context = [&] {
    WebKitWebsiteDataManager* manager = webkit_website_data_manager_new(
        "base-data-directory", options.data_dir.c_str(), "base-cache-directory", options.cache_dir.c_str(), nullptr);
    WebKitWebContext* c = webkit_web_context_new_with_website_data_manager(manager);
    g_object_unref(manager);
    const std::string scheme(kAppScheme);
    webkit_web_context_register_uri_scheme(c, scheme.c_str(), serve_scheme_request, nullptr, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(c);
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
    return c;
  }();
  return context;
}

// Navigation stays on the application's origin; no new window is ever opened.
gboolean decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    if (!is_app_uri(uri ? uri : "")) {
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
  }
  return FALSE;
}

std::string string_property(JSCValue* object, const char* name) {
  JSCValue* v = jsc_value_object_get_property(object, name);
  std::string out;
  if (jsc_value_is_string(v)) {
    char* s = jsc_value_to_string(v);
    out = s;
    g_free(s);
  }
  g_object_unref(v);
  return out;
}

// The {cmd, args} message as a request; args absent or undefined is an empty object.
CommandRequest read_request(JSCValue* message) {
  CommandRequest request;
  if (!jsc_value_is_object(message)) return request;
  request.name = string_property(message, "cmd");
  JSCValue* args = jsc_value_object_get_property(message, "args");
  if (!jsc_value_is_undefined(args)) {
    char* json = jsc_value_to_json(args, 0);
    if (json != nullptr) {
      if (std::optional<nlohmann::json> parsed = common::parse_json(json)) request.body = std::move(*parsed);
      g_free(json);
    }
  }
  g_object_unref(args);
  return request;
}

void send_answer(WebKitScriptMessageReply* reply, JSCContext* context, const Result<std::string>& answer) {
  if (answer) {
    JSCValue* value = jsc_value_new_from_json(context, answer->c_str());
    webkit_script_message_reply_return_value(reply, value);
    g_object_unref(value);
  } else {
    webkit_script_message_reply_return_error_message(reply, answer.error().c_str());
  }
}

gboolean on_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply, gpointer user) {
  auto* view = static_cast<WebKitWebView*>(user);
  auto* data = static_cast<ViewData*>(g_object_get_data(G_OBJECT(view), "vantorel-view-data"));
  CommandRequest request = read_request(message);
  JSCContext* context = jsc_value_get_context(message);
  const char* uri = webkit_web_view_get_uri(view);
  if (data == nullptr || !is_app_uri(uri ? uri : "")) {
    send_answer(reply, context, error(service::texts::fill(texts::kCommandNotFound, request.name)));
    return TRUE;
  }
  webkit_script_message_reply_ref(reply);
  g_object_ref(context);
  std::function<void()> body = [handler = data->handler, request = std::move(request), reply, context] {
    Result<std::string> answer = error(std::string("command_failed"));
    run_guarded([&] { answer = handler(request); });
    post_to_ui([reply, context, answer = std::move(answer)] {
      send_answer(reply, context, answer);
      webkit_script_message_reply_unref(reply);
      g_object_unref(context);
    });
  };
  Status started = error(std::string("thread_start_failed"));
  run_guarded([&] { started = data->start_thread(std::move(body)); });
  if (!started) {
    // No thread for the command: the page gets the failure as the command's error.
    send_answer(reply, context, error(started.error()));
    webkit_script_message_reply_unref(reply);
    g_object_unref(context);
  }
  return TRUE;
}

}  // namespace

GtkWidget* create_web_view(const WebViewOptions& options, CommandHandler handler) {
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  webkit_user_content_manager_register_script_message_handler_with_reply(content, kMessageHandlerName, nullptr);
  GtkWidget* widget = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", shared_context(options),
                                              "user-content-manager", content, nullptr));
  g_object_unref(content);
  WebKitSettings* settings = webkit_web_view_get_settings(WEBKIT_WEB_VIEW(widget));
  webkit_settings_set_enable_developer_extras(settings, options.developer_extras);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);

  g_object_set_data_full(G_OBJECT(widget), "vantorel-view-data", new ViewData{std::move(handler), options.start_thread},
                         [](gpointer p) { delete static_cast<ViewData*>(p); });
  g_signal_connect(content, "script-message-with-reply-received::vantorel", G_CALLBACK(on_message), widget);
  g_signal_connect(widget, "decide-policy", G_CALLBACK(decide_policy), nullptr);
  return widget;
}

void load_start_page(GtkWidget* web_view) {
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(web_view), std::string(kStartUri).c_str());
}

WebViewOptions default_web_view_options(std::string_view identifier) {
  WebViewOptions options;
  options.data_dir = std::filesystem::path(g_get_user_data_dir()) / std::string(identifier);
  options.cache_dir = std::filesystem::path(g_get_user_cache_dir()) / std::string(identifier);
  options.developer_extras = development_build();
  return options;
}

}  // namespace vantorel::shell
