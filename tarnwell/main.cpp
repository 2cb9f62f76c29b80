// Tarnwell, the stack server.
#include <csignal>
#include <cstdio>

int main() {
  std::puts("tarnwell: stack kernel not built yet");
  return 0;
}
