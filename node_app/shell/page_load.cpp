#include "node_app/shell/page_load.h"

namespace vantorel::shell {

PageLoadStep next_page_load_step(const PageLoad& load) {
  if (load.page_called) return PageLoadStep::Loaded;
  return load.navigations < kMaxPageNavigations ? PageLoadStep::NavigateAgain : PageLoadStep::GiveUp;
}

}  // namespace vantorel::shell
