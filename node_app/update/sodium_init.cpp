#include "node_app/update/sodium_init.h"

#include <sodium.h>

namespace vantorel::update {

void ensure_sodium() {
  // sodium_init is itself safe to call again and from several threads.
  static const int initialised = sodium_init();
  (void)initialised;
}

}  // namespace vantorel::update
