/*
 * Checks a sparse matrix that keeps its entries as two parallel lists, linear positions and
 * values, against hand-worked results and against the dense matrix. A position is row * columns +
 * column. Construction from lists sorts, sums repeats and drops zeros, whereas element access can
 * leave zeros behind and a transpose can leave positions out of order; check removes the former
 * and rejects the latter. The product tests expand sparse operands with the dense helper and
 * compare with the dense product. Error cases go through fails, which is given the expected
 * source, function name and message.
 */
#include "smatrix.h"
#include "vozedi_testing.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

using vozedi::matrix;
using vozedi::smatrix;
using vozedi_testing::elements;
using vozedi_testing::fails;
using vozedi_testing::kDimensions;
using vozedi_testing::kOutOfBounds;
using vozedi_testing::kSparseSource;
using vozedi_testing::shape;
using vozedi_testing::Shape;
using Positions = std::vector<std::uint64_t>;
using SD = smatrix<double>;
using SF = smatrix<float>;
using F = matrix<float>;

namespace {

// The dense form of a sparse matrix; repeated positions add up.
template <typename T>
matrix<T> dense(const smatrix<T>& s)
{
    // Starting from zeros lets each entry be added in whatever order it is stored, so this also
    // works on an unsorted transpose.
    matrix<T> d(s.rows(), s.columns(), T(0));
    for (std::size_t e = 0; e < s.nnz(); ++e)
        d(s.indices()[e]) += s.values()[e];
    return d;
}

// Whole numbers from -4 to 4 are exact in float, and so are the small sums of products formed from
// them, which lets the tests compare for equality.
F randomDense(std::uint64_t rows, std::uint64_t columns, std::mt19937& random)
{
    std::uniform_int_distribution<int> value(-4, 4);
    F m(rows, columns);
    for (std::uint64_t k = 0; k < m.numel(); ++k)
        m(k) = float(value(random));
    return m;
}

// About a third of the positions are picked. The value drawn may be 0, and construction then drops
// that entry, so the result can hold fewer entries than were listed, or none.
SF randomSparse(std::uint64_t rows, std::uint64_t columns, std::mt19937& random)
{
    std::uniform_int_distribution<int> value(-3, 3);
    std::vector<double> values;
    Positions positions;
    for (std::uint64_t k = 0; k < rows * columns; ++k)
        if (random() % 3 == 0) {
            positions.push_back(k);
            values.push_back(value(random));
        }
    return SF(SD(rows, columns, positions, values));
}

} // namespace

TEST(SparseMatrix, ConstructionSortsAndSumsRepeatedPositions)
{
    // Position 5 occurs twice and becomes 1 + 4 = 5; position 2 keeps its 3 and moves to the
    // front.
    const SD s(2, 3, Positions{5, 2, 5}, {1, 3, 4});
    EXPECT_EQ(s.rows(), 2u);
    EXPECT_EQ(s.columns(), 3u);
    EXPECT_EQ(s.indices(), (Positions{2, 5}));
    EXPECT_EQ(s.values(), (std::vector<double>{3, 5}));

    // A sum of exactly zero is dropped just like a zero passed in directly.
    const SD cancelled(2, 3, Positions{1, 1}, {2, -2});
    EXPECT_EQ(cancelled.nnz(), 0u);
    EXPECT_EQ(SD(2, 3, Positions{4}, {0.0}).nnz(), 0u);
    EXPECT_EQ(SD(2, 3, Positions{}, {}).nnz(), 0u);

    // Duplicates are summed in input order: 1e16 + 1 + 1 stays 1e16 in double.
    const SD ordered(1, 2, Positions{1, 1, 1}, {1e16, 1, 1});
    // Neighbouring doubles near 1e16 are 2 apart, so each single 1 is rounded away. Adding the two
    // ones first would give 1e16 + 2 instead.
    EXPECT_EQ(ordered.values()[0], 1e16);

    // A 2 by 3 matrix has positions 0 to 5, so 6 is the first one outside. With no rows, even
    // position 0 is out of bounds.
    EXPECT_TRUE(fails([] { SD(2, 3, Positions{6}, {1.0}); }, kSparseSource, "smatrix", kOutOfBounds));
    EXPECT_TRUE(fails([] { SD(2, 3, Positions{1, 2}, {1, 2, 3}); }, kSparseSource, "smatrix", kDimensions));
    EXPECT_TRUE(fails([] { SD(0, 3, Positions{0}, {1.0}); }, kSparseSource, "smatrix", kOutOfBounds));
}

