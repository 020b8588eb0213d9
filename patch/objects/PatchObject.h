#pragma once

// An object that its holder addresses by the object's own tag: the hash of the
// object's path from the top level ("FDN/p_obj-43/number_obj-8"). Building
// one registers the path with the holder, so resolveTag knows it.

#include "patch/frame/ObjectHost.h"

namespace DSPR {

class PatchObject {
public:
    PatchObject(const PatchObject&) = delete;
    PatchObject& operator=(const PatchObject&) = delete;

    MessageTag tag() const noexcept { return tag_; }
    const char* path() const noexcept { return path_; }

protected:
    // The path text must outlive the holder (a literal or static configuration).
    PatchObject(ObjectHost& host, const char* path) : host_(host), path_(path), tag_(tagOf(path)) { host_.addTagName(path_); }
    ~PatchObject() = default;

    ObjectHost& host_;

private:
    const char* path_;
    MessageTag tag_;
};

} // namespace DSPR
