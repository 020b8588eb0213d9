// The cost of a log call: switched off (the common case, also on the audio
// thread) and switched on (one row appended to a file).
#include "LogRow.h"
#include "Zorv/Log.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include <unistd.h>

static void BM_LogSwitchedOff(benchmark::State& state)
{
    // Built outside the loop, so that only the call itself is timed.
    const Zorv::LogRecord off{false, 0};
    for (auto _ : state)
        Zorv::AppendLogRow(off, "Bypassed processing", Zorv::Msg::Binaural, "");
}
BENCHMARK(BM_LogSwitchedOff);

static void BM_FormatRow(benchmark::State& state)
{
    // DoNotOptimize keeps the compiler from dropping a row that nothing reads.
    for (auto _ : state)
        benchmark::DoNotOptimize(Zorv::FormatLogRow("Loaded preset #2", Zorv::Msg::Binaural, "", 1234));
}
BENCHMARK(BM_FormatRow);

static void BM_LogRowAppended(benchmark::State& state)
{
    namespace fs = std::filesystem;
    // The process id keeps runs at the same time in separate folders.
    const auto home = fs::temp_directory_path() / ("zorv_log_bench_" + std::to_string(::getpid()));
    const auto folder = home / ".config" / "Duvive" / "com.quillonde.vantide";
    fs::create_directories(folder);
    const char* oldHome = std::getenv("HOME");
    // Copied now, because the setenv below may invalidate the pointer that getenv returned.
    const std::string saved = oldHome != nullptr ? oldHome : "";
    ::setenv("HOME", home.c_str(), 1);
    // Creates the log empty, so that the file exists before the first row is appended.
    std::FILE* f = std::fopen((folder / "log.html").c_str(), "w");
    if (f != nullptr)
        std::fclose(f);

    // The clock is read once here and is not part of the measured cost.
    const Zorv::LogRecord on{true, Zorv::NowMs()};
    for (auto _ : state)
        Zorv::AppendLogRow(on, "Loaded preset #2", Zorv::Msg::Binaural, "");

    ::setenv("HOME", saved.c_str(), 1);
    fs::remove_all(home);
}
BENCHMARK(BM_LogRowAppended);
