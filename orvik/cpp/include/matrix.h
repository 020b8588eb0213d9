// Dense row-major matrices of the vozedi library: element-wise arithmetic with
// scalar broadcasting, the matrix product, entry-wise norms, indexed
// sub-matrices, spherical/Cartesian conversion and index utilities.
//
// Every operation checks its preconditions. A broken one hands the library's
// failure report to the failure reporter (setfailurereporter; none by default,
// and the library never writes to standard output) and throws vozedi::failure:
// the operation yields no result and its operands are left as they were.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <stdexcept>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

namespace vozedi {

// One complex FFT bin: the real part, then the imaginary part, laid out as
// FFTW's single-precision complex so that spectra pass to and from the
// transforms' buffers as they are.
struct complexbin {
    float r;
    float i;
};

// Thrown after a failure report has been handed on. what() is the report text.
class failure : public std::runtime_error {
public:
    failure(std::string file, int line, std::string function, std::string message);

    const std::string& file() const noexcept { return file_; }
    int line() const noexcept { return line_; }
    const std::string& function() const noexcept { return function_; }
    const std::string& message() const noexcept { return message_; }

private:
    std::string file_;
    int line_;
    std::string function_;
    std::string message_;
};

// Where failure reports go: a function the library calls once per failure,
// on the failing thread, before it throws. A program sets one (or none, the
// default, to report nothing); safe to set from any thread.
using failurereporter = void (*)(std::string_view report);
void setfailurereporter(failurereporter reporter) noexcept;
failurereporter getfailurereporter() noexcept;

// Hands the failure report for a check at file:line in `function` to the
// failure reporter and throws vozedi::failure. `file` may be a full path; the
// report names it from the library's own folder ("orvik/cpp/...") on.
[[noreturn]] void fail(const char* file, int line, const char* function, const std::string& message);

// The report text itself, as written by fail().
std::string failurereport(std::string_view file, int line, std::string_view function, std::string_view message);

#define VOZEDI_FAIL(function, message) ::vozedi::fail(__FILE__, __LINE__, (function), (message))

// rows x columns, or throws a failure when the count does not fit 64 bits.
std::uint64_t checkednumel(std::uint64_t rows, std::uint64_t columns, const char* function);

template <typename T>
class matrix {
public:
    using value_type = T;

    // 0 x 0.
    matrix() = default;

    // rows x columns, every element equal to fill.
    matrix(std::uint64_t rows, std::uint64_t columns, const T& fill = T());

    // One matrix row per list entry. An empty list gives 0 x 0; rows of unequal
    // length fail.
    matrix(std::initializer_list<std::initializer_list<T>> rows);

    std::uint64_t rows() const noexcept { return rows_; }
    std::uint64_t columns() const noexcept { return columns_; }
    std::uint64_t numel() const noexcept { return elements_.size(); }
    bool empty() const noexcept { return elements_.empty(); }

    T* data() noexcept { return elements_.data(); }
    const T* data() const noexcept { return elements_.data(); }

    // Element (i, j), bounds-checked.
    T& operator()(std::uint64_t i, std::uint64_t j)
    {
        if (i >= rows_ || j >= columns_)
            VOZEDI_FAIL("operator()", "Index exceeds array bounds.");
        return elements_[i * columns_ + j];
    }
    const T& operator()(std::uint64_t i, std::uint64_t j) const { return const_cast<matrix&>(*this)(i, j); }

    // Element at row-major position k, bounds-checked.
    T& operator()(std::uint64_t k)
    {
        if (k >= elements_.size())
            VOZEDI_FAIL("operator()", "Index exceeds array bounds.");
        return elements_[k];
    }
    const T& operator()(std::uint64_t k) const { return const_cast<matrix&>(*this)(k); }

    // Makes the matrix rows x columns. The top-left block common to the old and
    // the new size keeps its values at their (row, column) places; every other
    // element becomes fill. Allocates only when the element count grows beyond
    // the current capacity.
    void resize(std::uint64_t rows, std::uint64_t columns, const T& fill = T());

