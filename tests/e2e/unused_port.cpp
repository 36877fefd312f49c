// Prints a loopback port where nothing listens, for the end-to-end scripts.
#include <cstdio>

#include "support/loopback_port.h"

int main() {
  const int port = zov::test::UnusedLoopbackPort();
  if (port <= 0) {
    std::fprintf(stderr, "unused_port: no loopback socket could be bound\n");
    return 1;
  }
  std::printf("%d\n", port);
  return 0;
}
