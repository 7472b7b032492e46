// Loads one S-record file as the download tool does (read, then parse into
// the 4 MiB image) and ends: bench_support times and weighs it as a whole
// process beside srec_cat. Exit status 0 when the file parsed.
#include <cstdio>

#include "support/s19.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: s19_load <file>\n");
    return 2;
  }
  zym::S19 image(argv[1]);
  return image.Parse() ? 0 : 1;
}
