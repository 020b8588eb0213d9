// Helpers shared by the vozedi library's tests.
#pragma once

#include "matrix.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vozedi_testing {

template <typename T>
std::vector<T> elements(const vozedi::matrix<T>& m)
{
    return std::vector<T>(m.data(), m.data() + m.numel());
}

struct Shape {
    std::uint64_t rows;
    std::uint64_t columns;
    bool operator==(const Shape& other) const { return rows == other.rows && columns == other.columns; }
};

inline std::ostream& operator<<(std::ostream& out, const Shape& s)
{
    return out << s.rows << " x " << s.columns;
}

template <typename T>
Shape shape(const vozedi::matrix<T>& m)
{
    return {m.rows(), m.columns()};
}

// Runs `operation`, which must fail with the library's failure: a
// vozedi::failure naming `file`, `function` and `message`, after the same
// report has been written to standard output once.
template <typename Operation>
testing::AssertionResult fails(Operation&& operation, const std::string& file, const std::string& function,
                               const std::string& message)
{
    testing::internal::CaptureStdout();
    try {
        operation();
    } catch (const vozedi::failure& f) {
        const std::string printed = testing::internal::GetCapturedStdout();
        if (f.file() != file || f.function() != function || f.message() != message)
            return testing::AssertionFailure() << "failed as " << f.file() << " / '" << f.function() << "' / \""
                                               << f.message() << "\"";
        if (printed != f.what())
            return testing::AssertionFailure() << "standard output held \"" << printed << "\" instead of the report \""
                                               << f.what() << "\"";
        return testing::AssertionSuccess();
    } catch (const std::exception& e) {
        testing::internal::GetCapturedStdout();
        return testing::AssertionFailure() << "threw another exception: " << e.what();
    }
    testing::internal::GetCapturedStdout();
    return testing::AssertionFailure() << "did not fail";
}

inline const std::string kDenseSource = "orvik/cpp/src/matrix.cpp";
inline const std::string kDenseHeader = "orvik/cpp/include/matrix.h";
inline const std::string kSparseSource = "orvik/cpp/src/smatrix.cpp";
inline const std::string kFilterSource = "orvik/cpp/src/fftfilt.cpp";
inline const std::string kDimensions = "Matrix dimensions must agree.";
inline const std::string kOutOfBounds = "Index exceeds array bounds.";

} // namespace vozedi_testing
