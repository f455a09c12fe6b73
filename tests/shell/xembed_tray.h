// A system tray of the XEmbed kind, as older panels have: it owns the tray selection of
// screen 0, takes the icons that ask to dock and embeds them (reparents them into its
// window). Runs on a thread of its own with its own X connection; stop() closes that
// connection, and the save-set hands the icons back to the root window, as when a
// panel quits. An icon window that is gone before its request is handled is passed over,
// as a panel does (its X errors are ignored). Only the X tests use it, inside their own X
// server.
#pragma once

#include <poll.h>

#include <X11/Xlib.h>

#include <atomic>
#include <chrono>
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
  // Errors on the tray's own connection (an icon window already destroyed) are dropped;
  // errors on any other connection of the process go to the handler that was there.
  static inline std::atomic<Display*> tray_display_{nullptr};
  static inline XErrorHandler previous_handler_ = nullptr;
  static int on_x_error(Display* display, XErrorEvent* error) {
    if (display == tray_display_.load()) return 0;
    return previous_handler_ != nullptr ? previous_handler_(display, error) : 0;
  }

  void run() {
    Display* display = XOpenDisplay(nullptr);
    if (display != nullptr) {
      tray_display_ = display;
      XErrorHandler previous = XSetErrorHandler(on_x_error);
      if (previous != on_x_error) previous_handler_ = previous;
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
      XFlush(display);
      ++docked_;
    }
    if (display != nullptr) {
      XCloseDisplay(display);  // the save-set gives the icons back to the root
      tray_display_ = nullptr;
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
