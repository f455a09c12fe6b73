/* An LD_PRELOAD shim for the tray tests: the AppIndicator library's own g_bus_get gets
 * its answer 500 ms late, so the library sees the StatusNotifier watcher before it has
 * its session bus, the order that is otherwise rare. Every other caller of g_bus_get
 * (GLib's own name watching, the menu server, the program) goes straight through. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <string.h>

#include <gio/gio.h>

enum { kBusDelayMs = 500 };

typedef void (*BusGet)(GBusType, GCancellable*, GAsyncReadyCallback, gpointer);

typedef struct {
  GBusType bus_type;
  GCancellable* cancellable;
  GAsyncReadyCallback callback;
  gpointer user_data;
} DelayedCall;

static BusGet real_bus_get(void) {
  static BusGet real = NULL;
  if (real == NULL) real = (BusGet)dlsym(RTLD_NEXT, "g_bus_get");
  return real;
}

static gboolean from_indicator_library(const void* caller) {
  Dl_info info;
  return dladdr(caller, &info) != 0 && info.dli_fname != NULL &&
         strstr(info.dli_fname, "libayatana-appindicator") != NULL;
}

static gboolean run_delayed(gpointer data) {
  DelayedCall* call = data;
  real_bus_get()(call->bus_type, call->cancellable, call->callback, call->user_data);
  if (call->cancellable != NULL) g_object_unref(call->cancellable);
  g_free(call);
  return G_SOURCE_REMOVE;
}

void g_bus_get(GBusType bus_type, GCancellable* cancellable, GAsyncReadyCallback callback, gpointer user_data) {
  if (!from_indicator_library(__builtin_return_address(0))) {
    real_bus_get()(bus_type, cancellable, callback, user_data);
    return;
  }
  DelayedCall* call = g_new0(DelayedCall, 1);
  call->bus_type = bus_type;
  call->cancellable = cancellable != NULL ? g_object_ref(cancellable) : NULL;
  call->callback = callback;
  call->user_data = user_data;
  /* Answered where the caller would be answered: its thread-default main context. */
  GSource* timer = g_timeout_source_new(kBusDelayMs);
  g_source_set_callback(timer, run_delayed, call, NULL);
  GMainContext* context = g_main_context_ref_thread_default();
  g_source_attach(timer, context);
  g_main_context_unref(context);
  g_source_unref(timer);
}
