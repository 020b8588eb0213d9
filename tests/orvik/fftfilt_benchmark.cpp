// Forward and backward transform of one block through the FFT filter, against
// the bare FFTW calls on the same transform length (with cheap and with
// measured plans) and the bare KISS FFT calls the filter used before.
#include "fftfilt.h"

#include <benchmark/benchmark.h>
#include <fftw3.h>
#include <kiss_fftr.h>

#include <mutex>
#include <random>
#include <vector>

namespace {

std::vector<float> noise(std::size_t count)
{
    std::mt19937 random(1);
    std::uniform_real_distribution<float> value(-1.0f, 1.0f);
    std::vector<float> v(count);
    for (float& x : v)
        x = value(random);
    return v;
}

// nfft = block + response = 2 x block.
void BM_KissFftForwardBackward(benchmark::State& state)
{
    const int nfft = static_cast<int>(state.range(0));
    kiss_fftr_cfg forward = kiss_fftr_alloc(nfft, 0, nullptr, nullptr);
    kiss_fftr_cfg inverse = kiss_fftr_alloc(nfft, 1, nullptr, nullptr);
    std::vector<float> input = noise(static_cast<std::size_t>(nfft / 2));
    input.resize(static_cast<std::size_t>(nfft), 0.0f);
    std::vector<kiss_fft_cpx> spectrum(static_cast<std::size_t>(nfft / 2 + 1));
    std::vector<float> output(static_cast<std::size_t>(nfft));
    for (auto _ : state) {
        kiss_fftr(forward, input.data(), spectrum.data());
        kiss_fftri(inverse, spectrum.data(), output.data());
        benchmark::DoNotOptimize(output.data());
        benchmark::ClobberMemory();
    }
    kiss_fftr_free(forward);
    kiss_fftr_free(inverse);
}

// The filter plans with FFTW_ESTIMATE; FFTW_MEASURE shows what measured
// planning would gain.
void BM_FftwForwardBackward(benchmark::State& state)
{
    const int nfft = static_cast<int>(state.range(0));
    const unsigned flags = state.range(1) != 0 ? FFTW_MEASURE : FFTW_ESTIMATE;
    float* input = fftwf_alloc_real(static_cast<std::size_t>(nfft));
    float* output = fftwf_alloc_real(static_cast<std::size_t>(nfft));
    fftwf_complex* spectrum = fftwf_alloc_complex(static_cast<std::size_t>(nfft / 2 + 1));
    fftwf_plan forward = nullptr, inverse = nullptr;
    {
        const std::lock_guard<std::mutex> guard(vozedi::fftwplannerlock());
        forward = fftwf_plan_dft_r2c_1d(nfft, input, spectrum, flags);
        inverse = fftwf_plan_dft_c2r_1d(nfft, spectrum, output, flags);
    }
    const std::vector<float> samples = noise(static_cast<std::size_t>(nfft / 2));
    std::copy(samples.begin(), samples.end(), input);
    std::fill(input + nfft / 2, input + nfft, 0.0f);
    for (auto _ : state) {
        fftwf_execute(forward);
        fftwf_execute(inverse);
        benchmark::DoNotOptimize(output);
        benchmark::ClobberMemory();
    }
    {
        const std::lock_guard<std::mutex> guard(vozedi::fftwplannerlock());
        fftwf_destroy_plan(forward);
        fftwf_destroy_plan(inverse);
    }
    fftwf_free(input);
    fftwf_free(output);
    fftwf_free(spectrum);
    state.SetLabel(state.range(1) != 0 ? "FFTW_MEASURE" : "FFTW_ESTIMATE");
}

void BM_FftfiltForwardBackward(benchmark::State& state)
{
    const int nfft = static_cast<int>(state.range(0));
    const std::uint64_t block = static_cast<std::uint64_t>(nfft / 2);
    vozedi::fftfilt filter(nfft / 2, nfft / 2);
    vozedi::matrix<float> input(1, block);
    const std::vector<float> samples = noise(block);
    std::copy(samples.begin(), samples.end(), input.data());
    vozedi::matrix<vozedi::complexbin> spectrum;
    vozedi::matrix<float> output(1, block);
    filter.preparetail(1, block);
    for (auto _ : state) {
        filter.fftforward(input, spectrum);
        filter.fftbackward(spectrum, output);
        benchmark::DoNotOptimize(output.data());
        benchmark::ClobberMemory();
    }
}

} // namespace

// Each length's pair runs back to back, so that a change in the machine's load
// between them distorts the comparison as little as possible. On a busy
// machine compare the pairs over repetitions in random order:
//   orvik_fftfilt_benchmark --benchmark_enable_random_interleaving=true
//     --benchmark_repetitions=30
BENCHMARK(BM_KissFftForwardBackward)->Arg(1024);
BENCHMARK(BM_FftwForwardBackward)->Args({1024, 0})->Args({1024, 1});
BENCHMARK(BM_FftfiltForwardBackward)->Arg(1024);
BENCHMARK(BM_KissFftForwardBackward)->Arg(2048);
BENCHMARK(BM_FftwForwardBackward)->Args({2048, 0})->Args({2048, 1});
BENCHMARK(BM_FftfiltForwardBackward)->Arg(2048);
BENCHMARK(BM_KissFftForwardBackward)->Arg(4096);
BENCHMARK(BM_FftwForwardBackward)->Args({4096, 0})->Args({4096, 1});
BENCHMARK(BM_FftfiltForwardBackward)->Arg(4096);
