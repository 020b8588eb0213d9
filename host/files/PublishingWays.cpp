#include "host/files/PublishingWays.h"

#include "host/files/Names.h"
#include "host/files/NamingSteps.h"
#include "host/files/PartNames.h"
#include "host/files/Removal.h"
#include "host/files/WhatStands.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace vantide::host {

namespace {

// The new file went from the name right after it was published there.
Mishap takenAway() { return {NamesChanged{NamesChanged::Is::takenAwayPublished}, Untouched::replacedPutBack}; }

// Where nothing stood, the name is given only while nothing is there.
class Created final : public Way {
public:
    explicit Created(Site& site_) : site(site_) {}
    Attempt publish() override;
    std::optional<Mishap> check() const override { return std::nullopt; } // checked as given
    std::optional<NotPutBack> undo() override;
    void settle() override {}

private:
    // How the name was given, which tells what another program did where the
    // name holds another object right after.
    enum class Given {
        fromNameless,   // the nameless file linked to it
        renamed,        // renamed from the part name by a rename that never replaces
        linked,         // linked from the part name, which holds the file still
        plainlyRenamed, // renamed from the part name by a plain rename, after a check
    };
    // 0, or an errno value.
    int giveName();
    [[noreturn]] void anotherTookIt() const;
    [[noreturn]] void putAtPartName(const struct stat& there) const;
    void dropPartName();

