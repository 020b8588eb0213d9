#include "patch/objects/MessageBox.h"

#include <cmath>

namespace DSPR {

namespace {

// Room for the longest list a box in the patch holds (an equaliser stage's
// settings: the mode and two filter tuples), so that setting it never
// allocates; the list's capacity rule rounds it up.
constexpr Index reservedItems = 9;

bool allFinite(const list& values) noexcept
{
    for (number v : values) {
        if (!std::isfinite(v))
            return false;
    }
    return true;
}
} // namespace

MessageBox::MessageBox(ObjectHost& host, const char* path) : PatchObject(host, path)
{
    contents_.reserve(reservedItems);
    host_.addTagName("listin");
    host_.addTagName("listout");
    host_.onNumber(Tags::listin, tag(), [this](number v) {
        if (std::isfinite(v))
            set(v);
    });
    host_.onList(Tags::listin, tag(), [this](const list& l) {
        if (allFinite(l))
            set(l);
    });
    host_.onBang(Tags::listin, tag(), [this] { fire(); });
}

void MessageBox::set(const list& values)
{
    if (&values != &contents_)
        contents_ = values;
    host_.sendList(Tags::listout, tag(), contents_);
}

void MessageBox::set(number value)
{
    contents_.clear();
    contents_.push(value);
    host_.sendList(Tags::listout, tag(), contents_);
}

} // namespace DSPR
