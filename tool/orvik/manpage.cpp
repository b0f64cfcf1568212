// Writes the manual page orvik(1) to the file named by its argument, at build time.
#include <cstdio>
#include <string>

#include "tool/orvik/usage.hpp"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: orvik_manpage VERSION OUTPUT\n");
    return 64;
  }
  const std::string page = orvik::ManPage(argv[1]);
  std::FILE* out = std::fopen(argv[2], "w");
  if (out == nullptr || std::fwrite(page.data(), 1, page.size(), out) != page.size() ||
      std::fclose(out) != 0) {
    std::perror(argv[2]);
    return 1;
  }
  return 0;
}