    Site& site;
    Given given = Given::fromNameless;
};

Attempt Created::publish()
{
    const int at = site.folder->descriptor();
    const auto& name = site.target.at.name;
    const int error = giveName();
    // Only a part name can have gone; a nameless file has none.
    if (error == ENOENT && given != Given::fromNameless)
        site.checkPartName();
    if (error == EEXIST || error == ENOTEMPTY || error == EISDIR)
        site.failUntouched({NamesChanged{NamesChanged::Is::madeAtName, standing(at, name).kind}, Untouched::that});
    if (error != 0)
        site.failUntouched({SystemError{error}});
    if (!holds(at, name, site.own))
        anotherTookIt();
    if (given == Given::linked)
        dropPartName();
    return Attempt::published;
}

int Created::giveName()
{
    const int at = site.folder->descriptor();
    const auto& name = site.target.at.name;
    // A nameless file given a part name to replace a file that went away
    // meanwhile is published from that part name, as a named one is.
    if (site.partName.empty()) {
        given = Given::fromNameless;
        return linkName(site.file, at, name);
    }
    given = Given::renamed;
    if (const int error = renameNeverReplacing(at, site.partName, name); !renameUnsupported(error))
        return error;
    // A link never replaces a name either, where it can be checked.
    const int error = site.linksChecked ? (::linkat(at, site.partName.c_str(), at, name.c_str(), 0) == 0 ? 0 : errno) : EPERM;
    if (error == 0)
        given = Given::linked;
    if (error == 0 || error == EEXIST)
        return error;
    given = Given::plainlyRenamed;
    return renameAfterCheck(at, site.partName, name, &site.own);
}

// Another object took the name in the moment between: over the nameless
// file's new name, or at the part name before it was renamed or linked, or at
// the name right after. A link tells the two last apart (the part name holds
// what was linked); a rename does not: after a rename with the flag the
// object is taken for one put at the part name and given that name back,
// after a plain one (whose moment before is open anyway) it is left where it
// stands.
void Created::anotherTookIt() const
{
    const auto there = standing(site.folder->descriptor(), site.target.at.name);
    if (there.kind == Kind::nothing)
        site.failUntouched({NamesChanged{NamesChanged::Is::takenAwayGiven}});
    if (given == Given::fromNameless)
        site.failUntouched({NamesChanged{NamesChanged::Is::putAsGiven, there.kind}, Untouched::that});
    if (given == Given::plainlyRenamed)
        site.fail(NamesChanged{NamesChanged::Is::putAsPublished, there.kind, site.at(site.partName)});
    if (given == Given::linked && !holds(site.folder->descriptor(), site.partName, there.status))
        site.fail(NamesChanged{NamesChanged::Is::putRightAfterPublished, there.kind});
    putAtPartName(there.status);
}

// What another program put at the part name before it was renamed or linked
// leaves the target's name: a link goes, a renamed object gets the part name
// back.
void Created::putAtPartName(const struct stat& there) const
{
    const int at = site.folder->descriptor();
    const auto& name = site.target.at.name;
    std::string left; // where it stays, where it could not leave the name
    if (given == Given::linked) {
        const auto removal = removeChecked(*site.folder, name, there, site.freshNames());
        left = removal.done ? std::string() : removal.stays;
    } else if (renameWithoutReplacing(at, name, site.partName) != 0)
        left = name;
    NamesChanged put{NamesChanged::Is::putAtPartName, standing(at, left.empty() ? site.partName : left).kind, site.at(site.partName)};
    if (left.empty())
        site.failUntouched({put, Untouched::that});
    put.is = NamesChanged::Is::publishedUnderItsName;
    put.stays = site.at(left);
    site.fail(put);
}

// The part name, a second name of the file published, goes.
void Created::dropPartName()
{
    const auto removal = removeChecked(*site.folder, site.partName, site.own, site.freshNames());
    site.notes->add(removal.left(Object::partFileSecondName, *site.folder, site.target.named()));
    if (removal.done)
        site.partName.clear();
}

std::optional<NotPutBack> Created::undo()
{
    const auto removal = removeChecked(*site.folder, site.target.at.name, site.own, site.freshNames());
    if (removal.done)
        return std::nullopt;
    NotPutBack left;
    left.what = NotPutBack::Case::newFileStays;
    left.at = site.at(removal.stays);
    left.error = removal.error;
    return left;
}

// The finished file is swapped with the one at the target's name, which
// stays under the part name until every file of the group is in place; the
// swap shows what was replaced, and when it is not the file checked, it is
// undone.
class Swapped final : public Way {
public:
    explicit Swapped(Site& site_) : site(site_) {}
    Attempt publish() override;
    std::optional<Mishap> check() const override;
    std::optional<NotPutBack> undo() override;
    void settle() override { site.removeReplaced(aside); }

private:
    Site& site;
    std::string aside; // the part name, where the file replaced stands
};

Attempt Swapped::publish()
{
    const int at = site.folder->descriptor();
    if (::renameat2(at, site.partName.c_str(), at, site.target.at.name.c_str(), RENAME_EXCHANGE) == 0) {
        aside = site.partName;
        return Attempt::published;
    }
    const int error = errno;
    if (error == ENOENT) {
        site.checkPartName();
        return Attempt::nameEmptied;
    }
    if (renameUnsupported(error))
        return Attempt::unsupported;
    site.failUntouched({SystemError{error}});
}

std::optional<Mishap> Swapped::check() const
{
    const int at = site.folder->descriptor();
    const auto now = standing(at, site.target.at.name);
    const auto atName = now.kind;
    const bool published = now.is(site.own);
    if (published && holds(at, aside, site.target.checked))
        return std::nullopt;
    // Where the name holds another object, it was put at the part name in the
    // moment before the swap, or at the name right after: the two cannot be
    // told apart, and the swap is undone as for the first.
    if (published)
        return anotherTookTheName();
    if (atName == Kind::nothing)
        return takenAway();
    return Mishap{NamesChanged{NamesChanged::Is::putAtPartNameOrName, atName, site.at(aside)}, Untouched::atPartName};
}

// What the swap displaced goes back to the name; where the name was emptied
// meanwhile, it is given the name back.
std::optional<NotPutBack> Swapped::undo()
{
    const int at = site.folder->descriptor();
    const auto& name = site.target.at.name;
    const auto there = standing(at, aside);
    const bool known = there.kind != Kind::nothing;
    const auto& displaced = there.status;
    const bool swappedBack = ::renameat2(at, aside.c_str(), at, name.c_str(), RENAME_EXCHANGE) == 0;
    const int error = errno;
    const bool renamed = !swappedBack && error == ENOENT && known && renameWithoutReplacing(at, aside, name, &displaced) == 0;
    NotPutBack left;
    left.at = site.at(name);
    left.atName = site.whatStandsAt(name);
    if (!swappedBack && !renamed) {
        left.what = NotPutBack::Case::swapStays;
        left.error = error;
        left.aside = site.at(aside);
        left.atAside = site.whatStandsAt(aside);
        return left;
    }
    if (!known || !holds(at, name, displaced)) {
        left.what = NotPutBack::Case::movedWhileUndone;
        return left;
    }
    return std::nullopt;
}

// Without the swap, a plain rename over the file replaced, after a last
// check of every name: it replaces whatever stands at the name.
class RenamedOver : public Way {
public:
    std::optional<Mishap> check() const override;

protected:
    explicit RenamedOver(Site& site_) : site(site_) {}
    Attempt renameAfterCheck();
    // Whether the file replaced is where the way keeps it (true where it
    // keeps it nowhere).
    virtual bool keptStill() const = 0;
    // Stops before the rename, for `mishap`.
    [[noreturn]] virtual void stop(const Mishap& mishap) const = 0;
    // Where the file replaced is once the rename is done, for a message.
    virtual void whereReplaced(NamesChanged& put) const = 0;

