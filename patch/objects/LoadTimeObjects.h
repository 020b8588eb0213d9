#pragma once

// Load-time objects: `loadmess` sends its stored list and `loadbang` a bang,
// once at start and again whenever they are told to.
//
// Each fires
// - when its start clock event reaches its holder (the clock id is per
//   instance: take it from the instance's configuration), and
// - when a bang "startupbang" addressed to its own tag (the hash of its path)
//   reaches its holder.
// Its holder's resolveTag knows the object's path and "startupbang".
//
// The start clock is scheduled once, while the patch is initialised:
// scheduleStartClock() takes the engine's current time as the holder's own and
// schedules the clock at that time (SubpatcherFrame::scheduleStartClocks does
// it for a whole tree).

#include "patch/objects/Outlet.h"
#include "patch/objects/PatchObject.h"

#include <initializer_list>

namespace DSPR {

class LoadTimeObject : public PatchObject {
public:
    LoadTimeObject(ObjectHost& host, const char* path, ClockId startClock);
    virtual ~LoadTimeObject();

    virtual void fire() = 0;
    void scheduleStartClock();

    ClockId startClock() const noexcept { return startClock_; }

private:
    ClockId startClock_;
};

class LoadBang : public LoadTimeObject {
public:
    LoadBang(ObjectHost& host, const char* path, ClockId startClock) : LoadTimeObject(host, path, startClock) {}
    void fire() override { out(); }
    BangOutlet out;
};

class LoadMess : public LoadTimeObject {
public:
    LoadMess(ObjectHost& host, const char* path, ClockId startClock, std::initializer_list<number> stored)
        : LoadTimeObject(host, path, startClock), stored_(stored)
    {
    }
    // Sends the stored list; it never changes, so every firing sends the same.
    void fire() override { out(stored_); }
    const list& stored() const noexcept { return stored_; }
    ListOutlet out;

private:
    list stored_;
};

} // namespace DSPR
