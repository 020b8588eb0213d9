// Writes a C++ source that defines vozedi::plannerwisdom: the wisdom FFTW's
// planner gathers on this machine while the FFT filter plans transforms of
// the given lengths.
//
//   orvik_plannerwisdom <output.cpp> <length>...
#include "fftfilt.h"

#include <fftw3.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <mutex>
#include <string>
#include <vector>

// Returns 2 for unusable arguments, 1 when planning, export or writing fails, and 0 once the
// output is in place.
int main(int argc, char** argv)
{
    if (argc < 3) {
        std::cerr << "usage: orvik_plannerwisdom <output.cpp> <length>...\n";
        return 2;
    }
    const std::string output = argv[1];
    std::vector<vozedi::fftfilt> filters;
    std::string lengths;
    for (int i = 2; i < argc; ++i) {
        char* end = nullptr;
        const long length = std::strtol(argv[i], &end, 10);
        // Rejects text without digits and trailing characters. strtol saturates on overflow, so
        // the upper bound catches that too, and it keeps the cast to 32 bits below lossless.
        if (end == argv[i] || *end != '\0' || length < 2 || length > (1L << 24)) {
            std::cerr << "orvik_plannerwisdom: " << argv[i] << " is not a transform length\n";
            return 2;
        }
        // A filter of no response plans transforms of exactly its block.
        filters.emplace_back(static_cast<std::int32_t>(length), 0);
        // The filter settles its own transform length, so a length it would change is refused
        // instead of being listed in the output with wisdom for another size.
        if (filters.back().nfft() != length) {
            std::cerr << "orvik_plannerwisdom: the filter does not plan transforms of " << length << " samples\n";
            return 1;
        }
        lengths += (lengths.empty() ? "" : ", ") + std::string(argv[i]);
    }
    char* wisdom = nullptr;
    {
        // FFTW's planner state is shared by the whole process, so the export holds the lock that
        // guards it.
        const std::lock_guard<std::mutex> guard(vozedi::fftwplannerlock());
        wisdom = fftwf_export_wisdom_to_string();
    }
    if (wisdom == nullptr) {
        std::cerr << "orvik_plannerwisdom: FFTW gave no wisdom\n";
        return 1;
    }
    // The exported string belongs to the caller, so it is copied and freed before any later
    // return.
    const std::string text = wisdom;
    std::free(wisdom);
    // The text goes into a raw string literal, which this sequence would end early.
    if (text.find(")wisdom\"") != std::string::npos) {
        std::cerr << "orvik_plannerwisdom: the wisdom holds the literal's end\n";
        return 1;
    }

    // Written beside the target and renamed: no partial source is left.
    const std::string temporary = output + ".part";
    {
        std::ofstream out(temporary, std::ios::trunc);
        out << "// Generated during the build by orvik_plannerwisdom: FFTW's wisdom for the\n"
            << "// FFT filter's transforms of " << lengths << " samples on the building machine.\n"
            << "#include \"plannerwisdom.h\"\n\n"
            << "namespace vozedi {\n\n"
            << "const char* const plannerwisdom = R\"wisdom(" << text << ")wisdom\";\n\n"
            << "} // namespace vozedi\n";
        // Closing flushes the buffered text, so the test that follows also sees write errors that
        // appear only then.
        out.close();
        if (!out) {
            std::cerr << "orvik_plannerwisdom: cannot write " << temporary << '\n';
            std::remove(temporary.c_str());
            return 1;
        }
    }
    // The temporary name only adds a suffix, so both paths share a directory and the rename need
    // not cross file systems.
    if (std::rename(temporary.c_str(), output.c_str()) != 0) {
        std::cerr << "orvik_plannerwisdom: cannot rename " << temporary << " to " << output << '\n';
        std::remove(temporary.c_str());
        return 1;
    }
    return 0;
}