    Site& site;
};

// Every name again, right before the plain rename: a second name is made
// while another program may act on both.
Attempt RenamedOver::renameAfterCheck()
{
    const int at = site.folder->descriptor();
    const auto& name = site.target.at.name;
    if (!keptStill() || !holds(at, name, site.target.checked))
        stop(anotherTookTheName());
    if (const auto lost = site.partNameLost())
        stop(*lost);
    if (::renameat(at, site.partName.c_str(), at, name.c_str()) != 0)
        stop({SystemError{errno}});
    return Attempt::published;
}

std::optional<Mishap> RenamedOver::check() const
{
    const auto now = standing(site.folder->descriptor(), site.target.at.name);
    const auto atName = now.kind;
    if (now.is(site.own))
        return std::nullopt;
    // Taken away right after it was published: the file replaced goes back
    // where it can.
    if (atName == Kind::nothing)
        return takenAway();
    // Another program put something at the name right after the rename, or
    // at the part name in the moment before it (which a plain rename leaves
    // open): the two cannot be told apart, and what stands there stays.
    NamesChanged put{NamesChanged::Is::putAsPublished, atName, site.at(site.partName)};
    whereReplaced(put);
    site.fail(put);
}

// The file replaced is kept under a second name of the run's (a link) and
// put back on failure.
class KeptAside final : public RenamedOver {
public:
    explicit KeptAside(Site& site_) : RenamedOver(site_) {}
    Attempt publish() override;
    std::optional<NotPutBack> undo() override;
    void settle() override { site.removeReplaced(aside); }

private:
    bool keptStill() const override { return holds(site.folder->descriptor(), aside, site.target.checked); }
    [[noreturn]] void stop(const Mishap& mishap) const override;
    void whereReplaced(NamesChanged& put) const override
    {
        put.replaced = NamesChanged::Replaced::keptAt;
        put.replacedAt = site.at(aside);
    }
    bool linkedHere(struct stat& linked) const;

    std::string aside; // the second name of the file replaced
};

Attempt KeptAside::publish()
{
    const int at = site.folder->descriptor();
    const auto& name = site.target.at.name;
    const auto second = makeAtFreshName(at, site.freshNames(),
        [&](const std::string& free) { return ::linkat(at, name.c_str(), at, free.c_str(), 0) == 0 ? 0 : errno; });
    if (second.name.empty())
        return Attempt::unsupported;
    aside = second.name;
    return renameAfterCheck();
}

// The second name goes again where the replacing stops: the file kept has its
// own name still. Only while it holds what the run linked (see linkedHere);
// what another program put at it stays.
void KeptAside::stop(const Mishap& mishap) const
{
    const NothingWritten untouched(site.target, mishap);
    struct stat linked {};
    if (linkedHere(linked)) {
        const auto removal = removeChecked(*site.folder, aside, linked, site.freshNames());
        if (!removal.done || !removal.moved.empty())
            throw HostError(std::string(untouched.what()) + "; " + worded(*removal.left(Object::replacedSecondName, *site.folder)));
    }
    throw untouched;
}

// Whether the second name holds what the run linked: the file checked, or
// what stood at the name when the link was made (and stands there still).
bool KeptAside::linkedHere(struct stat& linked) const
{
    const int at = site.folder->descriptor();
    const auto there = standing(at, aside);
    if (there.kind == Kind::nothing)
        return false;
    linked = there.status;
    return there.is(site.target.checked) || holds(at, site.target.at.name, linked);
}

// Whatever took the new file's place goes back to the part name first.
std::optional<NotPutBack> KeptAside::undo()
{
    const int at = site.folder->descriptor();
    const auto& d = site.target;
    NotPutBack left;
    left.target = d.named();
    left.at = site.at(d.at.name);
    left.aside = site.at(aside);
    const auto there = standing(at, d.at.name);
    if (there.kind != Kind::nothing && !there.is(site.own) && renameWithoutReplacing(at, d.at.name, site.partName) != 0) {
        left.what = NotPutBack::Case::nameHeld;
        left.atName = site.whatStandsAt(d.at.name);
        return left;
    }
    if (::renameat(at, aside.c_str(), at, d.at.name.c_str()) != 0) {
        left.what = NotPutBack::Case::oldFileAside;
        left.error = errno;
        return left;
    }
    if (!holds(at, d.at.name, d.checked)) {
        left.what = NotPutBack::Case::anotherWhereOldWas;
        left.atName = site.whatStandsAt(d.at.name);
        return left;
    }
    return std::nullopt;
}

// Without the swap or a second name that can be checked: done last in a
// group, and never undone.
class Irreversibly final : public RenamedOver {
public:
    explicit Irreversibly(Site& site_) : RenamedOver(site_) {}
    Attempt publish() override { return renameAfterCheck(); }
    std::optional<NotPutBack> undo() override;
    void settle() override {}

private:
    bool keptStill() const override { return true; }
    [[noreturn]] void stop(const Mishap& mishap) const override { site.failUntouched(mishap); }
    void whereReplaced(NamesChanged& put) const override { put.replaced = NamesChanged::Replaced::nowhere; }
};

std::optional<NotPutBack> Irreversibly::undo()
{
    NotPutBack left;
    left.what = NotPutBack::Case::oldFileNowhere;
    left.target = site.target.named();
    return left;
}

} // namespace

std::unique_ptr<Way> created(Site& site) { return std::make_unique<Created>(site); }
std::unique_ptr<Way> swapped(Site& site) { return std::make_unique<Swapped>(site); }
std::unique_ptr<Way> keptAside(Site& site) { return std::make_unique<KeptAside>(site); }
std::unique_ptr<Way> irreversibly(Site& site) { return std::make_unique<Irreversibly>(site); }

} // namespace vantide::host
