#include "node_app/ui/app_config.h"

#include "node_app/service/build_info.h"
#include "node_app/ui/embedded.h"

namespace vantorel::ui {

const AppConfig& app_config() {
  static const AppConfig config{
      .product_name = "Vantorel Node",
      .version = service::kAppVersion,
      // Never change it: the page's local storage belongs to this identifier.
      .identifier = "net.vantorel.node",
      .authors = "Vantorel",
      .package_name = "vantorel-node",
      .main_window =
          WindowConfig{
              .label = "main",
              .title = "Vantorel Node",
              .width = 1040,
              .height = 760,
              .min_width = 760,
              .min_height = 620,
          },
      .description = "Desktop launcher of a Vantorel compute network node",
  };
  return config;
}

Icon default_icon() { return Icon{kIconSize, kIconSize, embedded::icon_rgba()}; }

}  // namespace vantorel::ui
