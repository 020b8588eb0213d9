/*
 * Keeps a matrix as two parallel arrays, the row-major position of each entry (row * columns +
 * column) and its value. Construction from lists merges repeated positions, then check() drops
 * zeros and verifies order and range. Element access inserts what it does not find, so zeros can
 * be stored until the next check(). The transpose and the products walk the stored entries and
 * recover row and column by dividing the position by the column count.
 */
#include "smatrix.h"

#include <algorithm>
#include <numeric>

namespace vozedi {

namespace {

constexpr const char* kDimensionsMustAgree = "Matrix dimensions must agree.";
constexpr const char* kIndexOutOfBounds = "Index exceeds array bounds.";

} // namespace

template <typename T>
smatrix<T>::smatrix(std::uint64_t m, std::uint64_t n, std::uint64_t entries) : rows_(m), columns_(n)
{
    // Placeholder entries sit at position 0, which only a matrix with elements
    // has.
    if (entries > 0 && checkednumel(m, n, "smatrix") == 0)
        VOZEDI_FAIL("smatrix", kIndexOutOfBounds);
    // The entries are meant to be overwritten, as transpose does. check() is not run here because
    // it would drop these zeros.
    indices_.assign(entries, 0);
    values_.assign(entries, T(0));
}

template <typename T>
smatrix<T>::smatrix(std::uint64_t m, std::uint64_t n, const std::vector<std::uint64_t>& positions, const std::vector<T>& values)
    : rows_(m), columns_(n)
{
    if (positions.size() != values.size())
        VOZEDI_FAIL("smatrix", kDimensionsMustAgree);
    buildfrompositions(positions, values);
}

template <typename T>
smatrix<T>::smatrix(std::uint64_t m, std::uint64_t n, const std::vector<std::uint64_t>& rows, const std::vector<std::uint64_t>& columns,
    const std::vector<T>& values)
    : rows_(m), columns_(n)
{
    // buildfrompositions indexes values by position number, so the lists must match in length
    // before it runs.
    if (rows.size() != columns.size() || rows.size() != values.size())
        VOZEDI_FAIL("smatrix", kDimensionsMustAgree);
    std::vector<std::uint64_t> positions(rows.size());
    for (std::size_t p = 0; p < rows.size(); ++p) {
        // Each coordinate is tested by itself because a bad column can still give a valid
        // position: with 3 columns, row 0 column 4 would become position 4, which is row 1 column
        // 1.
        if (rows[p] >= m || columns[p] >= n)
            VOZEDI_FAIL("smatrix", kIndexOutOfBounds);
        positions[p] = rows[p] * n + columns[p];
    }
    buildfrompositions(positions, values);
}

// Sums the values that share a position. Positions {4, 1, 4} with values {2, 3, 5} give indices
// {1, 4} and values {3, 7}.
template <typename T>
void smatrix<T>::buildfrompositions(const std::vector<std::uint64_t>& positions, const std::vector<T>& values)
{
    const std::uint64_t count = checkednumel(rows_, columns_, "smatrix");
    if (positions.empty())
        return;

    imatrix X(1, positions.size());
    std::copy(positions.begin(), positions.end(), X.data());
    // first holds, for each distinct position, where it occurs in the input; slot holds, for each
    // input, which distinct position it belongs to.
    const auto [first, slot] = argunique(X);

    indices_.resize(first.numel());
    for (std::uint64_t d = 0; d < first.numel(); ++d)
        indices_[d] = positions[first.data()[d]];
    // Testing only the last index relies on argunique giving the distinct positions in ascending
    // order.
    if (indices_.back() >= count)
        VOZEDI_FAIL("smatrix", kIndexOutOfBounds);

    values_.assign(indices_.size(), T(0));
    for (std::size_t p = 0; p < positions.size(); ++p)
        values_[slot.data()[p]] += values[p];
    check();
}

template <typename T>
template <typename U>
smatrix<T>::smatrix(const smatrix<U>& other)
    : rows_(other.rows_), columns_(other.columns_), indices_(other.indices_), values_(other.values_.size())
{
    // Narrowing from double to float can turn a tiny value into zero, so check() runs again
    // afterwards.
    for (std::size_t e = 0; e < values_.size(); ++e)
        values_[e] = static_cast<T>(other.values_[e]);
    check();
}

// Compacts in place: kept never passes e, so no entry is overwritten before it is read. A NaN
// compares unequal to zero and is therefore kept.
template <typename T>
void smatrix<T>::check()
{
    std::size_t kept = 0;
    for (std::size_t e = 0; e < values_.size(); ++e)
        if (!(values_[e] == T(0))) {
            indices_[kept] = indices_[e];
            values_[kept] = values_[e];
            ++kept;
        }
    indices_.resize(kept);
    values_.resize(kept);

    // Equal neighbours pass this test; only a descending step fails. Once the order holds, the
    // last index is the largest and the range test below needs no other.
    for (std::size_t e = 1; e < kept; ++e)
        if (indices_[e] < indices_[e - 1])
            VOZEDI_FAIL("check", "Sparse matrix indices are not sorted.");
    if (kept > 0 && indices_.back() >= checkednumel(rows_, columns_, "check"))
        VOZEDI_FAIL("check", kIndexOutOfBounds);
}

template <typename T>
T& smatrix<T>::operator()(std::uint64_t i, std::uint64_t j)
{
    // Both coordinates are tested before they are combined, since a column that is too large would
    // otherwise reach an element of a later row.
    if (i >= rows_ || j >= columns_)
        VOZEDI_FAIL("operator()", "Indices exceed array bounds.");
    return (*this)(i * columns_ + j);
}

// Returns a reference to the entry at l and stores a zero there first if none exists, so even a
// read can grow the matrix. A later insertion may move the arrays and leave earlier references
// dangling.
template <typename T>
T& smatrix<T>::operator()(std::uint64_t l)
{
    if (l >= checkednumel(rows_, columns_, "operator()"))
        VOZEDI_FAIL("operator()", kIndexOutOfBounds);

    // Filling in ascending order takes this path and appends without searching or shifting.
    if (indices_.empty() || l > indices_.back()) {
        indices_.push_back(l);
        values_.push_back(T(0));
        return values_.back();
    }
    // Binary search for the first position not below l; it stays within the
    // arrays whatever their order.
    std::size_t low = 0;
    std::size_t high = indices_.size();
    while (low < high) {
        const std::size_t middle = low + (high - low) / 2;
        if (indices_[middle] < l)
            low = middle + 1;
        else
            high = middle;
    }
    if (low < indices_.size() && indices_[low] == l)
        return values_[low];
    // Both arrays get the insertion at the same place, which keeps each value paired with its
    // index and ascending indices ascending.
    indices_.insert(indices_.begin() + static_cast<std::ptrdiff_t>(low), l);
    values_.insert(values_.begin() + static_cast<std::ptrdiff_t>(low), T(0));
    return values_[low];
}

template <typename T>
smatrix<T> transpose(const smatrix<T>& S)
{
    const std::uint64_t m = S.rows();
    const std::uint64_t n = S.columns();
    smatrix<T> R(n, m, S.nnz());
    for (std::size_t e = 0; e < S.nnz(); ++e) {
        const std::uint64_t position = S.indices()[e];
        // Row and column swap roles, and the new row length is m. In a 2 by 3 matrix, position 1
        // (row 0, column 1) becomes 1 * 2 + 0 = 2 in the 3 by 2 result.
        R.indices_[e] = (position % n) * m + position / n;
        R.values_[e] = S.values()[e];
    }
    return R;
}

template <typename T>
matrix<T> mtimes(const smatrix<T>& S, const matrix<T>& M)
{
    if (S.columns() != M.rows())
        VOZEDI_FAIL("mtimes", kDimensionsMustAgree);
    const std::uint64_t n = M.columns();
    matrix<T> R(S.rows(), n, T(0));
    const T* source = M.data();
    T* result = R.data();
    // Each entry (i, j) adds v times row j of M to row i of R. With 3 columns, index 5 is row 1,
    // column 2. The order of the entries affects only rounding.
    for (std::size_t e = 0; e < S.nnz(); ++e) {
        const std::uint64_t i = S.indices()[e] / S.columns();
        const std::uint64_t j = S.indices()[e] % S.columns();
        const T v = S.values()[e];
        for (std::uint64_t c = 0; c < n; ++c)
            result[i * n + c] = result[i * n + c] + v * source[j * n + c];
    }
    return R;
}

template <typename T>
matrix<T> mtimes(const matrix<T>& M, const smatrix<T>& S)
{
    if (M.columns() != S.rows())
        VOZEDI_FAIL("mtimes", kDimensionsMustAgree);
    const std::uint64_t m = M.rows();
    const std::uint64_t k = M.columns();
    const std::uint64_t n = S.columns();
    matrix<T> R(m, n, T(0));
    const T* source = M.data();
    T* result = R.data();
    for (std::size_t e = 0; e < S.nnz(); ++e) {
        const std::uint64_t i = S.indices()[e] / n;
        const std::uint64_t j = S.indices()[e] % n;
        const T v = S.values()[e];
        // Here an entry (i, j) adds v times column i of M to column j of R, so the loop runs down
        // the rows of M.
        for (std::uint64_t r = 0; r < m; ++r)
            result[r * n + j] = result[r * n + j] + source[r * k + i] * v;
    }
    return R;
}

template <typename T>
smatrix<T> mtimes(const smatrix<T>& S1, const smatrix<T>& S2)
{
    if (S1.columns() != S2.rows())
        VOZEDI_FAIL("mtimes", kDimensionsMustAgree);
    // The third argument is a number of entries, not a fill value: R starts empty and grows
    // through operator().
    smatrix<T> R(S1.rows(), S2.columns(), 0);

    // S2's entries grouped by row, each group in stored order.
    std::vector<std::uint64_t> rowOf(S2.nnz());
    for (std::size_t e = 0; e < S2.nnz(); ++e)
        rowOf[e] = S2.indices()[e] / S2.columns();
    // Sorting entry numbers instead of the entries leaves S2 untouched and lets the search below
    // work by row even if its indices are not ascending.
    std::vector<std::size_t> byRow(S2.nnz());
    std::iota(byRow.begin(), byRow.end(), std::size_t(0));
    std::stable_sort(byRow.begin(), byRow.end(), [&](std::size_t a, std::size_t b) { return rowOf[a] < rowOf[b]; });

    for (std::size_t e1 = 0; e1 < S1.nnz(); ++e1) {
        const std::uint64_t i = S1.indices()[e1] / S1.columns();
        const std::uint64_t k = S1.indices()[e1] % S1.columns();
        const T a = S1.values()[e1];
        // Finds the first S2 entry in row k, or in a later row if k has none, in which case the
        // loop does not run.
        auto group = std::lower_bound(byRow.begin(), byRow.end(), k, [&](std::size_t e, std::uint64_t row) { return rowOf[e] < row; });
        for (; group != byRow.end() && rowOf[*group] == k; ++group) {
            const std::uint64_t j = S2.indices()[*group] % S2.columns();
            // The first product for (i, j) creates the entry at zero and later ones add to it.
            // Sums that cancel stay stored until R.check() removes them.
            R(i, j) += a * S2.values()[*group];
        }
    }
    R.check();
    return R;
}

// The element types in use.
#define VOZEDI_SPARSE(T)                                                                                                                   \
    template class smatrix<T>;                                                                                                             \
    template smatrix<T> transpose(const smatrix<T>&);                                                                                      \
    template matrix<T> mtimes(const smatrix<T>&, const matrix<T>&);                                                                        \
    template matrix<T> mtimes(const matrix<T>&, const smatrix<T>&);                                                                        \
    template smatrix<T> mtimes(const smatrix<T>&, const smatrix<T>&);
// The template bodies are in this source file, so another element type needs its own line here to
// link elsewhere.
VOZEDI_SPARSE(float)
VOZEDI_SPARSE(double)
#undef VOZEDI_SPARSE

template smatrix<float>::smatrix(const smatrix<double>&);
// Instantiating the class does not instantiate its member templates, so each conversion is named
// separately.
template smatrix<double>::smatrix(const smatrix<float>&);

} // namespace vozedi
