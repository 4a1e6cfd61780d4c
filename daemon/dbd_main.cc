#include "daemon/dbd_main.h"

#include <cstdio>

namespace kestrelon::dbd {

int RunDaemon(int, char**) {
  std::fputs("kestrelon-dbd: not built yet\n", stderr);
  return 1;
}

}  // namespace kestrelon::dbd
