// The main window under its own X server (no window manager, so the size hints are
// read as the window manager would read them): sizes, icon, close turned into hide.
#include "node_app/shell/main_window.h"

#include <cstdio>

#include <gtest/gtest.h>

#include "tests/shell/gtk_loop.h"
#include "tests/shell/x_test_main.h"

// Last: Xlib's macros (None, Bool, ...) would clash with the test framework's names.
#include <gdk/gdkx.h>

namespace vantorel::shell {
namespace {

using testing::run_output;
using testing::spin_until;

class MainWindow : public ::testing::Test {
 protected:
  void SetUp() override { window = create_main_window(ui::app_config().main_window, ui::default_icon()); }
  void TearDown() override { gtk_widget_destroy(window); }
  std::string xid() const { return std::to_string(gdk_x11_window_get_xid(gtk_widget_get_window(window))); }

  GtkWidget* window = nullptr;
};

TEST_F(MainWindow, SizesTitleAndIcon) {
  show_main_window(window);
  ASSERT_TRUE(spin_until([this] { return gtk_widget_get_mapped(window); }));
  const std::string hints = run_output("xprop -id " + xid() + " WM_NORMAL_HINTS");
  EXPECT_NE(hints.find("program specified minimum size: 760 by 620"), std::string::npos) << hints;
  EXPECT_EQ(hints.find("maximum size"), std::string::npos) << hints;
  const std::string info = run_output("xwininfo -id " + xid());
  EXPECT_NE(info.find("Width: 1040"), std::string::npos) << info;
  EXPECT_NE(info.find("Height: 760"), std::string::npos) << info;
  EXPECT_NE(info.find("\"Vantorel Node\""), std::string::npos) << info;
  EXPECT_TRUE(gtk_window_get_resizable(GTK_WINDOW(window)));
  EXPECT_TRUE(gtk_window_get_decorated(GTK_WINDOW(window)));
  GdkPixbuf* icon = gtk_window_get_icon(GTK_WINDOW(window));
  ASSERT_NE(icon, nullptr);
  EXPECT_EQ(gdk_pixbuf_get_width(icon), 256);
  EXPECT_EQ(gdk_pixbuf_get_height(icon), 256);
}

TEST_F(MainWindow, CloseHidesWhileATrayHostCanBringItBack) {
  bool host = true;
  int ended = 0;
  hide_on_close(window, [&host] { return host; }, [&ended] { ++ended; });
  show_main_window(window);
  ASSERT_TRUE(spin_until([this] { return gtk_widget_get_mapped(window); }));

  gtk_window_close(GTK_WINDOW(window));
  ASSERT_TRUE(spin_until([this] { return !gtk_widget_get_visible(window); }));
  EXPECT_EQ(ended, 0);

  show_main_window(window);  // what "Ouvrir Vantorel Node" does
  ASSERT_TRUE(spin_until([this] { return gtk_widget_get_mapped(window); }));

  host = false;  // no StatusNotifier host: nothing could show the window again
  gtk_window_close(GTK_WINDOW(window));
  ASSERT_TRUE(spin_until([&ended] { return ended == 1; }));
  EXPECT_TRUE(GTK_IS_WINDOW(window));
}

}  // namespace
}  // namespace vantorel::shell

int main(int argc, char** argv) {
  return vantorel::shell::testing::run_tests_in_x_session(argc, argv, [](int& c, char**& v) { gtk_init(&c, &v); });
}
