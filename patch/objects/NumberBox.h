#pragma once

// NumberBox: the patch's number object ("number_obj-N"). It holds one value
// and a display format 0..6; format 6 keeps fractions, any other format holds
// whole numbers (truncated toward zero).
//
// Its holder answers for it, by the box's tag (the hash of its path):
//   "valin"  x   value := x (truncated unless the format is 6), report
//                "valout" (box tag, value) at the holder's current time, then
//                pass the value to the outlet. Every valin reports and passes.
//   "format" x   format := x clamped to 0..6 and truncated; nothing is sent.
// and resolveTag knows the box's path and "valin", "valout", "format", "setup".
//
// A value or format that is not a finite number is ignored.

#include "patch/objects/Outlet.h"
#include "patch/objects/PatchObject.h"

#include <cstdint>

namespace DSPR {

class NumberBox : public PatchObject {
public:
    NumberBox(ObjectHost& host, const char* path, std::int64_t format);

    void valin(number value);
    void setFormat(number format);
    // Object initialisation: sets the format and reports "setup" with the
    // value 1 under the box's tag.
    void initialiseFormat(std::int64_t format);

    number value() const noexcept { return value_; }
    std::int64_t format() const noexcept { return format_; }

    NumberOutlet out;

private:
    number value_ = 0;
    std::int64_t format_ = 0;
};

} // namespace DSPR
