// How a finished file is given its target's name: one flow for every file
// system, each check before and after it written once, and the way of
// publishing the file system allows chosen from a list (see
// PublishingWays.h), each way knowing how it publishes, how it is undone and
// how it settles.
//
// Everything is done on the folder opened when the target was checked (see
// Destination), relative to it, and no name is trusted: after each step on a
// name the name is checked to hold the object this run holds open (device,
// inode and type), and the step is undone, or the run stops and says what
// stands where. A failure that left every file as it was is a NothingWritten,
// which carries what happened as data (see Outcomes.h): a group that could
// not put back all of its files says what stays instead of "nothing was
// written" (see PendingFile::publishTogether).
//
// One thread publishes; nothing here is for the audio thread.
#pragma once

#include "host/base/HostError.h"
#include "host/files/Destination.h"
#include "host/files/FollowingNames.h"
#include "host/files/Notes.h"
#include "host/files/Outcomes.h"

#include <sys/stat.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vantide::host {

// The error of a publishing that left every file as it was (see Stopped).
class NothingWritten : public HostError {
public:
    NothingWritten(const Destination& target, const Mishap& mishap);
    // What happened, for a group to add what it could not put back.
    const Stopped& stopped() const { return what_; }

private:
    explicit NothingWritten(Stopped stopped);
    Stopped what_;
};

// The file to publish and where, as every way of publishing sees it: given
// to the publication by the file that publishes, and changed only by the
// ways (the part name). What the ways could not tidy is noted in `notes`.
struct Site {
    Destination target;
    std::shared_ptr<const Folder> folder; // where the target is, its folders made
    int file;                             // the new file, open for writing (not closed here)
    std::string partName;                 // its part name in `folder`, while it has one
    long longest;                         // the longest name `folder` takes
    bool nameless;                        // written without a name (O_TMPFILE)
    bool linksChecked;                    // a link made in `folder` shows the file's number
    struct stat own {};                   // the new file, as publishing starts
    Notes* notes = nullptr;               // outlives the publication

    // `name` in the folder, shown for a message.
    std::string at(const std::string& name) const { return shownIn(*folder, name); }
    // What stands at `name` in the folder: nothing, the new file, the file it
    // replaced, or another program's.
    Occupant whatStandsAt(const std::string& name) const;
    // Makes fresh part names of the target (see partNameOf).
    std::function<std::string()> freshNames() const;

    // Throws HostError, saying `why`.
    [[noreturn]] void fail(const Reason& why) const;
    // Throws NothingWritten for `mishap`.
    [[noreturn]] void failUntouched(const Mishap& mishap) const;

    // Whether the target's name holds the file checked still: false where
    // nothing stands there; stops where another object does.
    bool nameHoldsChecked() const;
    // What happened to the part name when it no longer holds the new file.
    std::optional<Mishap> partNameLost() const;
    // Stops when the part name no longer holds the new file.
    void checkPartName() const;
    // Gives the nameless file a part name, to be published from.
    void givePartName();
    // Removes the file replaced, kept at `aside` until the group was in
    // place; what stays is noted.
    void removeReplaced(const std::string& aside) const;
};

// How a way's attempt at publishing ended; a failure throws instead.
enum class Attempt {
    published,   // the new file has the target's name
    unsupported, // the file system has no such way; nothing was done
    nameEmptied, // the file replaced went from the name meanwhile; nothing was done
};

// A way of publishing (see PublishingWays.h): made for one Site, which
// outlives it.
class Way {
public:
    virtual ~Way() = default;
    // Gives the new file the target's name; throws HostError (NothingWritten
    // where every file is as it was) when it fails.
    virtual Attempt publish() = 0;
    // Once published: what another program did meanwhile that undoing
    // mends, or nothing when every name holds what it should. Throws where
    // what stands at the name stays as it is.
    virtual std::optional<Mishap> check() const = 0;
    // Puts back what the publishing replaced: nothing, or what could not be
    // put back.
    virtual std::optional<NotPutBack> undo() = 0;
    // Once the whole group is in place: removes the file replaced.
    virtual void settle() = 0;
};

// One file's publishing, from the checks before it to its settling.
class Publication {
public:
    explicit Publication(Site site_) : site(std::move(site_)) {}

    // Checks that the target's way and the part name still hold, publishes
    // the file the first way the file system allows, and checks the names
    // again. Leaves it unpublished and returns false where every way left
    // would replace the file irreversibly and `last` is false. Throws
    // HostError (NothingWritten where every file is as it was).
    bool publish(bool last);
    // Undoes the publishing: nothing, or what could not be undone.
    std::optional<NotPutBack> undo();
    // Once the whole group is in place: removes the file replaced.
    void settle();
    // Whether the file is published (and not undone).
    bool inPlace() const { return way != nullptr; }
    // Its part name, while it has one (the ways give and take it).
    const std::string& partName() const { return site.partName; }

private:
    void checkBefore();
    // The ways that replace the file checked, in the order tried.
    std::vector<std::unique_ptr<Way>> waysToReplace(bool last);
    std::unique_ptr<Way> replacing(bool last);
    std::unique_ptr<Way> creating();
    void checkAfter();
    [[noreturn]] void undoAndFail(const Mishap& mishap);

    Site site;
    std::unique_ptr<Way> way; // once published, until undone
};

} // namespace vantide::host
