/*
 * Checks the dense matrix type and its free functions: construction, arithmetic, norms, indexing,
 * views, coordinate conversion and index utilities. Most tests build small literal matrices, run
 * one operation and compare shape and row-major elements separately, since equal elements can hide
 * a wrong shape. Failures go through fails(), which is given the expected source file, function
 * name and message, so renaming a library function or moving a check to another file breaks these
 * tests. Larger cases with table rows name themselves through SCOPED_TRACE, and the random ones
 * use fixed seeds so that a failure repeats.
 */
#include "matrix.h"
#include "vozedi_testing.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <random>

using vozedi::imatrix;
using vozedi::matrix;
using vozedi_testing::elements;
using vozedi_testing::fails;
using vozedi_testing::kDenseHeader;
using vozedi_testing::kDenseSource;
using vozedi_testing::kDimensions;
using vozedi_testing::kOutOfBounds;
using vozedi_testing::shape;
using vozedi_testing::Shape;
using F = matrix<float>;

namespace {

// NaN compares unequal to itself, so expectations that hold it need the special comparison in the
// norm test.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kPi = 3.14159265358979323846f;

} // namespace

// ---------------------------------------------------------------------------
// Construction, resize, conversion, element access

TEST(Matrix, ConstructionFromRowsAndBySize)
{
    // Storage is row-major: with one index, a(5) is row 1, column 2, because 1 * 3 + 2 = 5.
    const F a{{1, 2, 3}, {4, 5, 6}};
    EXPECT_EQ(shape(a), (Shape{2, 3}));
    EXPECT_EQ(elements(a), (std::vector<float>{1, 2, 3, 4, 5, 6}));
    EXPECT_EQ(a(1, 0), 4.0f);
    EXPECT_EQ(a(5), 6.0f);

    const matrix<std::uint64_t> ones(2, 2, 1);
    EXPECT_EQ(elements(ones), (std::vector<std::uint64_t>{1, 1, 1, 1}));
    // Without a fill value the elements start at zero, for the complex type too.
    const matrix<vozedi::complexbin> bins(1, 3);
    EXPECT_EQ(bins(0, 2).r, 0.0f);
    EXPECT_EQ(bins(0, 2).i, 0.0f);

    EXPECT_EQ(shape(F()), (Shape{0, 0}));
    // A matrix without elements still remembers its other dimension.
    EXPECT_EQ(shape(F(0, 5)), (Shape{0, 5}));
    EXPECT_TRUE(F(0, 5).empty());
}

TEST(Matrix, RowsOfUnequalLengthAreRejected)
{
    EXPECT_TRUE(fails([] { F({{1, 2}, {3}}); }, kDenseSource, "matrix", kDimensions));
}

TEST(Matrix, SizesWhoseElementCountOverflowsAreRejected)
{
    // 2^33 * 2^33 is 2^66, which wraps to 0 in 64 bits. A check made on the product alone would
    // take this for an empty matrix.
    const std::uint64_t huge = std::uint64_t(1) << 33;
    const std::string message = "Matrix size exceeds the index range.";
    EXPECT_TRUE(fails([&] { F(huge, huge); }, kDenseSource, "matrix", message));
    F a{{1}};
    EXPECT_TRUE(fails([&] { a.resize(huge, huge, 0); }, kDenseSource, "resize", message));
    // The refused resize must leave the old contents in place.
    EXPECT_EQ(elements(a), std::vector<float>{1});
}

struct ResizeCase {
    const char* name;
    F start;
    std::uint64_t rows, columns;
    float fill;
    F expected;
};

