// Placeholder until the process entry lands; replaced wholesale.
#include <cstdio>

int main() {
  std::fputs("Uso: velmor-escrow [--config file] <keygen|token|keygen-sign|sign-config|user-add|user-disable|serve>\n",
             stderr);
  return 2;
}
