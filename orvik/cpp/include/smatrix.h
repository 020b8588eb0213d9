// Sparse matrices of the vozedi library: the non-zero entries of an m x n
// matrix as row-major positions (entry (i, j) at i * n + j) with their values.
//
// After check() - and so after every constructor that runs it - positions are
// ascending, below m * n, and no stored value is zero. Failures are reported
// like the dense library's (see matrix.h).
#pragma once

#include "matrix.h"

#include <cstdint>
#include <vector>

namespace vozedi {

template <typename T>
class smatrix;

template <typename T>
smatrix<T> transpose(const smatrix<T>& S);

template <typename T>
class smatrix {
public:
    using value_type = T;

    // 0 x 0, no entries.
    smatrix() = default;

    // m x n with `entries` entries, each at position 0 with value 0, for the
    // caller to overwrite; runs no check. A matrix without elements cannot
    // hold entries.
    smatrix(std::uint64_t m, std::uint64_t n, std::uint64_t entries);

    // Entries at the given positions; repeated positions are summed in input
    // order and zero sums are dropped.
    smatrix(std::uint64_t m, std::uint64_t n, const std::vector<std::uint64_t>& positions, const std::vector<T>& values);

    // Entries at (rows[p], columns[p]), otherwise as the construction from
    // positions.
    smatrix(std::uint64_t m, std::uint64_t n, const std::vector<std::uint64_t>& rows, const std::vector<std::uint64_t>& columns,
        const std::vector<T>& values);

    // Precision conversion; entries that round to zero are dropped.
    template <typename U>
    explicit smatrix(const smatrix<U>& other);

    std::uint64_t rows() const noexcept { return rows_; }
    std::uint64_t columns() const noexcept { return columns_; }
    std::uint64_t nnz() const noexcept { return indices_.size(); }
    const std::vector<std::uint64_t>& indices() const noexcept { return indices_; }
    const std::vector<T>& values() const noexcept { return values_; }

    // Drops zero entries (NaN stays), then requires ascending positions below
    // m * n.
    void check();

    // The value of entry (i, j) or of position l, created with value 0 when
    // absent. Positions must be ascending. The reference stays valid until the
    // next entry is created.
    T& operator()(std::uint64_t i, std::uint64_t j);
    T& operator()(std::uint64_t l);

private:
    template <typename U>
    friend class smatrix;
    friend smatrix<T> transpose<T>(const smatrix<T>& S);

    void buildfrompositions(const std::vector<std::uint64_t>& positions, const std::vector<T>& values);

    std::uint64_t rows_ = 0;
    std::uint64_t columns_ = 0;
    std::vector<std::uint64_t> indices_;
    std::vector<T> values_;
};

// n x m; the entries keep their stored order, so the positions are in general
// not ascending. The products accept such a matrix.
template <typename T>
smatrix<T> transpose(const smatrix<T>& S);

// Sparse by dense and dense by sparse, dense results.
template <typename T>
matrix<T> mtimes(const smatrix<T>& S, const matrix<T>& M);
template <typename T>
matrix<T> mtimes(const matrix<T>& M, const smatrix<T>& S);

// Sparse by sparse, a checked sparse result.
template <typename T>
smatrix<T> mtimes(const smatrix<T>& S1, const smatrix<T>& S2);

} // namespace vozedi
