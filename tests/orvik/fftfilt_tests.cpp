/*
 * Checks the FFT filter from single transforms up to whole filtered streams. Spectra are held
 * against a direct sum in double, returned blocks against the samples that went in, and at the end
 * a stream built from forward, multiply and backward steps against a time-domain convolution. The
 * filter carries its tail from one backward call to the next, so the order of calls matters: some
 * tests reuse one filter to see what it keeps, others build a fresh one to have none. Refusals are
 * matched by function name and message, so rewording a message in the filter means changing it
 * here too.
 */
#include "fftfilt.h"
#include "vozedi_testing.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <limits>
#include <random>

using vozedi::complexbin;
using vozedi::fftfilt;
using vozedi::matrix;
using vozedi_testing::elements;
using vozedi_testing::fails;
using vozedi_testing::kFilterSource;
using vozedi_testing::shape;
using vozedi_testing::Shape;
using F = matrix<float>;
using C = matrix<complexbin>;

namespace {

// The seed fixes the samples, so a failing comparison repeats with the same data. Values are drawn
// in linear index order.
F randomRows(std::uint64_t rows, std::uint64_t columns, unsigned seed)
{
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> value(-1.0f, 1.0f);
    F m(rows, columns);
    for (std::uint64_t k = 0; k < m.numel(); ++k)
        m(k) = value(random);
    return m;
}

// Half spectrum of `x` zero-padded to n, by the defining sum in double.
std::vector<std::complex<double>> dft(const float* x, std::uint64_t count, std::uint64_t n)
{
    const double pi = 3.14159265358979323846;
    std::vector<std::complex<double>> bins(n / 2 + 1);
    // The bins run up to and including n / 2, so n = 8 gives 5. Taking b * k modulo n keeps the
    // angle within one turn: b = 4, k = 3 gives 12 % 8 = 4, an angle of -pi instead of -3 pi.
    for (std::uint64_t b = 0; b <= n / 2; ++b)
        for (std::uint64_t k = 0; k < count; ++k)
            bins[b] += std::polar(static_cast<double>(x[k]), -2.0 * pi * double(b * k % n) / double(n));
    return bins;
}

// The column check comes first, so that a spectrum of the wrong width is not indexed. A fatal
// failure here ends only this helper; the calling test goes on.
void expectSpectrum(const C& spectrum, std::uint64_t row, const std::vector<std::complex<double>>& expected)
{
    ASSERT_EQ(spectrum.columns(), expected.size());
    for (std::uint64_t b = 0; b < expected.size(); ++b) {
        EXPECT_NEAR(spectrum(row, b).r, expected[b].real(), 1e-4) << "bin " << b;
        EXPECT_NEAR(spectrum(row, b).i, expected[b].imag(), 1e-4) << "bin " << b;
    }
}

} // namespace

TEST(FftFilter, TransformLengthIsTheNextPowerOfTwoOfBlockPlusResponse)
{
    struct Case {
        std::int32_t block, response, nfft;
    };
    // A sum that is a power of two already is kept, as 512 + 512 = 1024, while 4097 + 4096 = 8193
    // is one over 8192 and needs 16384. Either length may be zero as long as the sum reaches 2.
    const Case cases[] = {
        {512, 256, 1024},
        {512, 512, 1024},
        {1024, 200, 2048},
        {64, 1, 128},
        {1, 1, 2},
        {0, 3, 4},
        {3, 0, 4},
        {4096, 4096, 8192},
        {4097, 4096, 16384},
    };
    for (const auto& c : cases) {
        const fftfilt filter(c.block, c.response);
        EXPECT_EQ(filter.nfft(), c.nfft) << c.block << " + " << c.response;
        // Construction alone gives the tail no size; that waits for preparetail or the first
        // backward call.
        EXPECT_EQ(shape(filter.tail()), (Shape{0, 0}));
    }
}

TEST(FftFilter, SizesWithoutAUsableTransformLengthAreRejected)
{
    const std::int32_t largest = std::numeric_limits<std::int32_t>::max();
    // The pair -1 and 10 adds up to an acceptable 9, so the signs need a check of their own. 1 <<
    // 30 plus 1 is one over the limit, and twice the largest value does not fit 32 bits, so the
    // sum has to be formed in a wider type.
    const std::pair<std::int32_t, std::int32_t> cases[] = {
        {0, 0},
        {1, 0},
        {-1, 10},
        {10, -1},
        {-5, -5},
        {1 << 30, 1},
        {largest, largest},
    };
    for (const auto& [block, response] : cases)
        EXPECT_TRUE(fails([&] { fftfilt(block, response); }, kFilterSource, "fftfilt",
            "Block and response lengths must not be negative and must add up to between 2 and 1073741824."))
            << block << " + " << response;
}