    // The single element of a 1 x 1 matrix; any other size fails.
    explicit operator T() const;

private:
    std::uint64_t rows_ = 0;
    std::uint64_t columns_ = 0;
    std::vector<T> elements_;
};

// Index matrices: positions, row and column numbers.
using imatrix = matrix<std::uint64_t>;

// Scales A by a 1 x 1 B, or multiplies A element by element by a B of A's
// size. A 1 x 1 A is never widened.
template <typename T>
matrix<T>& operator*=(matrix<T>& A, const matrix<T>& B);

// Element-wise arithmetic. A 1 x 1 operand is combined with every element of
// the other; otherwise both must have the same size. An empty operand gives a
// 0 x 0 result when the other is 1 x 1 or of the same size.
template <typename T>
matrix<T> operator+(const matrix<T>& A, const matrix<T>& B);
template <typename T>
matrix<T> operator-(const matrix<T>& A, const matrix<T>& B);
template <typename T>
matrix<T> operator*(const matrix<T>& A, const matrix<T>& B);

// Matrix product, accumulated in the element type in k order.
template <typename T>
matrix<T> mtimes(const matrix<T>& A, const matrix<T>& B);

// Adds every element of `from` into the same element of `into` and leaves
// `from` zero, in place and without allocating (for the audio thread: what one
// buffer still owes its outputs passes to another). Returns false and changes
// nothing unless both have the same size.
bool absorb(matrix<float>& into, matrix<float>& from) noexcept;

// Entry-wise norm over every element: "1" (sum of absolute values), "2"
// (square root of the sum of squares, summed in double precision), "inf",
// "INF" or "Inf" (largest absolute value; fails on an empty matrix).
template <typename T>
T norm(const matrix<T>& A, std::string_view name);

// Sub-matrix: element (r, c) is A(I[r], J[c]). I and J must be non-empty
// vectors of in-range row and column numbers.
template <typename T>
matrix<T> get(const matrix<T>& A, const imatrix& I, const imatrix& J);

// An indexed view of a matrix, read when evaluated. The view refers to the
// matrix it was made on, which must outlive it.
template <typename T>
class cview {
public:
    // Mode 1: the elements at the given row-major positions, in the shape of
    // the position matrix.
    cview(const matrix<T>& viewed, imatrix positions);
    // Mode 2: get(viewed, rows, columns).
    cview(const matrix<T>& viewed, imatrix rows, imatrix columns);

    // A view of a temporary would dangle.
    cview(const matrix<T>&&, imatrix) = delete;
    cview(const matrix<T>&&, imatrix, imatrix) = delete;

    std::int32_t mode() const noexcept { return mode_; }
    matrix<T> eval() const;

private:
    std::int32_t mode_;
    imatrix first_;
    imatrix second_;
    const matrix<T>* viewed_;
};

// Spherical (azimuth, elevation, radius; radians) to Cartesian (x, y, z) and
// back. Azimuth runs in the x-y plane from x towards y, elevation from that
// plane towards z. The three operands must have one size.
std::tuple<matrix<float>, matrix<float>, matrix<float>> sph2cart(const matrix<float>& az, const matrix<float>& el, const matrix<float>& r);
std::tuple<matrix<float>, matrix<float>, matrix<float>> cart2sph(const matrix<float>& x, const matrix<float>& y, const matrix<float>& z);

// Position on the one-degree direction grid of every direction: row e x 360 +
// column a, for the grid point at azimuth a degrees (0 ... 359) and elevation
// e - 90 degrees (e = 0 ... 180), so positions run 0 ... 65159. The angles are
// first brought into range through the Cartesian round trip, then rounded to
// the nearest degree (half a degree below a full turn gives column 0). Both
// operands must have one size, and every angle must be finite.
imatrix sph2idx(const matrix<float>& az, const matrix<float>& el);

// The same for one direction; allocates nothing unless it fails.
std::uint64_t sph2idx(float az, float el);

// The grid behind sph2idx.
inline constexpr std::uint64_t kGridColumns = 360;
inline constexpr std::uint64_t kGridRows = 181;
inline constexpr std::uint64_t kGridPoints = kGridColumns * kGridRows;

// Row-major positions of X in ascending order of value (stable), in X's shape.
imatrix argsort(const imatrix& X);

// (F, S): F[d] is the earliest position of the d-th smallest distinct value of
// X, S[p] the number of the distinct value at position p. Both are rows.
std::pair<imatrix, imatrix> argunique(const imatrix& X);

} // namespace vozedi
