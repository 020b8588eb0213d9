/*
 * Takes one file through publishing: checks, a Way that gives it the name, checks again, then
 * settling or undoing. The Way works on a reference to the Publication's Site, so a part name it
 * clears or uses is the one both see, and the Publication must stay where it is while it holds a
 * Way. A set `way` is the record that the file is published: publish sets it, and undo clears it
 * only when everything went back.
 */
#include "host/files/Publishing.h"

#include "host/files/Names.h"
#include "host/files/NamingSteps.h"
#include "host/files/PartNames.h"
#include "host/files/PublishingWays.h"
#include "host/files/Removal.h"
#include "host/files/WhatStands.h"

#include <cerrno>
#include <utility>

namespace vantide::host {

NothingWritten::NothingWritten(const Destination& target, const Mishap& mishap) : NothingWritten(Stopped{target.named(), mishap, true, {}})
{
}

// The base is built before what_, so the text is worded before `stopped` is moved from.
NothingWritten::NothingWritten(Stopped stopped) : HostError(worded(stopped)), what_(std::move(stopped)) {}

Occupant Site::whatStandsAt(const std::string& name) const
{
    const auto there = standing(folder->descriptor(), name);
    if (there.kind == Kind::nothing)
        return {Occupant::Is::nothing, there.kind};
    if (there.is(own))
        return {Occupant::Is::newFile, there.kind};
    // `checked` describes a file only where the target existed, so it is not compared otherwise.
    if (target.exists && there.is(target.checked))
        return {Occupant::Is::replacedFile, there.kind};
    return {Occupant::Is::anotherProgramsObject, there.kind};
}

std::function<std::string()> Site::freshNames() const { return partNamesOf(target.at.name, longest); }

void Site::fail(const Reason& why) const { target.fail(why); }

void Site::failUntouched(const Mishap& mishap) const { throw NothingWritten(target, mishap); }

bool Site::nameHoldsChecked() const
{
    const auto there = standing(folder->descriptor(), target.at.name);
    if (there.kind == Kind::nothing)
        return false;
    if (!there.is(target.checked))
        failUntouched(anotherTookTheName());
    return true;
}

std::optional<Mishap> Site::partNameLost() const
{
    const auto there = standing(folder->descriptor(), partName);
    if (there.is(own))
        return std::nullopt;
    if (there.kind == Kind::nothing)
        return Mishap{NamesChanged{NamesChanged::Is::partFileRemoved, Kind::nothing, at(partName)}};
    return Mishap{NamesChanged{NamesChanged::Is::putAtPartName, there.kind, at(partName)}, Untouched::that};
}

void Site::checkPartName() const
{
    if (const auto lost = partNameLost())
        failUntouched(*lost);
}

void Site::givePartName()
{
    const int at = folder->descriptor();
    const auto made = makeAtFreshName(at, freshNames(), [&](const std::string& name) { return linkName(file, at, name); });
    if (made.name.empty())
        failUntouched({whyNoFreshName(made, folder->path())});
    // Set before the check, which looks the name up through partName.
    partName = made.name;
    checkPartName();
}

void Site::removeReplaced(const std::string& aside) const
{
    // The group is in place by now, so a file that stays is noted and not thrown.
    notes->add(removeChecked(*folder, aside, target.checked, freshNames()).left(Object::replacedFile, *folder, target.named()));
}

bool Publication::publish(bool last)
{
    checkBefore();
    way = site.target.exists ? replacing(last) : creating();
    // Null only when `last` is false and each way tried was unsupported; the caller can publish
    // again with `last` true.
    if (!way)
        return false;
    checkAfter();
    return true;
}

void Publication::checkBefore()
{
    if (const auto why = movedSince(site.target, *site.folder))
        site.failUntouched({*why});
    // Fills `own`, which the part name check below and the later checks compare against.
    if (::fstat(site.file, &site.own) != 0)
        site.failUntouched({SystemError{errno}});
    if (!site.partName.empty())
        site.checkPartName();
}

std::vector<std::unique_ptr<Way>> Publication::waysToReplace(bool last)
{
    std::vector<std::unique_ptr<Way>> ways;
    ways.push_back(swapped(site));
    // This way recognises its second name by the file's number. Without linksChecked and with
    // `last` false, the swap is the one way in the list.
    if (site.linksChecked)
        ways.push_back(keptAside(site));
    if (last)
        ways.push_back(irreversibly(site));
    return ways;
}

// The file checked is replaced the first way the file system allows; where it
// went from the name meanwhile, the name is given as a new one. It is held
// first: under a part name (where the ways park it), it is a running
// render's to another run's clean-up.
std::unique_ptr<Way> Publication::replacing(bool last)
{
    site.target.kept->holdWhileReplaced();
    if (!site.nameHoldsChecked())
        return creating();
    // The ways that replace rename from a part name, which a nameless file lacks.
    if (site.nameless && site.partName.empty())
        site.givePartName();
    for (auto& candidate : waysToReplace(last)) {
        switch (candidate->publish()) {
        case Attempt::published:
            return std::move(candidate);
        case Attempt::nameEmptied:
            return creating();
        case Attempt::unsupported:
            // Leaves the switch, not the loop: the next way is tried.
            break;
        }
    }
    return nullptr;
}

std::unique_ptr<Way> Publication::creating()
{
    auto candidate = created(site);
    return candidate->publish() == Attempt::published ? std::move(candidate) : nullptr;
}

void Publication::checkAfter()
{
    // check can throw by itself, and then nothing is undone here.
    if (const auto mishap = way->check())
        undoAndFail(*mishap);
    // The way to the name again, now that the file has it: a folder moved
    // meanwhile takes the file away from the name given.
    if (const auto why = movedSince(site.target, *site.folder))
        undoAndFail({*why});
}

void Publication::undoAndFail(const Mishap& mishap)
{
    // With something not put back, the error is a plain HostError, so a NothingWritten still means
    // that every file is as it was.
    if (auto left = undo())
        throw HostError(worded(Stopped{site.target.named(), mishap, false, {std::move(*left)}}));
    site.failUntouched(mishap);
}

std::optional<NotPutBack> Publication::undo()
{
    if (!way)
        return std::nullopt;
    auto left = way->undo();
    // A failed undo keeps the way, so inPlace stays true.
    if (!left)
        way.reset();
    return left;
}

void Publication::settle()
{
    // Comes after any undo, since it can remove the old file that undo would put back.
    if (way)
        way->settle();
}

} // namespace vantide::host