TEST(FftFilter, ForwardGivesZeroPaddedHalfSpectraPerRow)
{
    fftfilt filter(5, 3); // nfft 8
    ASSERT_EQ(filter.nfft(), 8);
    const F rows = randomRows(3, 5, 1);
    C spectra;
    filter.fftforward(rows, spectra);
    ASSERT_EQ(shape(spectra), (Shape{3, 5}));
    for (std::uint64_t r = 0; r < 3; ++r) {
        SCOPED_TRACE(r);
        // Rows lie one after another in memory, so row r starts at r * 5.
        expectSpectrum(spectra, r, dft(rows.data() + r * 5, 5, 8));
        // The first and last bins of a real signal have no imaginary part, and here it must be
        // exactly zero, not just small.
        EXPECT_EQ(spectra(r, 0).i, 0.0f);
        EXPECT_EQ(spectra(r, 4).i, 0.0f);
    }

    // A full row first, then shorter rows: the padding is zero again.
    filter.fftforward(F(1, 8, 1.0f), spectra);
    const F shorter = randomRows(2, 3, 2);
    filter.fftforward(shorter, spectra);
    ASSERT_EQ(shape(spectra), (Shape{2, 5}));
    expectSpectrum(spectra, 0, dft(shorter.data(), 3, 8));
    expectSpectrum(spectra, 1, dft(shorter.data() + 3, 3, 8));

    // Rows of the full length (transformed where they are) give the same
    // bins as the same samples padded by the filter.
    F full(3, 8, 0.0f);
    for (std::uint64_t r = 0; r < 3; ++r)
        for (std::uint64_t k = 0; k < 5; ++k)
            full(r, k) = rows(r, k);
    C fromFull, fromPadded;
    filter.fftforward(full, fromFull);
    filter.fftforward(rows, fromPadded);
    // Equality is exact because both ways must feed the same eight samples to the same transform;
    // a tolerance would hide a difference between the two paths.
    for (std::uint64_t k = 0; k < fromFull.numel(); ++k) {
        EXPECT_EQ(fromFull(k).r, fromPadded(k).r) << k;
        EXPECT_EQ(fromFull(k).i, fromPadded(k).i) << k;
    }
}

