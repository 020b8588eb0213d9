// Helpers shared by the vozedi library's tests.
#pragma once

#include "matrix.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace vozedi_testing {

// Collects the library's failure reports while it exists (the tests that use
// it run on one thread); the reporter set before comes back afterwards.
class ReportCapture {
public:
    ReportCapture() : previous_(vozedi::getfailurereporter())
    {
        text().clear();
        vozedi::setfailurereporter(&collect);
    }
    ~ReportCapture() { vozedi::setfailurereporter(previous_); }
    ReportCapture(const ReportCapture&) = delete;
    ReportCapture& operator=(const ReportCapture&) = delete;

    // What was reported since the last take.
    std::string take()
    {
        std::string taken;
        taken.swap(text());
        return taken;
    }

private:
    static std::string& text()
    {
        static std::string reports;
        return reports;
    }
    static void collect(std::string_view report) { text().append(report); }

    vozedi::failurereporter previous_;
};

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

inline std::ostream& operator<<(std::ostream& out, const Shape& s) { return out << s.rows << " x " << s.columns; }

template <typename T>
Shape shape(const vozedi::matrix<T>& m)
{
    return {m.rows(), m.columns()};
}

// Runs `operation`, which must fail with the library's failure: a
// vozedi::failure naming `file`, `function` and `message`, after the same
// report has been handed to the failure reporter once.
template <typename Operation>
testing::AssertionResult fails(Operation&& operation, const std::string& file, const std::string& function, const std::string& message)
{
    ReportCapture capture;
    try {
        operation();
    } catch (const vozedi::failure& f) {
        const std::string printed = capture.take();
        if (f.file() != file || f.function() != function || f.message() != message)
            return testing::AssertionFailure() << "failed as " << f.file() << " / '" << f.function() << "' / \"" << f.message() << "\"";
        if (printed != f.what())
            return testing::AssertionFailure() << "the reporter received \"" << printed << "\" instead of the report \"" << f.what()
                                               << "\"";
        return testing::AssertionSuccess();
    } catch (const std::exception& e) {
        return testing::AssertionFailure() << "threw another exception: " << e.what();
    }
    return testing::AssertionFailure() << "did not fail";
}

inline const std::string kDenseSource = "orvik/cpp/src/matrix.cpp";
inline const std::string kDenseHeader = "orvik/cpp/include/matrix.h";
inline const std::string kSparseSource = "orvik/cpp/src/smatrix.cpp";
inline const std::string kFilterSource = "orvik/cpp/src/fftfilt.cpp";
inline const std::string kDimensions = "Matrix dimensions must agree.";
inline const std::string kOutOfBounds = "Index exceeds array bounds.";

} // namespace vozedi_testing
