// A small program that the signature tests sign, alter and verify. Each build
// flavour differs in its bytes, as two releases of the program do.
#include <cstdio>

int main() {
  std::printf("sample %d\n", SAMPLE_FLAVOUR);
  return 0;
}