TEST(FftFilter, RowFormsGiveTheBitsOfTheMatrixForms)
{
    // Rows of changing lengths through one filter (the padding a longer row
    // left must not reach a shorter one), each against a fresh filter's
    // matrix transform; then channels back to time one spectrum at a time
    // against the matrix form, tails included, over several calls.
    fftfilt filter(12, 5); // nfft 32
    // 32 / 2 + 1. That 12 + 5 is also 17 is a coincidence.
    const std::uint64_t bins = 17;
    const std::uint64_t lengths[] = {32, 3, 20, 12, 32, 1, 0, 7};
    unsigned seed = 10;
    for (std::uint64_t count : lengths) {
        SCOPED_TRACE(count);
        // A count of 0 still gets a row of one sample, so the pointer form receives a real address
        // with nothing to read, while the matrix form gets a row without columns. Both must give
        // the spectrum of padding alone.
        const F row = randomRows(1, std::max<std::uint64_t>(count, 1), seed++);
        F exact(1, count);
        std::copy_n(row.data(), count, exact.data());
        fftfilt fresh(12, 5);
        C expected;
        fresh.fftforward(exact, expected);
        const complexbin* view = filter.fftforwardrow(row.data(), count);
        for (std::uint64_t b = 0; b < bins; ++b) {
            EXPECT_EQ(view[b].r, expected(b).r) << b;
            EXPECT_EQ(view[b].i, expected(b).i) << b;
        }
        std::vector<complexbin> copied(bins);
        filter.fftforwardrow(row.data(), count, copied.data());
        for (std::uint64_t b = 0; b < bins; ++b) {
            EXPECT_EQ(copied[b].r, expected(b).r) << b;
            EXPECT_EQ(copied[b].i, expected(b).i) << b;
        }
    }

    // Each filter keeps its own tail, so both must see the same calls in the same order to stay
    // comparable. The tail here has 32 - 12 = 20 columns for each of the three rows.
    fftfilt byMatrix(12, 5), byPointer(12, 5);
    byMatrix.preparetail(3, 12);
    byPointer.preparetail(3, 12);
    F fromMatrix(3, 12), scratch(1, 12);
    for (unsigned call = 0; call < 4; ++call) {
        C spectra;
        byMatrix.fftforward(randomRows(3, 12, 40 + call), spectra);
        for (std::uint64_t r = 0; r < 3; ++r) {
            byMatrix.fftbackwardrow(spectra, fromMatrix, r);
            // The scratch row is reused for every channel, so it is compared before the next one
            // overwrites it.
            ASSERT_TRUE(byPointer.fftbackwardrow(spectra.data() + r * bins, scratch.data(), 12, r));
            for (std::uint64_t k = 0; k < 12; ++k)
                EXPECT_EQ(scratch(k), fromMatrix(r, k)) << "call " << call << ", row " << r << ", sample " << k;
        }
        for (std::uint64_t k = 0; k < byMatrix.tail().numel(); ++k)
            ASSERT_EQ(byPointer.tail()(k), byMatrix.tail()(k)) << k;
    }

    // A row beyond the tail, a block the tail was not sized for, no buffers
    // or no plans: refused, nothing written.
    const F tailBefore = byPointer.tail();
    // Ones in every bin are the spectrum of a single impulse, which gives samples of 1 and 0.
    // Written over the sevens below, they could not go unnoticed.
    const std::vector<complexbin> spectrum(bins, complexbin{1.0f, 0.0f});
    F untouched(1, 12, 7.0f);
    // The tail has rows 0 to 2, so row 3 is beyond it. A block of 10 would need 22 tail columns
    // where there are 20, and 33 is longer than the transform.
    EXPECT_FALSE(byPointer.fftbackwardrow(spectrum.data(), untouched.data(), 12, 3));
    EXPECT_FALSE(byPointer.fftbackwardrow(spectrum.data(), untouched.data(), 10, 0));
    EXPECT_FALSE(byPointer.fftbackwardrow(spectrum.data(), untouched.data(), 33, 0));
    EXPECT_FALSE(byPointer.fftbackwardrow(nullptr, untouched.data(), 12, 0));
    EXPECT_FALSE(byPointer.fftbackwardrow(spectrum.data(), nullptr, 12, 0));
    EXPECT_FALSE(fftfilt().fftbackwardrow(spectrum.data(), untouched.data(), 12, 0));
    for (std::uint64_t k = 0; k < 12; ++k)
        EXPECT_EQ(untouched(k), 7.0f);
    for (std::uint64_t k = 0; k < tailBefore.numel(); ++k)
        EXPECT_EQ(byPointer.tail()(k), tailBefore(k));
}

TEST(FftFilter, BackwardOfForwardReturnsTheBlockAndKeepsTheRestAsTail)
{
    fftfilt filter(512, 256);
    ASSERT_EQ(filter.nfft(), 1024);
    const F x = randomRows(3, 1024, 3);
    C spectra;
    filter.fftforward(x, spectra);
    EXPECT_EQ(shape(spectra), (Shape{3, 513}));

    // No preparetail comes first, so the backward call has to size the tail itself: 1024 - 512 =
    // 512 columns. The input fills the whole transform, which makes the second half of each row
    // the expected tail. Getting the input back at its own level also shows that the round trip is
    // scaled.
    F block(3, 512);
    filter.fftbackward(spectra, block);
    ASSERT_EQ(shape(filter.tail()), (Shape{3, 512}));
    for (std::uint64_t r = 0; r < 3; ++r)
        for (std::uint64_t k = 0; k < 512; ++k) {
            ASSERT_NEAR(block(r, k), x(r, k), 1e-5f) << r << ", " << k;
            ASSERT_NEAR(filter.tail()(r, k), x(r, 512 + k), 1e-5f) << r << ", " << k;
        }
}

