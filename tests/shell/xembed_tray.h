// A system tray of the XEmbed kind, as older panels have: it owns the tray selection of
// screen 0, takes the icons that ask to dock and embeds them (reparents them into its
// window). Runs on a thread of its own with its own X connection; stop() closes that
// connection, and the save-set hands the icons back to the root window, as when a
// panel quits. As real trays do, it ignores the X errors of its own connection (an icon
// window that asked to dock may be gone before it is taken) and counts an icon as docked
// only when its embedding raised none. Only the X tests use it, inside their own X
// server, one at a time.
#pragma once

#include <poll.h>

#include <X11/Xlib.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace vantorel::shell::testing {

class XEmbedTray {
 public:
  XEmbedTray() {
    thread_ = std::thread([this] { run(); });
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait_for(lock, std::chrono::seconds(20), [this] { return ready_; });
  }
  ~XEmbedTray() { stop(); }
  XEmbedTray(const XEmbedTray&) = delete;
  XEmbedTray& operator=(const XEmbedTray&) = delete;

  bool owns_selection() {
    std::lock_guard<std::mutex> lock(mutex_);
    return owned_;
  }
  int docked() const { return docked_.load(); }
  void stop() {
    stopping_ = true;
    if (thread_.joinable()) thread_.join();
  }

 private:
  // Xlib's error handler is the process's: errors of the tray's connection are counted,
  // those of any other go to the handler that was there before.
  static inline std::atomic<Display*> own_display_{nullptr};
  static inline XErrorHandler previous_handler_ = nullptr;
  static inline std::atomic<int> own_errors_{0};
  static int on_x_error(Display* display, XErrorEvent* event) {
    if (display == own_display_.load()) {
      ++own_errors_;
      return 0;
    }
    return previous_handler_ != nullptr ? previous_handler_(display, event) : 0;
  }

  void run() {
    Display* display = XOpenDisplay(nullptr);
    if (display != nullptr) {
      own_display_ = display;
      previous_handler_ = XSetErrorHandler(on_x_error);
    }
    Window tray = 0;
    bool owned = false;
    Atom opcode = 0, xembed = 0;
    if (display != nullptr) {
      const Window root = DefaultRootWindow(display);
      tray = XCreateSimpleWindow(display, root, 0, 0, 200, 40, 0, 0, 0);
      XSelectInput(display, tray, SubstructureNotifyMask);
      XMapWindow(display, tray);
      const Atom selection = XInternAtom(display, "_NET_SYSTEM_TRAY_S0", False);
      opcode = XInternAtom(display, "_NET_SYSTEM_TRAY_OPCODE", False);
      xembed = XInternAtom(display, "_XEMBED", False);
      XSetSelectionOwner(display, selection, tray, CurrentTime);
      owned = XGetSelectionOwner(display, selection) == tray;
      // Tells the clients already waiting that a tray is there.
      XEvent manager{};
      manager.xclient.type = ClientMessage;
      manager.xclient.window = root;
      manager.xclient.message_type = XInternAtom(display, "MANAGER", False);
      manager.xclient.format = 32;
      manager.xclient.data.l[0] = CurrentTime;
      manager.xclient.data.l[1] = static_cast<long>(selection);
      manager.xclient.data.l[2] = static_cast<long>(tray);
      XSendEvent(display, root, False, StructureNotifyMask, &manager);
      XFlush(display);
    }
    {
      std::lock_guard<std::mutex> lock(mutex_);
      owned_ = owned;
      ready_ = true;
      changed_.notify_all();
    }
    while (owned && !stopping_) {
      pollfd fd{ConnectionNumber(display), POLLIN, 0};
      if (XPending(display) == 0) {
        (void)::poll(&fd, 1, 50);
        continue;
      }
      XEvent event;
      XNextEvent(display, &event);
      // SYSTEM_TRAY_REQUEST_DOCK (0): data.l[2] is the icon's window.
      if (event.type != ClientMessage || event.xclient.message_type != opcode || event.xclient.data.l[1] != 0) continue;
      const Window icon = static_cast<Window>(event.xclient.data.l[2]);
      const int errors_before = own_errors_.load();
      XAddToSaveSet(display, icon);
      XReparentWindow(display, icon, tray, 0, 0);
      XMapWindow(display, icon);
      XEvent notify{};
      notify.xclient.type = ClientMessage;
      notify.xclient.window = icon;
      notify.xclient.message_type = xembed;
      notify.xclient.format = 32;
      notify.xclient.data.l[0] = CurrentTime;
      notify.xclient.data.l[1] = 0;  // XEMBED_EMBEDDED_NOTIFY
      notify.xclient.data.l[3] = static_cast<long>(tray);
      notify.xclient.data.l[4] = 0;  // protocol version
      XSendEvent(display, icon, False, NoEventMask, &notify);
      XSync(display, False);
      if (own_errors_.load() == errors_before) ++docked_;
    }
    if (display != nullptr) {
      XCloseDisplay(display);  // the save-set gives the icons back to the root
      XSetErrorHandler(previous_handler_);
      own_display_ = nullptr;
    }
  }

  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool ready_ = false;
  bool owned_ = false;
  std::atomic<bool> stopping_{false};
  std::atomic<int> docked_{0};
};

}  // namespace vantorel::shell::testing
