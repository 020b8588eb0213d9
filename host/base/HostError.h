// The error the render tool stops on, whether a file or the plug-in failed.
#pragma once

#include <stdexcept>

namespace vantide::host {

// One line for the user: what failed and on what.
struct HostError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

} // namespace vantide::host
