// Writes a fixture file of a given size whose bytes follow fixturePattern.
#include "FixturePattern.h"

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: make_fixture <file> <size>\n");
        return 2;
    }
    const long size = std::atol(argv[2]);
    std::FILE* f = std::fopen(argv[1], "wb");
    if (f == nullptr || size < 0)
        return 1;
    for (long i = 0; i < size; ++i)
        std::fputc(fixturePattern(static_cast<std::size_t>(i)), f);
    return std::fclose(f) == 0 ? 0 : 1;
}