TEST(FftFilter, TailComesOutHalfABlockPerCallInTheSecondHalf)
{
    // nfft 16, blocks of 8: the frame's samples 8..15 are the tail.
    fftfilt filter(8, 8);
    ASSERT_EQ(filter.nfft(), 16);
    F frame(1, 16);
    for (std::uint64_t k = 0; k < 16; ++k)
        frame(k) = float(k + 1);
    C spectrum, silence;
    filter.fftforward(frame, spectrum);
    filter.fftforward(F(1, 16), silence);

    F out(1, 8);
    filter.fftbackward(spectrum, out);
    // Call c starts 4 * c samples into the frame. Call 1 therefore covers samples 4 to 11, of
    // which 4 to 7 were already returned by call 0; its first half stays zero and 9 to 12 appear
    // in the second. Call 2 brings 13 to 16 the same way, and then the tail is used up.
    const std::vector<std::vector<float>> expected = {
        {1, 2, 3, 4, 5, 6, 7, 8},
        {0, 0, 0, 0, 9, 10, 11, 12},
        {0, 0, 0, 0, 13, 14, 15, 16},
        {0, 0, 0, 0, 0, 0, 0, 0},
    };
    for (std::size_t call = 0; call < expected.size(); ++call) {
        if (call > 0)
            filter.fftbackward(silence, out);
        for (std::uint64_t k = 0; k < 8; ++k)
            EXPECT_NEAR(out(k), expected[call][k], 1e-5f) << "call " << call << ", sample " << k;
    }
}

TEST(FftFilter, OddAndTinyBlocksStayWithinTheirRows)
{
    // Blocks that are not even have no half-block hop; the first call still
    // returns the block and keeps the rest, and later calls stay in bounds.
    fftfilt filter(4, 4); // nfft 8
    F ramp(1, 8);
    for (std::uint64_t k = 0; k < 8; ++k)
        ramp(k) = float(k + 1);
    C spectrum;
    filter.fftforward(ramp, spectrum);
    // A block of 8 leaves a tail without columns, and a block of 0 returns nothing and keeps the
    // whole frame as tail.
    for (std::uint64_t block : {1u, 3u, 5u, 7u, 8u, 0u}) {
        SCOPED_TRACE(block);
        F out(1, block);
        // Clears what the calls for the previous block size left, which would otherwise be able to
        // add to the ramp.
        filter.preparetail(1, block);
        filter.fftbackward(spectrum, out);
        for (std::uint64_t k = 0; k < block; ++k)
            EXPECT_NEAR(out(k), float(k + 1), 1e-5f);
        ASSERT_EQ(filter.tail().columns(), 8 - block);
        for (std::uint64_t k = 0; k < 8 - block; ++k)
            EXPECT_NEAR(filter.tail()(k), float(block + k + 1), 1e-5f);
        // The values are not compared; these calls only move the tail along for sizes where half a
        // block is not whole.
        for (int call = 0; call < 3; ++call)
            filter.fftbackward(spectrum, out);
    }
}