TEST(SparseMatrix, ConstructionFromRowsAndColumns)
{
    // (1, 2) becomes 1 * 3 + 2 = 5 and (0, 1) becomes 1, so sorting swaps the two values as well.
    const SD s(2, 3, Positions{1, 0}, Positions{2, 1}, {7, 9});
    EXPECT_EQ(s.indices(), (Positions{1, 5}));
    EXPECT_EQ(s.values(), (std::vector<double>{9, 7}));

    EXPECT_TRUE(fails([] { SD(2, 3, Positions{2}, Positions{0}, {1.0}); }, kSparseSource, "smatrix", kOutOfBounds));
    // Column 3 of row 0 would be position 3, inside the array: still rejected.
    EXPECT_TRUE(fails([] { SD(2, 3, Positions{0}, Positions{3}, {1.0}); }, kSparseSource, "smatrix", kOutOfBounds));
    EXPECT_TRUE(fails([] { SD(2, 3, Positions{0, 1}, Positions{0}, {1, 2}); }, kSparseSource, "smatrix", kDimensions));
    EXPECT_TRUE(fails([] { SD(2, 3, Positions{0}, Positions{0}, {1, 2}); }, kSparseSource, "smatrix", kDimensions));
}

TEST(SparseMatrix, PrecisionConversionDropsWhatRoundsToZero)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // 1e-50 is below the smallest positive float and becomes 0, so its entry goes. NaN compares
    // unequal to zero and has to stay.
    const SF s(SD(2, 2, Positions{0, 1, 3}, {1e-50, nan, 0.5}));
    EXPECT_EQ(s.indices(), (Positions{1, 3}));
    EXPECT_TRUE(std::isnan(s.values()[0]));
    EXPECT_EQ(s.values()[1], 0.5f);
}

TEST(SparseMatrix, CheckDropsZerosAndRequiresOrderAndBounds)
{
    SD s(1, 5, 3); // placeholder entries, to be overwritten
    EXPECT_EQ(s.indices(), (Positions{0, 0, 0}));
    // All three entries are zeros at position 0. They are dropped, so their repeated position is
    // no error.
    s.check();
    EXPECT_EQ(s.nnz(), 0u);

    // Unsorted positions arise from a transpose.
    SD unsorted = transpose(SD(2, 2, Positions{1, 2}, {1, 2})); // (0,1), (1,0) -> positions 2, 1
    EXPECT_EQ(unsorted.indices(), (Positions{2, 1}));
    EXPECT_TRUE(fails([&] { unsorted.check(); }, kSparseSource, "check", "Sparse matrix indices are not sorted."));

    // Repeated placeholder positions: the access finds the first of them.
    SD placeholders(1, 3, 2);
    // Position 0 is stored twice; the write reaches the first entry and the second remains a zero
    // for check to remove.
    placeholders(0) = 2.0;
    EXPECT_EQ(placeholders.values(), (std::vector<double>{2, 0}));
    placeholders.check();
    EXPECT_EQ(placeholders.indices(), (Positions{0}));
    EXPECT_EQ(placeholders.values(), (std::vector<double>{2}));

    // A placeholder matrix needs elements to point at.
    EXPECT_TRUE(fails([] { SF(0, 4, 2); }, kSparseSource, "smatrix", kOutOfBounds));
    // With no entries requested there is nothing to point at, so an empty matrix is accepted.
    EXPECT_EQ(SF(0, 4, 0).nnz(), 0u);
}

TEST(SparseMatrix, ElementAccessCreatesEntriesInOrder)
{
    SD s(3, 4, Positions{5}, {1.0});
    // Position 1 * 4 + 1 = 5 is already stored, so 1 + 2 = 3 is updated in place.
    s(1, 1) += 2;                // existing
    s(2, 3) = 4;                 // after the last
    s(0, 0) = 5;                 // before the first
    s(7) = 6;                    // between
    // Even a plain read through a non-const matrix inserts an entry, here at position 2 * 4 + 0 =
    // 8, so reading can change nnz.
    const double read = s(2, 0); // created with 0, kept until the next check
    EXPECT_EQ(read, 0.0);
    EXPECT_EQ(s.indices(), (Positions{0, 5, 7, 8, 11}));
    EXPECT_EQ(s.values(), (std::vector<double>{5, 3, 6, 0, 4}));
    s.check();
    EXPECT_EQ(s.indices(), (Positions{0, 5, 7, 11}));

    // Row and column are each tested against their own limit, and the message differs from the one
    // for a linear position.
    EXPECT_TRUE(fails([&] { s(3, 0); }, kSparseSource, "operator()", "Indices exceed array bounds."));
    EXPECT_TRUE(fails([&] { s(0, 4); }, kSparseSource, "operator()", "Indices exceed array bounds."));
    EXPECT_TRUE(fails([&] { s(12); }, kSparseSource, "operator()", kOutOfBounds));
    // The rejected accesses must leave no entry behind: the four that check kept are still the
    // only ones.
    EXPECT_EQ(s.nnz(), 4u);
}

