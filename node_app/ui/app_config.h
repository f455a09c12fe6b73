// The application's built-in configuration: product name, version, identifier, the main
// window and the default icon. Static data; the desktop shell reads it at start-up.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace vantorel::ui {

struct WindowConfig {
  std::string_view label;  // "main"
  std::string_view title;  // "Vantorel Node"
  int width = 0;           // inner size
  int height = 0;
  int min_width = 0;
  int min_height = 0;
  bool resizable = true;
  bool decorated = true;
  bool focused = true;
};

struct AppConfig {
  std::string_view product_name;  // "Vantorel Node"
  std::string_view version;       // the project's version
  std::string_view identifier;    // reverse-domain, never changed: local storage lives under it
  std::string_view authors;
  std::string_view package_name;  // "vantorel-node"
  WindowConfig main_window;
  std::string_view description;  // one line; not shown by the program
};

const AppConfig& app_config();

// The icon files the package lists, in this order.
inline constexpr std::string_view kIconFiles[] = {"icons/icon.ico", "icons/icon.png"};

// The default icon: 256x256 pixels, RGBA, rows top to bottom (262,144 bytes), every
// pixel opaque. The same artwork as icons/icon.png and icons/icon.ico.
inline constexpr int kIconSize = 256;
struct Icon {
  int width = 0;
  int height = 0;
  std::span<const std::uint8_t> rgba;
};
Icon default_icon();

}  // namespace vantorel::ui