TEST(FftFilter, ChecksReportAndLeaveEverythingAsItWas)
{
    fftfilt filter(512, 256); // nfft 1024
    fftfilt small(256, 256);  // nfft 512
    C spectra;
    // Rows of 600 samples reach 88 samples past the block of 512, so the tail is not all zero and
    // a refused call that cleared or shifted it would show.
    filter.fftforward(randomRows(2, 600, 4), spectra);
    F out(2, 512, 0.5f);
    filter.fftbackward(spectra, out);
    const F tailBefore = filter.tail();

    // Serves twice: as an output that a refused forward call must leave alone, and below as a
    // spectrum with 1 column instead of 513.
    C untouched(1, 1, complexbin{3, 4});
    EXPECT_TRUE(fails([&] { small.fftforward(F(1, 1024), untouched); }, kFilterSource, "fftforward",
        "Input buffer size must be smaller or equal to 512"));
    EXPECT_EQ(shape(untouched), (Shape{1, 1}));
    EXPECT_EQ(untouched(0).r, 3.0f);

    F wrongRows(3, 512, 0.5f);
    F tooLong(2, 1025, 0.5f);
    // The first case also has the wrong number of rows, 1 against 2, so its message fixes that
    // columns are checked before channels.
    const struct {
        const char* name;
        const C* input;
        F* output;
        std::string message;
    } cases[] = {
        {"spectrum columns", &untouched, &out, "Input buffer size must be equal to 513"},
        {"channel counts", &spectra, &wrongRows, "Output channel size must be equal to input."},
        {"block longer than the transform", &spectra, &tooLong, "Output buffer size must be smaller or equal to 1024"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const F before = *c.output;
        EXPECT_TRUE(fails([&] { filter.fftbackward(*c.input, *c.output); }, kFilterSource, "fftbackward", c.message));
        EXPECT_EQ(elements(*c.output), elements(before));
        EXPECT_EQ(elements(filter.tail()), elements(tailBefore));
    }
}

TEST(FftFilter, AFilterWithoutPlansRefusesToTransform)
{
    fftfilt unset;
    EXPECT_EQ(unset.nfft(), 0);
    fftfilt built(8, 8);
    fftfilt moved(std::move(built));
    EXPECT_EQ(moved.nfft(), 16);
    EXPECT_EQ(built.nfft(), 0); // NOLINT(bugprone-use-after-move): a moved-from filter is unset

    const std::string message = "The filter has no transform plans.";
    // A default-built filter and a moved-from one must behave alike. The 9 bins and 8 samples
    // would suit a filter of length 16, so only the absent plans stand in the way.
    for (fftfilt* filter : {&unset, &built}) {
        C spectra;
        F out(1, 8);
        EXPECT_TRUE(fails([&] { filter->fftforward(F(0, 0), spectra); }, kFilterSource, "fftforward", message));
        EXPECT_TRUE(fails([&] { filter->fftbackward(C(1, 9), out); }, kFilterSource, "fftbackward", message));
        EXPECT_TRUE(fails([&] { filter->preparetail(1, 8); }, kFilterSource, "preparetail", message));
    }

    // Moving into an unset filter makes it usable. Sixteen ones add up to 16 in bin 0, so the
    // forward transform is not scaled.
    unset = std::move(moved);
    EXPECT_EQ(unset.nfft(), 16);
    C spectra;
    unset.fftforward(F(1, 16, 1.0f), spectra);
    EXPECT_EQ(spectra(0, 0).r, 16.0f);
}

TEST(FftFilter, PreparedTailIsClearAndSizedForTheBlock)
{
    fftfilt filter(8, 8);
    C spectrum;
    filter.fftforward(F(2, 16, 1.0f), spectrum);
    F out(2, 8);
    filter.fftbackward(spectrum, out);
    // Without a tail that holds something, the zero norm after preparetail would prove nothing.
    ASSERT_NE(norm(filter.tail(), "1"), 0.0f);

    filter.preparetail(2, 8);
    EXPECT_EQ(shape(filter.tail()), (Shape{2, 8}));
    EXPECT_EQ(norm(filter.tail(), "1"), 0.0f);
    // The backward call must work in the storage prepared here; a changed address would mean that
    // it allocated again.
    const float* storage = filter.tail().data();
    filter.fftbackward(spectrum, out);
    EXPECT_EQ(filter.tail().data(), storage);
    // Sample 7 lies in the half that receives the tail. Had the old tail of ones stayed, it would
    // be 2.
    EXPECT_NEAR(out(1, 7), 1.0f, 1e-6f);

    EXPECT_TRUE(
        fails([&] { filter.preparetail(2, 17); }, kFilterSource, "preparetail", "Output buffer size must be smaller or equal to 16"));
}

// ---------------------------------------------------------------------------
// Block-by-block filtering equals direct convolution.
//
// The signal advances half a block per call: every frame holds the previous
// and the new half block under a window whose halves add up to one, its
// spectrum is multiplied by the response's, and the first half of each result
// is added to the second half of the previous one. The emitted stream is the
// convolution, half a block late.

namespace {

// Both windows give a sample a total weight of one over its two frames: 0 + 1 for the rectangular
// one, and sin squared plus cos squared for the other, as half a block is a quarter period of the
// sine.
enum class Window { halfRectangular, sineSquared };

// Returns the first `emitted` samples of the stream. The block must be even and at least 2, since
// a hop of 0 would add nothing to the stream and the loop would not end.
std::vector<float> filterInHops(const std::vector<float>& x, const std::vector<float>& h, std::int32_t block, Window shape,
    std::uint64_t emitted)
{
    const std::uint64_t B = static_cast<std::uint64_t>(block);
    const std::uint64_t H = B / 2;
    // Sizing the filter for block plus response leaves room for the whole convolution of one
    // frame, at most B + h.size() - 1 samples, so that its end does not wrap round onto its start.
    fftfilt filter(block, static_cast<std::int32_t>(h.size()));

    F response(1, h.size());
    std::copy(h.begin(), h.end(), response.data());
    C responseSpectrum;
    filter.fftforward(response, responseSpectrum);

    F window(1, B);
    for (std::uint64_t k = 0; k < B; ++k) {
        const double s = std::sin(double(k) * 3.14159265358979323846 / double(B));
        window(k) = shape == Window::sineSquared ? static_cast<float>(s * s) : (k < H ? 0.0f : 1.0f);
    }

    // `held` is the input half block that the next frame starts with, `previous` the second half
    // of the last output. Both start silent, as if nothing had come before x.
    std::vector<float> held(H, 0.0f), previous(H, 0.0f), stream;
    F frame(1, B), out(1, B);
    C spectrum;
    for (std::uint64_t start = 0; stream.size() < emitted; start += H) {
        for (std::uint64_t k = 0; k < H; ++k) {
            // Zeros after the end of x keep the calls going until the response has rung out.
            const float incoming = start + k < x.size() ? x[start + k] : 0.0f;
            // Each sample is used twice, first as incoming in the second half, then as held in the
            // first. held[k] may be replaced only after this frame has read it.
            frame(k) = held[k] * window(k);
            frame(H + k) = incoming * window(H + k);
            held[k] = incoming;
        }
        filter.fftforward(frame, spectrum);
        for (std::uint64_t b = 0; b < spectrum.columns(); ++b) {
            const complexbin p = spectrum(b), q = responseSpectrum(b);
            spectrum(b) = complexbin{p.r * q.r - p.i * q.i, p.r * q.i + p.i * q.r};
        }
        filter.fftbackward(spectrum, out);
        for (std::uint64_t k = 0; k < H; ++k) {
            // The frame began H samples before the incoming half, which is where the delay of half
            // a block comes from.
            stream.push_back(out(k) + previous[k]);
            previous[k] = out(H + k);
        }
    }
    stream.resize(emitted);
    return stream;
}

} // namespace

TEST(FftFilter, BlockByBlockFilteringEqualsDirectConvolution)
{
    struct Case {
        std::int32_t block, response;
    };
    // Includes responses many hops long, a tail shorter than half a block
    // (200 + 50 in 256) and block sizes that are not powers of two.
    const Case cases[] = {{64, 1}, {64, 64}, {64, 200}, {128, 1000}, {512, 256}, {96, 40}, {200, 50}, {2, 7}};
    std::mt19937 random(5);
    std::uniform_real_distribution<float> value(-1.0f, 1.0f);
    for (const auto& c : cases)
        for (Window window : {Window::halfRectangular, Window::sineSquared}) {
            SCOPED_TRACE(testing::Message() << "block " << c.block << ", response " << c.response << ", "
                                            << (window == Window::sineSquared ? "sine squared" : "half rectangular"));
            // The 13 extra samples end the signal inside a hop: block 64 gives 589 samples, 13
            // past the last whole hop of 32.
            std::vector<float> x(static_cast<std::size_t>(c.block) * 9 + 13), h(static_cast<std::size_t>(c.response));
            for (float& v : x)
                v = value(random);
            // Dividing by the root of the length keeps the output level similar for 1 and 1000
            // taps, so one error limit fits all cases.
            for (float& v : h)
                v = value(random) / std::sqrt(float(h.size()));

            const std::size_t lag = static_cast<std::size_t>(c.block / 2);
            const std::size_t full = x.size() + h.size() - 1;
            // One block more than the convolution needs, to see that silence follows. Block 64
            // with response 200 gives 32 + 788 + 64 = 884 samples.
            const std::vector<float> y = filterInHops(x, h, c.block, window, lag + full + c.block);

            double largestError = 0.0;
            for (std::size_t t = 0; t < y.size(); ++t) {
                double expected = 0.0;
                // Outside this range the expected value stays zero, which checks the delay and the
                // silence at the end too. Testing t >= lag first keeps the unsigned difference
                // from wrapping.
                if (t >= lag && t - lag < full) {
                    const std::size_t n = t - lag;
                    for (std::size_t k = 0; k < h.size(); ++k)
                        if (n >= k && n - k < x.size())
                            expected += double(h[k]) * double(x[n - k]);
                }
                largestError = std::max(largestError, std::abs(double(y[t]) - expected));
            }
            EXPECT_LT(largestError, 5e-6);
        }
}