TEST(Matrix, ResizeKeepsTheCommonBlockAndFillsTheRest)
{
    // In the 2x3 to 3x2 case both sizes hold six elements, yet the values are not reflowed: column
    // 2 is dropped and the new row is filled, giving 1, 2, 4, 5, 0, 0. Keeping the storage as it
    // is would give 1 to 6.
    const ResizeCase cases[] = {
        {"grow both", {{1, 2}, {3, 4}}, 3, 3, 7, {{1, 2, 7}, {3, 4, 7}, {7, 7, 7}}},
        {"shrink to one", {{1, 2}, {3, 4}}, 1, 1, 0, {{1}}},
        {"more rows, same columns", {{1, 2}, {3, 4}}, 3, 2, 9, {{1, 2}, {3, 4}, {9, 9}}},
        {"fewer columns", {{1, 2, 3}, {4, 5, 6}}, 2, 2, 0, {{1, 2}, {4, 5}}},
        {"reshape 2x3 to 3x2", {{1, 2, 3}, {4, 5, 6}}, 3, 2, 0, {{1, 2}, {4, 5}, {0, 0}}},
        {"row stays row", {{1, 2, 3}}, 1, 5, 8, {{1, 2, 3, 8, 8}}},
        {"column stays column", {{1}, {2}, {3}}, 2, 1, 0, {{1}, {2}}},
        {"row becomes column", {{1, 2, 3}}, 3, 1, 5, {{1}, {5}, {5}}},
        {"from empty", F(), 2, 2, 4, {{4, 4}, {4, 4}}},
        {"from 0 x 3", F(0, 3), 1, 2, 6, {{6, 6}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        F m = c.start;
        m.resize(c.rows, c.columns, c.fill);
        EXPECT_EQ(shape(m), shape(c.expected));
        EXPECT_EQ(elements(m), elements(c.expected));
    }

    F m{{1, 2}, {3, 4}};
    m.resize(0, 2, 1);
    EXPECT_EQ(shape(m), (Shape{0, 2}));
    EXPECT_TRUE(m.empty());

    // A fill value taken from the matrix itself.
    F self{{1, 2}, {3, 4}};
    // The element access yields a reference into the storage being resized, so the fill value 2
    // must be read before that storage is replaced or overwritten. All five new cells must receive
    // it.
    self.resize(3, 3, self(0, 1));
    EXPECT_EQ(elements(self), (std::vector<float>{1, 2, 2, 3, 4, 2, 2, 2, 2}));

    matrix<std::uint64_t> indices(1, 2, 3);
    indices.resize(2, 2, 1);
    EXPECT_EQ(elements(indices), (std::vector<std::uint64_t>{3, 3, 1, 1}));
}

TEST(Matrix, ConversionToAScalarNeedsExactlyOneElement)
{
    const std::string message = "Can't convert implicitly matrix to value because does not have a single element.";
    EXPECT_EQ(static_cast<float>(F{{2.5f}}), 2.5f);
    EXPECT_EQ(static_cast<double>(matrix<double>(1, 1, 0.25)), 0.25);
    EXPECT_EQ(static_cast<std::uint64_t>(imatrix(1, 1, 7)), 7u);

    EXPECT_TRUE(fails([] { (void)static_cast<float>(F()); }, kDenseSource, "operator float", message));
    EXPECT_TRUE(fails([] { (void)static_cast<float>(F{{1, 2}}); }, kDenseSource, "operator float", message));
    EXPECT_TRUE(fails([] { (void)static_cast<double>(matrix<double>(2, 1)); }, kDenseSource, "operator double", message));
    // The reported name spells out the built-in type. It matches where std::uint64_t is unsigned
    // long, as on 64-bit Linux, and would differ where it is unsigned long long.
    EXPECT_TRUE(fails([] { (void)static_cast<std::uint64_t>(imatrix(0, 1)); }, kDenseSource, "operator unsigned long", message));
}

TEST(Matrix, ElementAccessIsBoundsChecked)
{
    F a{{1, 2, 3}, {4, 5, 6}};
    EXPECT_TRUE(fails([&] { (void)a(2, 0); }, kDenseHeader, "operator()", kOutOfBounds));
    // Row 0, column 3 would land on position 3, a valid element of row 1, so the column has to be
    // checked on its own and not just the final position.
    EXPECT_TRUE(fails([&] { (void)a(0, 3); }, kDenseHeader, "operator()", kOutOfBounds));
    EXPECT_TRUE(fails([&] { (void)a(6); }, kDenseHeader, "operator()", kOutOfBounds));
    const F empty;
    EXPECT_TRUE(fails([&] { (void)empty(0); }, kDenseHeader, "operator()", kOutOfBounds));
    // The two-index access returns a reference, and the write shows up under the single index 5.
    a(1, 2) = 9;
    EXPECT_EQ(a(5), 9.0f);
}

// ---------------------------------------------------------------------------
// Arithmetic

struct ElementwiseCase {
    const char* name;
    F a, b;
    char op;
    // False means that the operator must throw; expected is then ignored.
    bool ok;
    F expected;
};

TEST(Matrix, ElementwiseOperatorsBroadcastOnlyScalars)
{
    const F row{{1, 2, 3, 4}};
    const F grid{{1, 2, 3, 4}, {5, 6, 7, 8}, {9, 10, 11, 12}};
    // A 1x1 operand on either side is spread over the other; a column and a row are not expanded
    // into a grid. Empty results come back as 0x0 whatever shape went in. Having no elements is
    // not enough for a match: 0x3 and 3x0 still disagree.
    const ElementwiseCase cases[] = {
        {"scalar + 3x4", {{10}}, grid, '+', true, {{11, 12, 13, 14}, {15, 16, 17, 18}, {19, 20, 21, 22}}},
        {"scalar - 3x4 keeps operand order", {{10}}, grid, '-', true, {{9, 8, 7, 6}, {5, 4, 3, 2}, {1, 0, -1, -2}}},
        {"scalar * 3x4", {{2}}, grid, '*', true, {{2, 4, 6, 8}, {10, 12, 14, 16}, {18, 20, 22, 24}}},
        {"row - scalar", row, {{1}}, '-', true, {{0, 1, 2, 3}}},
        {"same size", row, row, '*', true, {{1, 4, 9, 16}}},
        {"two scalars", {{3}}, {{4}}, '-', true, {{-1}}},
        {"column and row", F(3, 1, 1), F(1, 3, 1), '+', false, {}},
        {"2x2 and 0x0", F(2, 2, 1), F(), '+', false, {}},
        {"2x2 and 2x3", F(2, 2, 1), F(2, 3, 1), '*', false, {}},
        {"0x3 and 0x3", F(0, 3), F(0, 3), '-', true, F()},
        {"1x1 and 0x5", F(1, 1, 2), F(0, 5), '+', true, F()},
        {"0x5 and 1x1", F(0, 5), F(1, 1, 2), '*', true, F()},
        {"0x3 and 3x0", F(0, 3), F(3, 0), '+', false, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Wrapped in a function so that the same call can either be evaluated or be handed to
        // fails() to run there.
        const std::function<F()> apply = [&] {
            switch (c.op) {
            case '+':
                return c.a + c.b;
            case '-':
                return c.a - c.b;
            default:
                return c.a * c.b;
            }
        };
        if (c.ok) {
            const F y = apply();
            EXPECT_EQ(shape(y), shape(c.expected));
            EXPECT_EQ(elements(y), elements(c.expected));
        } else {
            const std::string function = std::string("operator") + c.op;
            EXPECT_TRUE(fails(apply, kDenseSource, function, kDimensions));
        }
    }
}

TEST(Matrix, ScalingInPlace)
{
    F a{{1, 2}, {3, 4}};
    a *= F{{0.5f}};
    EXPECT_EQ(elements(a), (std::vector<float>{0.5f, 1, 1.5f, 2}));
    // With equal sizes this is an element-by-element product, not a matrix product: 0.5 * 2, 1 *
    // 0, 1.5 * 1, 2 * -1.
    a *= F{{2, 0}, {1, -1}};
    EXPECT_EQ(elements(a), (std::vector<float>{1, 0, 1.5f, -2}));

    F empty(0, 3);
    empty *= F{{2}};
    // Unlike the binary operators, scaling in place keeps the shape of an empty matrix.
    EXPECT_EQ(shape(empty), (Shape{0, 3}));

    // A scalar left operand is never widened, and a failure leaves it alone.
    F scalar{{3}};
    EXPECT_TRUE(fails([&] { scalar *= F(2, 2, 1); }, kDenseSource, "operator*=", kDimensions));
    EXPECT_EQ(elements(scalar), std::vector<float>{3});
    EXPECT_TRUE(fails([&] { a *= F(2, 1, 1); }, kDenseSource, "operator*=", kDimensions));
}

TEST(Matrix, AbsorbAddsIntoTheTakerAndEmptiesTheGiverOnlyWhenTheSizesMatch)
{
    F taker{{1, 2}, {3, 4}};
    F giver{{0.5f, -2}, {0, 8}};
    EXPECT_TRUE(absorb(taker, giver));
    EXPECT_EQ(elements(taker), (std::vector<float>{1.5f, 0, 3, 12}));
    // The giver is zeroed, not shrunk: its four elements remain, so it can go on collecting.
    EXPECT_EQ(elements(giver), (std::vector<float>{0, 0, 0, 0}));

    // A different shape, even with as many elements, or the matrix itself:
    // nothing changes.
    F wide{{1, 1, 1, 1}};
    EXPECT_FALSE(absorb(taker, wide));
    // Adding a matrix to itself and then clearing the giver would wipe the taker, hence the
    // refusal.
    EXPECT_FALSE(absorb(taker, taker));
    EXPECT_EQ(elements(taker), (std::vector<float>{1.5f, 0, 3, 12}));
    EXPECT_EQ(elements(wide), (std::vector<float>{1, 1, 1, 1}));
}

TEST(Matrix, ProductAccumulatesInOrderInSinglePrecision)
{
    const F a{{1, 2, 3}, {4, 5, 6}};
    const F b{{1, 0}, {0, 1}, {2, 3}};
    // First entry: 1 * 1 + 2 * 0 + 3 * 2 = 7. Last entry: 4 * 0 + 5 * 1 + 6 * 3 = 23.
    EXPECT_EQ(elements(mtimes(a, b)), (std::vector<float>{7, 11, 16, 23}));

    // ((0 + 1e8) + 1) - 1e8 is 0 in single precision; any other order gives 1.
    EXPECT_EQ(static_cast<float>(mtimes(F{{1e8f, 1, -1e8f}}, F{{1}, {1}, {1}})), 0.0f);

    // The inner dimension is 0, so each of the 2x4 entries is an empty sum. They must still be set
    // to zero.
    const F zeros = mtimes(F(2, 0), F(0, 4));
    EXPECT_EQ(shape(zeros), (Shape{2, 4}));
    EXPECT_EQ(elements(zeros), std::vector<float>(8, 0.0f));

    // Each operand is 2x3, so the inner sizes 3 and 2 disagree. The failure names tgemm, the
    // function that checks, not mtimes.
    EXPECT_TRUE(fails([] { mtimes(F(2, 3), F(2, 3)); }, kDenseSource, "tgemm", kDimensions));
}

TEST(Matrix, FailureReportOfAProductSizeMismatch)
{
    vozedi_testing::ReportCapture capture;
    try {
        mtimes(F(2, 3, 1), F(2, 3, 1));
        // Without this a product that returned normally would skip the handler and the test would
        // pass.
        ADD_FAILURE() << "the product did not fail";
    } catch (const vozedi::failure& f) {
        const std::string printed = capture.take();
        // The report is split around the line number, so edits that move the check inside
        // matrix.cpp do not break the test.
        const std::string head = "\nError in orvik/cpp/src/matrix.cpp at line ";
        const std::string rest = " with function 'tgemm':\nMatrix dimensions must agree.\n\n";
        // Must stop the test here: on a shorter text the unsigned subtractions below would wrap
        // around.
        ASSERT_GT(printed.size(), head.size() + rest.size()) << printed;
        EXPECT_EQ(printed.substr(0, head.size()), head);
        EXPECT_EQ(printed.substr(printed.size() - rest.size()), rest);
        // What is left between head and rest has to be exactly the line number held by the
        // exception.
        const std::string line = printed.substr(head.size(), printed.size() - head.size() - rest.size());
        EXPECT_EQ(line, std::to_string(f.line()));
        EXPECT_EQ(printed, f.what());
        EXPECT_EQ(printed, vozedi::failurereport(f.file(), f.line(), "tgemm", "Matrix dimensions must agree."));
        EXPECT_GT(f.line(), 0);
    }
}

struct NormCase {
    const char* name;
    F a;
    // Expected sum of magnitudes, root of the sum of squares, and largest magnitude over all
    // elements.
    float one, two, inf;
};

TEST(Matrix, EntryWiseNorms)
{
    // For {{1, -2}, {-3, 4}} the entry-wise values are 10 and 4, where the induced norms would be
    // 6 (largest column sum) and 7 (largest row sum). In the large case a square reaches 9 *
    // 2^140, beyond the float range of about 2^128.
    const NormCase cases[] = {
        {"[3, -4]", {{3, -4}}, 7, 5, 4},
        {"matrix, not induced", {{1, -2}, {-3, 4}}, 10, static_cast<float>(std::sqrt(30.0)), 4},
        // The squares are summed in double precision: in float they overflow.
        {"large values", {{std::ldexp(3.0f, 70), -std::ldexp(4.0f, 70)}}, std::ldexp(7.0f, 70), std::ldexp(5.0f, 70), std::ldexp(4.0f, 70)},
        // A NaN after the first element never replaces the running maximum.
        {"NaN after the first", {{1, kNaN, 0.5f}}, kNaN, kNaN, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Treats two NaNs as equal, which a plain == never does; other values must match exactly.
        const auto same = [](float expected, float actual) { return (std::isnan(expected) && std::isnan(actual)) || expected == actual; };
        EXPECT_PRED2(same, c.one, norm(c.a, "1"));
        EXPECT_PRED2(same, c.two, norm(c.a, "2"));
        for (const char* name : {"inf", "INF", "Inf"})
            EXPECT_PRED2(same, c.inf, norm(c.a, name));
    }
    EXPECT_EQ(norm(matrix<double>{{3, -4}}, "2"), 5.0);

    // An empty sum is 0, so the norms 1 and 2 are defined without elements. A largest element does
    // not exist, so inf fails instead.
    EXPECT_EQ(norm(F(), "1"), 0.0f);
    EXPECT_EQ(norm(F(0, 4), "2"), 0.0f);
    EXPECT_TRUE(fails([] { norm(F(), "inf"); }, kDenseSource, "norm", "The norm inf of an empty matrix is not defined."));

    // Names are matched whole, and inf only in the three spellings above: mixed case such as iNF
    // or a trailing space is refused.
    for (const char* name : {"iNF", "inF", "2.0", "", "fro", "1 "})
        EXPECT_TRUE(fails(
            [&] {
                norm(F{{3, -4}}, name);
            },
            kDenseSource, "norm", "The only norms available are 1, 2 and inf."))
            << "name \"" << name << "\"";
}

// ---------------------------------------------------------------------------
// Indexing

TEST(Matrix, GetTakesRowsAndColumnsByIndexVectors)
{
    // Each value encodes its place as 10 * row + column, so a wrong pick can be read off the
    // result.
    const F a{{0, 1, 2}, {10, 11, 12}, {20, 21, 22}};
    // Entry (i, j) of the result is a(rows(i), columns(j)), in the order given: rows 2 and 0 of
    // column 1 give 21, then 1.
    const F picked = get(a, imatrix{{2, 0}}, imatrix{{1}});
    EXPECT_EQ(shape(picked), (Shape{2, 1}));
    EXPECT_EQ(elements(picked), (std::vector<float>{21, 1}));

    // Index vectors may be rows or columns, with repeats.
    const F block = get(a, imatrix{{1}, {1}}, imatrix{{2, 0, 2}});
    EXPECT_EQ(shape(block), (Shape{2, 3}));
    EXPECT_EQ(elements(block), (std::vector<float>{12, 10, 12, 12, 10, 12}));

    const std::string notVectors = "Array indices must be vectors.";
    EXPECT_TRUE(fails([&] { get(a, imatrix(2, 2), imatrix{{0}}); }, kDenseSource, "get", notVectors));
    // Empty index matrices are refused as well, both 0x0 and 1x0; they do not select an empty
    // block.
    EXPECT_TRUE(fails([&] { get(a, imatrix(), imatrix{{0}}); }, kDenseSource, "get", notVectors));
    EXPECT_TRUE(fails([&] { get(a, imatrix{{0}}, imatrix(1, 0)); }, kDenseSource, "get", notVectors));
}

TEST(Matrix, GetRejectsIndicesOutsideTheMatrix)
{
    const F a{{0, 1}, {10, 11}, {20, 21}};
    // Column 2 of row 0 would be element (1, 0) of the array: still outside.
    EXPECT_TRUE(fails([&] { get(a, imatrix{{0}}, imatrix{{2}}); }, kDenseSource, "get", kOutOfBounds));
    // One valid index ahead of the bad one does not help: the whole call fails.
    EXPECT_TRUE(fails([&] { get(a, imatrix{{0, 3}}, imatrix{{0}}); }, kDenseSource, "get", kOutOfBounds));
    EXPECT_TRUE(fails([&] { get(F(), imatrix{{0}}, imatrix{{0}}); }, kDenseSource, "get", kOutOfBounds));
}

TEST(Matrix, ViewsReadTheViewedMatrixWhenEvaluated)
{
    F a{{0, 1, 2}, {10, 11, 12}};
    // One index matrix means linear positions, and the result takes its shape, here 3x1. The index
    // matrices are temporaries that are gone before eval(), so a view has to keep its own copy of
    // them.
    const vozedi::cview<float> linear(a, imatrix{{5}, {0}, {4}});
    const vozedi::cview<float> indexed(a, imatrix{{1}}, imatrix{{0, 2}});
    EXPECT_EQ(linear.mode(), 1);
    EXPECT_EQ(indexed.mode(), 2);

    F y = linear.eval();
    EXPECT_EQ(shape(y), (Shape{3, 1}));
    EXPECT_EQ(elements(y), (std::vector<float>{12, 0, 11}));
    EXPECT_EQ(elements(indexed.eval()), (std::vector<float>{10, 12}));

    // The view refers to a rather than copying it, so the new value appears in the next eval().
    // For the same reason a must outlive its views.
    a(1, 2) = -1;
    EXPECT_EQ(elements(linear.eval()), (std::vector<float>{-1, 0, 11}));

    const imatrix positions{{3, 1}};
    const vozedi::cview<std::uint64_t> ofIndices(positions, imatrix{{1, 1, 0}});
    EXPECT_EQ(elements(ofIndices.eval()), (std::vector<std::uint64_t>{1, 1, 3}));

    // Building a view checks nothing; the bad position is reported when it is evaluated.
    const vozedi::cview<float> outside(a, imatrix{{6}});
    EXPECT_TRUE(fails([&] { outside.eval(); }, kDenseSource, "eval", kOutOfBounds));
    const vozedi::cview<float> notVectors(a, imatrix(2, 2), imatrix{{0}});
    // A view with two index vectors evaluates through get, which is why the failure carries that
    // name and not eval.
    EXPECT_TRUE(fails([&] { notVectors.eval(); }, kDenseSource, "get", "Array indices must be vectors."));
}

// ---------------------------------------------------------------------------
// Coordinates

TEST(Matrix, SphericalAndCartesianConversions)
{
    {
        const auto [x, y, z] = sph2cart(F{{kPi / 2}}, F{{0}}, F{{2}});
        // The float nearest pi / 2 is not exact, so the cosine leaves a tiny remainder in x, while
        // the sine rounds to 1 and y can be compared exactly.
        EXPECT_NEAR(static_cast<float>(x), 0.0f, 1e-6f);
        EXPECT_EQ(static_cast<float>(y), 2.0f);
        EXPECT_EQ(static_cast<float>(z), 0.0f);
    }
    {
        const auto [az, el, r] = cart2sph(F{{0}}, F{{0}}, F{{1}});
        EXPECT_EQ(static_cast<float>(el), std::asin(1.0f));
        EXPECT_EQ(static_cast<float>(r), 1.0f);
        EXPECT_EQ(static_cast<float>(az), 0.0f);
    }
    {
        const auto [az, el, r] = cart2sph(F{{0}}, F{{0}}, F{{0}});
        EXPECT_EQ(static_cast<float>(az), 0.0f);
        EXPECT_EQ(static_cast<float>(r), 0.0f);
        // The origin has no direction: azimuth and radius come back as 0, but the elevation is
        // NaN. Callers that may pass the origin must expect this.
        EXPECT_TRUE(std::isnan(static_cast<float>(el)));
    }
    {
        // Behind and below: azimuth in [-pi, pi], elevation negative.
        const auto [az, el, r] = cart2sph(F{{-1}}, F{{-1}}, F{{-std::sqrt(2.0f)}});
        // The radius is sqrt(1 + 1 + 2) = 2, so the sine of the elevation is -0.7071, which is -45
        // degrees; the azimuth is -135 degrees.
        EXPECT_NEAR(static_cast<float>(az), -3 * kPi / 4, 1e-6f);
        EXPECT_NEAR(static_cast<float>(el), -kPi / 4, 1e-6f);
        EXPECT_NEAR(static_cast<float>(r), 2.0f, 1e-6f);
    }
}

TEST(Matrix, CoordinateRoundTripBringsAnglesIntoRange)
{
    std::mt19937 random(7);
    // Elevations stop at 1.5, short of the poles near 1.5708 where the azimuth loses its meaning,
    // and radii stay clear of 0 where no angle is defined.
    std::uniform_real_distribution<float> azimuth(-kPi, kPi), elevation(-1.5f, 1.5f), radius(0.1f, 10.0f);
    F az(3, 50), el(3, 50), r(3, 50);
    for (std::uint64_t k = 0; k < az.numel(); ++k) {
        az(k) = azimuth(random);
        el(k) = elevation(random);
        r(k) = radius(random);
    }
    const auto [x, y, z] = sph2cart(az, el, r);
    const auto [az2, el2, r2] = cart2sph(x, y, z);
    EXPECT_EQ(shape(az2), (Shape{3, 50}));
    EXPECT_LT(norm(az2 - az, "inf"), 1e-5f);
    EXPECT_LT(norm(el2 - el, "inf"), 1e-5f);
    // Radii go up to 10, so their error is scaled by 0.1 before the same bound is applied: 1e-4 in
    // absolute terms.
    EXPECT_LT(norm((r2 - r) * F{{0.1f}}, "inf"), 1e-5f);

    // An elevation beyond the pole is the point on the other side.
    const auto [xo, yo, zo] = sph2cart(F{{0.3f}}, F{{kPi - 0.1f}}, F{{1}});
    const auto [azo, elo, ro] = cart2sph(xo, yo, zo);
    EXPECT_NEAR(static_cast<float>(azo), 0.3f - kPi, 1e-5f);
    EXPECT_NEAR(static_cast<float>(elo), 0.1f, 1e-5f);
}

TEST(Matrix, CoordinateOperandsMustHaveOneSize)
{
    // The third operand has as many elements as the others but is a column. Shapes are compared,
    // not counts, and scalars get no special treatment here.
    EXPECT_TRUE(fails([] { sph2cart(F(1, 2), F(1, 2), F(2, 1)); }, kDenseSource, "sph2cart", kDimensions));
    EXPECT_TRUE(fails([] { sph2cart(F(1, 2), F(1, 3), F(1, 2)); }, kDenseSource, "sph2cart", kDimensions));
    EXPECT_TRUE(fails([] { cart2sph(F(1, 2), F(2, 1), F(1, 2)); }, kDenseSource, "cart2sph", kDimensions));
    EXPECT_TRUE(fails([] { cart2sph(F(1, 2), F(1, 2), F()); }, kDenseSource, "cart2sph", kDimensions));
    const auto [x, y, z] = sph2cart(F(0, 2), F(0, 2), F(0, 2));
    EXPECT_EQ(shape(z), (Shape{0, 2}));
}

// ---------------------------------------------------------------------------
// Index utilities

TEST(Matrix, ArgsortAndArgunique)
{
    const imatrix x{{5, 2, 5, 1}};
    EXPECT_EQ(elements(argsort(x)), (std::vector<std::uint64_t>{3, 1, 0, 2}));
    // first holds the earliest position of each distinct value in ascending order: 1 is at 3, 2 at
    // 1, 5 at 0. slot gives for each element the number of its value in that list, so
    // x(first(slot(p))) equals x(p).
    const auto [first, slot] = argunique(x);
    EXPECT_EQ(shape(first), (Shape{1, 3}));
    EXPECT_EQ(elements(first), (std::vector<std::uint64_t>{3, 1, 0}));
    EXPECT_EQ(elements(slot), (std::vector<std::uint64_t>{2, 1, 2, 0}));

    // Stable: equal values keep their positions in order; the shape is kept.
    const imatrix column{{7}, {3}, {7}, {3}, {7}};
    const imatrix order = argsort(column);
    EXPECT_EQ(shape(order), (Shape{5, 1}));
    EXPECT_EQ(elements(order), (std::vector<std::uint64_t>{1, 3, 0, 2, 4}));
    const auto [f2, s2] = argunique(column);
    EXPECT_EQ(elements(f2), (std::vector<std::uint64_t>{1, 0}));
    EXPECT_EQ(elements(s2), (std::vector<std::uint64_t>{1, 0, 1, 0, 1}));

    // An empty input is valid and gives two empty results.
    const auto [f0, s0] = argunique(imatrix());
    EXPECT_EQ(f0.numel(), 0u);
    EXPECT_EQ(s0.numel(), 0u);
}

TEST(Matrix, ArguniqueAgreesWithAPlainScanOnRandomData)
{
    std::mt19937_64 random(11);
    for (int round = 0; round < 20; ++round) {
        // Lengths run from 1 to 200 with values below 40, so longer rounds are bound to contain
        // repeats.
        imatrix x(1, 1 + random() % 200);
        for (std::uint64_t k = 0; k < x.numel(); ++k)
            x(k) = random() % 40;
        const auto [first, slot] = argunique(x);
        std::vector<std::uint64_t> distinct(x.data(), x.data() + x.numel());
        std::sort(distinct.begin(), distinct.end());
        // std::unique removes only neighbouring duplicates, which is why the values are sorted
        // first.
        distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
        ASSERT_EQ(first.numel(), distinct.size());
        for (std::uint64_t d = 0; d < distinct.size(); ++d) {
            // std::find stops at the first match, so this is the earliest position that first must
            // report.
            const auto earliest = std::find(x.data(), x.data() + x.numel(), distinct[d]) - x.data();
            EXPECT_EQ(first(d), static_cast<std::uint64_t>(earliest));
        }
        // Checks the way back: the slot of each element must lead to that element's own value.
        for (std::uint64_t p = 0; p < x.numel(); ++p)
            EXPECT_EQ(distinct[slot(p)], x(p));
    }
}
