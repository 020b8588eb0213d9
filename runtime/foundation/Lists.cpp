/*
 * Reports a bad list or array index through the platform's error output.
 */
#include "runtime/foundation/Lists.h"

namespace DSPR {
namespace detail {

void reportListIndexOutOfRange() noexcept
{
    // The platform keeps the flag, so all element types share one report.
    PlatformInterface& platform = Platform::instance();
    if (platform.setListIndexReported())
        platform.printErrorMessage("list index out of range");
}

} // namespace detail
} // namespace DSPR
