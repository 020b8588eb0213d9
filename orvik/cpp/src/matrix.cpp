/*
 * Implements the row-major matrix template with its arithmetic, norms and indexing, and the angle
 * conversions and index sorting built on it. Constructors and resize pass their sizes through
 * checkednumel before storage is allocated, and a broken precondition is raised as failure rather
 * than returned. A cview holds positions and a pointer to the viewed matrix, checks nothing when
 * built and reads elements only in eval, so that matrix must outlive it. Template bodies live
 * here, so the instantiations at the end decide which element types link.
 */
#include "matrix.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <numeric>

namespace vozedi {

namespace {

// Searches for the last occurrence, so a folder of the same name higher up does not lengthen the
// result. The view points into file's characters and lives no longer than they do.
std::string_view librarypath(std::string_view file)
{
    // Report the file from the library's own folder on, whatever path the
    // compiler was handed.
    const auto at = file.rfind("orvik/cpp/");
    return at == std::string_view::npos ? file : file.substr(at);
}

template <typename T>
const char* conversionname();
template <>
const char* conversionname<float>()
{
    return "operator float";
}
template <>
const char* conversionname<double>()
{
    return "operator double";
}
template <>
const char* conversionname<std::uint64_t>()
{
    return "operator unsigned long";
}
template <>
const char* conversionname<std::int32_t>()
{
    return "operator int";
}
template <>
const char* conversionname<complexbin>()
{
    return "operator complexbin";
}

std::atomic<failurereporter> reporter{nullptr};

constexpr const char* kDimensionsMustAgree = "Matrix dimensions must agree.";
constexpr const char* kIndexOutOfBounds = "Index exceeds array bounds.";

} // namespace

failure::failure(std::string file, int line, std::string function, std::string message)
    : std::runtime_error(failurereport(file, line, function, message)), file_(std::move(file)), line_(line), function_(std::move(function)),
      message_(std::move(message))
{
}

std::string failurereport(std::string_view file, int line, std::string_view function, std::string_view message)
{
    std::string text;
    text.reserve(64 + file.size() + function.size() + message.size());
    text += "\nError in ";
    text += file;
    text += " at line ";
    text += std::to_string(line);
    text += " with function '";
    text += function;
    text += "':\n";
    text += message;
    text += "\n\n";
    return text;
}

void setfailurereporter(failurereporter r) noexcept { reporter.store(r); }

failurereporter getfailurereporter() noexcept { return reporter.load(); }

// Builds the exception first, so the reporter and the handlers get the same text, and reports
// before throwing, so even a failure that is caught later is reported.
void fail(const char* file, int line, const char* function, const std::string& message)
{
    const std::string_view path = librarypath(file);
    failure raised(std::string(path), line, function, message);
    if (const failurereporter r = reporter.load())
        r(raised.what());
    throw raised;
}

// Dividing the maximum avoids computing a product that wraps: for 2^33 rows the limit is 2^31 - 1
// columns, so 2^31 columns fail instead of giving 0. Zero rows skip the division.
std::uint64_t checkednumel(std::uint64_t rows, std::uint64_t columns, const char* function)
{
    if (rows != 0 && columns > std::numeric_limits<std::uint64_t>::max() / rows)
        VOZEDI_FAIL(function, "Matrix size exceeds the index range.");
    return rows * columns;
}

// ---------------------------------------------------------------------------
// matrix<T>

template <typename T>
matrix<T>::matrix(std::uint64_t rows, std::uint64_t columns, const T& fill)
    : rows_(rows), columns_(columns), elements_(checkednumel(rows, columns, "matrix"), fill)
{
}

// Lengths are compared with the first row before anything is copied, so a ragged list fails. An
// empty outer list has no first row to read and returns early; {{}, {}} becomes 2 x 0.
template <typename T>
matrix<T>::matrix(std::initializer_list<std::initializer_list<T>> rows)
{
    if (rows.size() == 0)
        return;
    const std::uint64_t columns = rows.begin()->size();
    for (const auto& row : rows)
        if (row.size() != columns)
            VOZEDI_FAIL("matrix", kDimensionsMustAgree);
    elements_.reserve(checkednumel(rows.size(), columns, "matrix"));
    for (const auto& row : rows)
        elements_.insert(elements_.end(), row.begin(), row.end());
    rows_ = rows.size();
    columns_ = columns;
}

// Keeps each surviving element at its row and column and puts fill in the new places: {{1, 2, 3},
// {4, 5, 6}} resized to 3 x 2 with 0 becomes {{1, 2}, {4, 5}, {0, 0}}.
template <typename T>
void matrix<T>::resize(std::uint64_t rows, std::uint64_t columns, const T& fill)
{
    const std::uint64_t count = checkednumel(rows, columns, "resize");
    const T value = fill; // fill may be one of our own elements
    // With an unchanged column count, or a single row that stays single, flat positions do not
    // move, so the vector can grow or shrink in place and a smaller size keeps its capacity.
    const bool keepsArrangement = elements_.empty() || (rows_ == 1 && rows == 1) || (columns_ == 1 && columns == 1) || columns_ == columns;
    if (keepsArrangement) {
        elements_.resize(count, value);
    } else {
        std::vector<T> arranged(count, value);
        const std::uint64_t keptRows = std::min(rows_, rows);
        const std::uint64_t keptColumns = std::min(columns_, columns);
        for (std::uint64_t i = 0; i < keptRows; ++i)
            std::copy_n(elements_.begin() + static_cast<std::ptrdiff_t>(i * columns_), keptColumns,
                arranged.begin() + static_cast<std::ptrdiff_t>(i * columns));
        // The old storage is freed here, so room reserved earlier is lost on this path: 1 x 8 to 0
        // x 0 gives it up, 1 x 8 to 1 x 0 does not.
        elements_.swap(arranged);
    }
    rows_ = rows;
    columns_ = columns;
}

template <typename T>
matrix<T>::operator T() const
{
    if (elements_.size() != 1)
        VOZEDI_FAIL(conversionname<T>(), "Can't convert implicitly matrix to value because does not have a single element.");
    return elements_[0];
}

// ---------------------------------------------------------------------------
// Arithmetic

template <typename T>
matrix<T>& operator*=(matrix<T>& A, const matrix<T>& B)
{
    T* a = A.data();
    const std::uint64_t n = A.numel();
    if (B.numel() == 1) {
        const T b = B.data()[0];
        for (std::uint64_t k = 0; k < n; ++k)
            a[k] = a[k] * b;
        return A;
    }
    if (B.rows() != A.rows() || B.columns() != A.columns())
        VOZEDI_FAIL("operator*=", kDimensionsMustAgree);
    const T* b = B.data();
    for (std::uint64_t k = 0; k < n; ++k)
        a[k] = a[k] * b[k];
    return A;
}

namespace {

// The one broadcasting rule of the three element-wise operators.
template <typename T, typename Op>
matrix<T> elementwise(const matrix<T>& A, const matrix<T>& B, Op op, const char* function)
{
    const bool sameSize = A.rows() == B.rows() && A.columns() == B.columns();
    // Handled first so that a[0] and b[0] below exist. A 1 x 1 with a 0 x 3 gives a
    // default-constructed matrix, not a 0 x 3; a 2 x 2 with a 0 x 0 fails.
    if (A.empty() || B.empty()) {
        if (A.numel() == 1 || B.numel() == 1 || sameSize)
            return matrix<T>();
        VOZEDI_FAIL(function, kDimensionsMustAgree);
    }
    const T* a = A.data();
    const T* b = B.data();
    if (A.numel() == 1) {
        matrix<T> Y(B.rows(), B.columns());
        T* y = Y.data();
        const T scalar = a[0];
        for (std::uint64_t k = 0, n = Y.numel(); k < n; ++k)
            y[k] = op(scalar, b[k]);
        return Y;
    }
    if (B.numel() == 1) {
        matrix<T> Y(A.rows(), A.columns());
        T* y = Y.data();
        const T scalar = b[0];
        for (std::uint64_t k = 0, n = Y.numel(); k < n; ++k)
            y[k] = op(a[k], scalar);
        return Y;
    }
    if (!sameSize)
        VOZEDI_FAIL(function, kDimensionsMustAgree);
    matrix<T> Y(A.rows(), A.columns());
    T* y = Y.data();
    for (std::uint64_t k = 0, n = Y.numel(); k < n; ++k)
        y[k] = op(a[k], b[k]);
    return Y;
}

} // namespace

template <typename T>
matrix<T> operator+(const matrix<T>& A, const matrix<T>& B)
{
    return elementwise(
        A, B, [](T a, T b) { return a + b; }, "operator+");
}

template <typename T>
matrix<T> operator-(const matrix<T>& A, const matrix<T>& B)
{
    return elementwise(
        A, B, [](T a, T b) { return a - b; }, "operator-");
}

template <typename T>
matrix<T> operator*(const matrix<T>& A, const matrix<T>& B)
{
    return elementwise(
        A, B, [](T a, T b) { return a * b; }, "operator*");
}

namespace {

// The general product routine under mtimes.
template <typename T>
void tgemm(const matrix<T>& A, const matrix<T>& B, matrix<T>& P)
{
    if (A.columns() != B.rows())
        VOZEDI_FAIL("tgemm", kDimensionsMustAgree);
    const std::uint64_t m = A.rows();
    const std::uint64_t inner = A.columns();
    const std::uint64_t n = B.columns();
    // P is replaced before A and B are read, so it must be neither of them; mtimes passes a fresh
    // matrix.
    P = matrix<T>(m, n);
    const T* a = A.data();
    const T* b = B.data();
    T* p = P.data();
    // Each result is row i of A times column j of B: {{1, 2}} by {{3}, {4}} gives 3 + 8 = 11. With
    // no inner elements the sums stay zero, so m x 0 by 0 x n yields zeros.
    for (std::uint64_t i = 0; i < m; ++i)
        for (std::uint64_t j = 0; j < n; ++j) {
            T sum = T(0);
            for (std::uint64_t k = 0; k < inner; ++k)
                sum = sum + a[i * inner + k] * b[k * n + j];
            p[i * n + j] = sum;
        }
}

} // namespace

template <typename T>
matrix<T> mtimes(const matrix<T>& A, const matrix<T>& B)
{
    matrix<T> P;
    tgemm(A, B, P);
    return P;
}

// Runs over the flat elements, so these are entry-wise norms: {{1, -2}, {3, 4}} gives 10 for 1,
// about 5.48 for 2 and 4 for inf. An empty matrix gives 0 for 1 and 2 but fails for inf, which has
// no first element to start from.
template <typename T>
T norm(const matrix<T>& A, std::string_view name)
{
    const T* a = A.data();
    const std::uint64_t n = A.numel();
    if (name == "1") {
        T sum = T(0);
        for (std::uint64_t k = 0; k < n; ++k)
            sum = sum + std::abs(a[k]);
        return sum;
    }
    if (name == "2") {
        double sum = 0.0;
        for (std::uint64_t k = 0; k < n; ++k) {
            const double v = std::abs(static_cast<double>(a[k]));
            sum = sum + v * v;
        }
        return static_cast<T>(std::sqrt(sum));
    }
    if (name == "inf" || name == "INF" || name == "Inf") {
        if (n == 0)
            VOZEDI_FAIL("norm", "The norm inf of an empty matrix is not defined.");
        T largest = std::abs(a[0]);
        for (std::uint64_t k = 1; k < n; ++k) {
            const T v = std::abs(a[k]);
            if (v > largest)
                largest = v;
        }
        return largest;
    }
    VOZEDI_FAIL("norm", "The only norms available are 1, 2 and inf.");
}

// Moves the values over, adding and then zeroing, so the total across both is kept. On differing
// sizes it returns false with nothing changed; the same object is refused because the zeroing
// would wipe it.
bool absorb(matrix<float>& into, matrix<float>& from) noexcept
{
    if (&into == &from || into.rows() != from.rows() || into.columns() != from.columns())
        return false;
    float* const pending = into.data();
    float* const owed = from.data();
    for (std::uint64_t k = 0; k < into.numel(); ++k) {
        pending[k] += owed[k];
        owed[k] = 0.0f;
    }
    return true;
}

// ---------------------------------------------------------------------------
// Indexing

namespace {

// True for 1 x n and n x 1 with n at least 1; a 1 x 0 has minimum 0, so empty index lists are
// rejected too.
bool isvector(const imatrix& X) { return std::min(X.rows(), X.columns()) == 1; }

} // namespace

template <typename T>
matrix<T> get(const matrix<T>& A, const imatrix& I, const imatrix& J)
{
    if (!isvector(I) || !isvector(J))
        VOZEDI_FAIL("get", "Array indices must be vectors.");
    const std::uint64_t* rows = I.data();
    const std::uint64_t* columns = J.data();
    for (std::uint64_t r = 0; r < I.numel(); ++r)
        if (rows[r] >= A.rows())
            VOZEDI_FAIL("get", kIndexOutOfBounds);
    for (std::uint64_t c = 0; c < J.numel(); ++c)
        if (columns[c] >= A.columns())
            VOZEDI_FAIL("get", kIndexOutOfBounds);

    matrix<T> Y(I.numel(), J.numel());
    const T* a = A.data();
    T* y = Y.data();
    for (std::uint64_t r = 0; r < I.numel(); ++r)
        for (std::uint64_t c = 0; c < J.numel(); ++c)
            *y++ = a[rows[r] * A.columns() + columns[c]];
    return Y;
}

// Keeps the address, not a copy, so eval sees later changes to the matrix. Mode 1 means flat
// positions, mode 2 a list of rows and one of columns.
template <typename T>
cview<T>::cview(const matrix<T>& viewed, imatrix positions) : mode_(1), first_(std::move(positions)), viewed_(&viewed)
{
}

template <typename T>
cview<T>::cview(const matrix<T>& viewed, imatrix rows, imatrix columns)
    : mode_(2), first_(std::move(rows)), second_(std::move(columns)), viewed_(&viewed)
{
}

template <typename T>
matrix<T> cview<T>::eval() const
{
    if (mode_ == 2)
        return get(*viewed_, first_, second_);
    if (mode_ != 1)
        return matrix<T>();

    // Positions count along the rows: 4 in a 2 x 3 matrix is row 1, column 1. The result takes the
    // shape of the position matrix.
    const std::uint64_t* positions = first_.data();
    const std::uint64_t count = first_.numel();
    for (std::uint64_t k = 0; k < count; ++k)
        if (positions[k] >= viewed_->numel())
            VOZEDI_FAIL("eval", kIndexOutOfBounds);
    matrix<T> Y(first_.rows(), first_.columns());
    const T* v = viewed_->data();
    T* y = Y.data();
    for (std::uint64_t k = 0; k < count; ++k)
        y[k] = v[positions[k]];
    return Y;
}

// ---------------------------------------------------------------------------
// Coordinates

namespace {

bool samesize(const matrix<float>& A, const matrix<float>& B) { return A.rows() == B.rows() && A.columns() == B.columns(); }

using triple = std::tuple<matrix<float>, matrix<float>, matrix<float>>;

// Maps three equally sized operands point by point to three results of that
// size; convert(a, b, c, first, second, third) handles one point.
template <typename Convert>
triple pointwise(const matrix<float>& a, const matrix<float>& b, const matrix<float>& c, const char* function, Convert convert)
{
    if (!samesize(a, b) || !samesize(a, c))
        VOZEDI_FAIL(function, kDimensionsMustAgree);
    triple results{matrix<float>(a.rows(), a.columns()), matrix<float>(a.rows(), a.columns()), matrix<float>(a.rows(), a.columns())};
    float* first = std::get<0>(results).data();
    float* second = std::get<1>(results).data();
    float* third = std::get<2>(results).data();
    for (std::uint64_t k = 0, n = a.numel(); k < n; ++k)
        convert(a.data()[k], b.data()[k], c.data()[k], first[k], second[k], third[k]);
    return results;
}

} // namespace

namespace {

// One point of each conversion; the matrix operations and sph2idx share them.
void sph2cartpoint(float a, float e, float radius, float& x, float& y, float& z)
{
    x = std::cos(e) * (std::cos(a) * radius);
    y = std::cos(e) * (std::sin(a) * radius);
    z = std::sin(e) * radius;
}

// The squares are summed in double so that they neither overflow nor vanish. Dividing by r needs a
// point off the origin, which sph2idx ensures by passing points of radius 1.
void cart2sphpoint(float px, float py, float pz, float& az, float& el, float& r)
{
    const double xd = px;
    const double yd = py;
    const double zd = pz;
    r = static_cast<float>(std::sqrt((xd * xd + yd * yd) + zd * zd));
    el = std::asin(pz / r);
    az = std::atan2(py, px);
}

} // namespace

triple sph2cart(const matrix<float>& az, const matrix<float>& el, const matrix<float>& r)
{
    return pointwise(az, el, r, "sph2cart", sph2cartpoint);
}

triple cart2sph(const matrix<float>& x, const matrix<float>& y, const matrix<float>& z)
{
    return pointwise(x, y, z, "cart2sph", cart2sphpoint);
}

// Rounds a direction to a one-degree grid stored row by row, the row counting elevation up from
// -90 degrees and the column azimuth from 0: az = -pi/2, el = 0 gives row 90, column 270.
std::uint64_t sph2idx(float az, float el)
{
    // A non-finite angle has no place on the grid; rounding it to an integer
    // would be undefined.
    if (!std::isfinite(az) || !std::isfinite(el))
        VOZEDI_FAIL("sph2idx", "Angles must be finite.");

    // Canonicalise through the Cartesian round trip: a in [-pi, pi], e in
    // [-pi/2, pi/2] whatever range the input had.
    float x, y, z, a, e, r;
    sph2cartpoint(az, el, 1.0f, x, y, z);
    cart2sphpoint(x, y, z, a, e, r);

    // Single precision throughout, with the grid's own constants.
    constexpr float twoPi = 6.2831855f;
    constexpr float degree = 0.017453292f;
    constexpr float halfPi = 1.5707964f;
    // The largest float below one half. Adding it and truncating rounds to nearest, whereas adding
    // 0.5 would carry a value just under one half up to 1.
    constexpr float half = 0.49999997f;
    // a is at least about -pi, so adding a full turn makes it positive before fmod folds it: -90
    // degrees becomes 270, and 90 becomes 450 and then 90.
    const float u = std::fmod(a + twoPi, twoPi) / degree;
    std::uint64_t column = static_cast<std::uint64_t>(u + std::copysign(half, u));
    // An azimuth just short of the full turn rounds to one past the last column, which is the
    // direction of column 0.
    if (column == kGridColumns)
        column = 0;
    const float v = (e + halfPi) / degree;
    const std::uint64_t row = static_cast<std::uint64_t>(v + std::copysign(half, v));
    return row * kGridColumns + column;
}

imatrix sph2idx(const matrix<float>& az, const matrix<float>& el)
{
    if (az.rows() != el.rows() || az.columns() != el.columns())
        VOZEDI_FAIL("sph2idx", kDimensionsMustAgree);
    imatrix positions(az.rows(), az.columns());
    for (std::uint64_t k = 0, n = az.numel(); k < n; ++k)
        positions.data()[k] = sph2idx(az.data()[k], el.data()[k]);
    return positions;
}

// ---------------------------------------------------------------------------
// Index utilities

imatrix argsort(const imatrix& X)
{
    imatrix P(X.rows(), X.columns());
    std::uint64_t* p = P.data();
    const std::uint64_t* x = X.data();
    std::iota(p, p + P.numel(), std::uint64_t(0));
    // Stability keeps equal values in their original order, which argunique relies on: {5, 3, 5}
    // gives {1, 0, 2}.
    std::stable_sort(p, p + P.numel(), [x](std::uint64_t a, std::uint64_t b) { return x[a] < x[b]; });
    return P;
}

// Returns F, the first position in X of each distinct value in ascending order, and S, the index
// among those values for each element of X. For {7, 3, 7} F is {1, 0} and S is {1, 0, 1}; both are
// single rows whatever X's shape.
std::pair<imatrix, imatrix> argunique(const imatrix& X)
{
    const std::uint64_t n = X.numel();
    const std::uint64_t* x = X.data();
    const imatrix P = argsort(X);
    const std::uint64_t* order = P.data();

    // The distinct values in ascending order.
    std::vector<std::uint64_t> distinct;
    for (std::uint64_t k = 0; k < n; ++k)
        if (distinct.empty() || x[order[k]] != distinct.back())
            distinct.push_back(x[order[k]]);

    imatrix F(1, distinct.size());
    imatrix S(1, n);
    std::uint64_t d = 0;
    for (std::uint64_t k = 0; k < n; ++k) {
        const std::uint64_t p = order[k];
        const std::uint64_t v = x[p];
        const std::uint64_t before = d;
        while (d + 1 < distinct.size() && distinct[d] < v)
            ++d;
        if (v != distinct[d])
            VOZEDI_FAIL("argunique", "Unavailable case.");
        // d changes at the first element of a run of equal values, and the stable sort makes that
        // the lowest position. The first run leaves d at 0, hence the test on k.
        if (k == 0 || d != before)
            F.data()[d] = p;
        S.data()[p] = d;
    }
    return {std::move(F), std::move(S)};
}

// ---------------------------------------------------------------------------
// The element types in use.

template class matrix<float>;
template class matrix<double>;
template class matrix<std::uint64_t>;
template class matrix<std::int32_t>;
template class matrix<complexbin>;

// Free functions are not covered by the class instantiations above. Arithmetic links for float and
// double, indexing for these and the two integer types; complexbin gets neither.
#define VOZEDI_ARITHMETIC(T)                                                                                                               \
    template matrix<T>& operator*=(matrix<T>&, const matrix<T>&);                                                                          \
    template matrix<T> operator+(const matrix<T>&, const matrix<T>&);                                                                      \
    template matrix<T> operator-(const matrix<T>&, const matrix<T>&);                                                                      \
    template matrix<T> operator*(const matrix<T>&, const matrix<T>&);                                                                      \
    template matrix<T> mtimes(const matrix<T>&, const matrix<T>&);                                                                         \
    template T norm(const matrix<T>&, std::string_view);
VOZEDI_ARITHMETIC(float)
VOZEDI_ARITHMETIC(double)
#undef VOZEDI_ARITHMETIC

#define VOZEDI_INDEXING(T)                                                                                                                 \
    template matrix<T> get(const matrix<T>&, const imatrix&, const imatrix&);                                                              \
    template class cview<T>;
VOZEDI_INDEXING(float)
VOZEDI_INDEXING(double)
VOZEDI_INDEXING(std::uint64_t)
VOZEDI_INDEXING(std::int32_t)
#undef VOZEDI_INDEXING

} // namespace vozedi
