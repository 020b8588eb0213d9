#pragma once

// MessageBox: stores one list and hands it to its outlet when fired.
//
// Its holder answers for it, by the box's tag (the hash of
// "<holder path>/message_obj-N"):
//   "listin" number x  contents := [x], then "listout" (box tag, [x])
//   "listin" list L    contents := L (also empty), then "listout" (box tag, L)
//   "listin" bang      fire: the contents go to the outlet; nothing reported
// Reports carry the holder's current time. resolveTag knows the box's path,
// "listin" and "listout". A "listin" whose number or items are not all finite
// numbers is ignored.
//
// Capacity: storage grows to (n + 8) rounded down to a multiple of 8 items
// when a list of n items does not fit, and never shrinks. A box is built with
// room for the longest list the patch gives a box, so the protocol does not
// allocate on the audio thread for the patch's own lists.

#include "patch/objects/Outlet.h"
#include "patch/objects/PatchObject.h"

namespace DSPR {

class MessageBox : public PatchObject {
public:
    MessageBox(ObjectHost& host, const char* path);

    // Replace the contents and report them (patch code and the protocol).
    void set(const list& values);
    void set(number value);
    void fire() { out(contents_); }

    const list& contents() const noexcept { return contents_; }

    ListOutlet out;

private:
    list contents_;
};

} // namespace DSPR
