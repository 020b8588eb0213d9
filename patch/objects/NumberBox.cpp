/*
 * Turns number messages addressed to the box into its value or format, reporting each accepted
 * value before passing it on.
 */
#include "patch/objects/NumberBox.h"

#include <cmath>

namespace DSPR {

NumberBox::NumberBox(ObjectHost& host, const char* path, std::int64_t format) : PatchObject(host, path)
{
    setFormat(static_cast<number>(format));
    host_.addTagName("valin");
    host_.addTagName("valout");
    host_.addTagName("format");
    host_.addTagName("setup");
    host_.onNumber(Tags::valin, tag(), [this](number v) { valin(v); });
    host_.onNumber(Tags::format, tag(), [this](number v) { setFormat(v); });
}

void NumberBox::valin(number value)
{
    if (!std::isfinite(value))
        return;
    // With format 6, 2.7 stays 2.7; otherwise 2.7 becomes 2 and -2.7 becomes -2.
    value_ = format_ == 6 ? value : std::trunc(value);
    host_.sendNumber(Tags::valout, tag(), value_);
    out(value_);
}

void NumberBox::setFormat(number format)
{
    if (!std::isfinite(format))
        return;
    // Clamping before the cast keeps huge inputs within the integer's range: 7.5 gives 6, 5.9
    // gives 5.
    const number clamped = format < 0 ? 0 : format > 6 ? 6 : format;
    format_ = static_cast<std::int64_t>(clamped);
}

void NumberBox::initialiseFormat(std::int64_t format)
{
    setFormat(static_cast<number>(format));
    host_.sendNumber(Tags::setup, tag(), 1);
}

} // namespace DSPR
