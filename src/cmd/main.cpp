#include <cstdio>

int main() {
  std::printf("orvane-visualiser %s\n", ORVANE_VERSION);
  return 0;
}