TEST(SparseMatrix, TransposeKeepsEntryOrderAndMultipliesLikeTheDenseTranspose)
{
    const SF s(SD(2, 3, Positions{0, 1}, Positions{2, 0}, {2, 3})); // stored as (0,2) then (1,0)
    const SF t = transpose(s);
    EXPECT_EQ(t.rows(), 3u);
    EXPECT_EQ(t.columns(), 2u);
    // (0, 2) turns into (2, 0), position 2 * 2 + 0 = 4, and (1, 0) into (0, 1), position 1. The
    // entries are not sorted again, so 4 comes before 1.
    EXPECT_EQ(t.indices(), (Positions{4, 1}));
    EXPECT_EQ(t.values(), (std::vector<float>{2, 3}));

    const F m{{1, 2, 3, 4}, {5, 6, 7, 8}};
    const F denseTranspose{{0, 3}, {0, 0}, {2, 0}};
    EXPECT_EQ(elements(mtimes(t, m)), elements(mtimes(denseTranspose, m)));
    EXPECT_EQ(elements(dense(t)), elements(denseTranspose));
}

TEST(SparseMatrix, ProductsWithDenseMatricesMatchDenseProducts)
{
    // A fixed seed makes a failing round repeatable.
    std::mt19937 random(3);
    for (int round = 0; round < 10; ++round) {
        // Sizes start at 1; empty operands are covered separately after the loop.
        const std::uint64_t m = 1 + random() % 5, k = 1 + random() % 5, n = 1 + random() % 5;
        const SF s = randomSparse(m, k, random);
        const F left = randomDense(n, m, random);
        const F right = randomDense(k, n, random);
        // Small whole numbers: every order of summation gives the exact result.
        EXPECT_EQ(elements(mtimes(s, right)), elements(mtimes(dense(s), right)));
        EXPECT_EQ(elements(mtimes(left, s)), elements(mtimes(left, dense(s))));
        EXPECT_EQ(shape(mtimes(s, right)), (Shape{m, n}));

        // Unsorted storage after a transpose is accepted too.
        const SF t = transpose(s);
        // The transpose is k by m, so it takes m rows on its right and k columns on its left.
        // Multiplying by ones sums its rows, then its columns.
        EXPECT_EQ(elements(mtimes(t, F(m, 2, 1.0f))), elements(mtimes(dense(t), F(m, 2, 1.0f))));
        EXPECT_EQ(elements(mtimes(F(2, k, 1.0f), t)), elements(mtimes(F(2, k, 1.0f), dense(t))));
    }

    const SF s(SD(2, 3, Positions{1}, {1.0}));
    EXPECT_TRUE(fails([&] { mtimes(s, F(2, 3)); }, kSparseSource, "mtimes", kDimensions));
    EXPECT_TRUE(fails([&] { mtimes(F(3, 3), s); }, kSparseSource, "mtimes", kDimensions));
    // An inner size that matches is enough: a dense operand without columns or rows gives an empty
    // result of the proper shape, not an error.
    EXPECT_EQ(shape(mtimes(s, F(3, 0))), (Shape{2, 0}));
    EXPECT_EQ(shape(mtimes(F(0, 2), s)), (Shape{0, 3}));
}

TEST(SparseMatrix, SparseProductMatchesTheDenseProductAndDropsCancellations)
{
    std::mt19937 random(9);
    for (int round = 0; round < 10; ++round) {
        const std::uint64_t m = 1 + random() % 6, k = 1 + random() % 6, n = 1 + random() % 6;
        // Widening from float to double is exact, so the entries remain small whole numbers.
        const SD a(randomSparse(m, k, random));
        const SD b(randomSparse(k, n, random));
        const SD p = mtimes(a, b);
        EXPECT_EQ(elements(dense(p)), elements(mtimes(dense(a), dense(b))));
        // Terms of opposite sign can cancel in a product; such results must not be stored as
        // zeros.
        for (double v : p.values())
            EXPECT_NE(v, 0.0);
        EXPECT_TRUE(std::is_sorted(p.indices().begin(), p.indices().end()));
    }

    // [1 1] x [1; -1] cancels at (0, 0).
    const SD row(1, 2, Positions{0, 1}, {1, 1});
    const SD column(2, 1, Positions{0, 1}, {1, -1});
    const SD cancelled = mtimes(row, column);
    EXPECT_EQ(cancelled.rows(), 1u);
    EXPECT_EQ(cancelled.columns(), 1u);
    // 1 * 1 + 1 * -1 = 0, so the 1 by 1 result holds no entry.
    EXPECT_EQ(cancelled.nnz(), 0u);

    // Two columns on the left against one row on the right.
    EXPECT_TRUE(fails([&] { mtimes(row, row); }, kSparseSource, "mtimes", kDimensions));
}
