/*
 * Turns outcome data into the sentences the user reads, through overloads of `worded` picked by
 * the argument's type. Fragments for an occupant, an untouched file or an object are joined into
 * whole messages about a stopped publishing, a failed undo, a removal or a leftover. The functions
 * only read their arguments, so each struct must arrive with the fields its case uses already
 * filled. The switches have no default, which lets a compiler warn about an enumerator without
 * words, and a return after each covers a value outside the enum.
 */
#include "host/files/Outcomes.h"

#include "host/files/LocksAndMarks.h"
#include "host/files/Names.h"

#include <algorithm>

namespace vantide::host {

namespace {

// The words before "nothing was written" (or what was left instead).
std::string worded(Untouched untouched)
{
    // A phrase that isn't empty ends in "and " because the message for a Stopped goes on right
    // after it, with "nothing was written" or with what the undo left.
    switch (untouched) {
    case Untouched::onlyItsFile:
        return "";
    case Untouched::thatFile:
        return "that file was left as it is, and ";
    case Untouched::that:
        return "that was left as it is, and ";
    case Untouched::replacedPutBack:
        return "the file it replaced was put back, and ";
    case Untouched::atPartName:
        return "that stands at the part file's name now, and ";
    case Untouched::wouldReplace:
        return "the file it would replace was left as it is, and ";
    }
    return "";
}

std::string worded(const Occupant& standing)
{
    switch (standing.is) {
    case Occupant::Is::nothing:
        return "nothing";
    case Occupant::Is::newFile:
        return "the new file";
    case Occupant::Is::replacedFile:
        return "the file it replaced";
    case Occupant::Is::anotherProgramsObject:
        // Only this case reads `kind`; the run's own files are told by their role alone.
        return described(standing.kind) + " of another program's";
    }
    return "";
}

std::string worded(const NotPutBack& left)
{
    using Case = NotPutBack::Case;
    // The first four cases name the place by `at`, the last three by `target`. `error` is read
    // only for newFileStays, swapStays and oldFileAside. A field left empty would leave a gap in
    // its sentence.
    switch (left.what) {
    case Case::newFileStays:
        return "the new file could not be taken back from " + left.at + " (" + reasonText(left.error) + ")";
    // "holds" is said once for both names: "... A holds the new file and B the file it replaced".
    case Case::swapStays:
        return "the swap could not be undone (" + reasonText(left.error) + "): " + left.at + " holds " + worded(left.atName) + " and "
            + left.aside + " " + worded(left.atAside);
    case Case::movedWhileUndone:
        return "another program moved the files while the swap was undone: " + left.at + " holds " + worded(left.atName);
    case Case::nameHeld:
        return left.at + " holds " + worded(left.atName) + ", and the file it replaced is at " + left.aside;
    case Case::oldFileAside:
        return left.target + " was replaced, and its old file is at " + left.aside + " (it could not be put back: " + reasonText(left.error)
            + ")";
    case Case::anotherWhereOldWas:
        return left.target + " holds " + worded(left.atName) + ", which another program put where its old file was kept";
    case Case::oldFileNowhere:
        return left.target
            + " was replaced already, and its old file exists nowhere: this file system can neither swap two names nor keep a file under "
              "a second one";
    }
    return "";
}

// Gives a noun phrase that the caller continues with " could not be removed". `target` is read
// only for replacedFile and partFileSecondName.
std::string worded(Object object, const std::string& target)
{
    switch (object) {
    case Object::killedRunsPartFile:
        return "a part file a killed render left";
    case Object::killedRunsProbe:
        return "a folder a killed render made to learn how the file system takes names";
    case Object::killedRunsFolder:
        return "a folder a killed render made and was removing";
    case Object::probeMade:
        return "a folder it made to learn how the file system takes names";
    case Object::probe:
        return "the folder it made to learn how the file system takes names";
    case Object::namelessTrial:
        return "an empty file it made to learn whether files without a name get one";
    case Object::partFile:
        return "its part file";
    case Object::folderMade:
        return "a folder it made";
    case Object::replacedFile:
        return "the file " + target + " replaced";
    // The comma at the end closes the inserted phrase: "its part file, a second name of X, could
    // not be removed".
    case Object::partFileSecondName:
        return "its part file, a second name of " + target + ",";
    case Object::replacedSecondName:
        return "the second name it gave the file it would replace";
    }
    return "";
}

// PendingFile::settle notes this after the file was published, so the message speaks of a mark
// that stays and not of a failed write.
std::string worded(const MarkKept& mark)
{
    return mark.target + " still carries the mark of a part file (" + partMark + "), which could not be taken off ("
        + reasonText(mark.error) + ")";
}

// `seconds` for the user: "40 s", "12 min", "5 h", "3 days".
std::string ageText(long long seconds)
{
    // A time of last change ahead of the clock gives a negative age, which counts as 0.
    seconds = std::max(0LL, seconds);
    // Each unit starts at two of its own, and division drops the rest: 119 gives "119 s", 120
    // gives "2 min", 7199 gives "119 min", 7200 gives "2 h" and 172800 gives "2 days". So "1 days"
    // never appears.
    if (seconds < 120)
        return std::to_string(seconds) + " s";
    if (seconds < 120 * 60)
        return std::to_string(seconds / 60) + " min";
    if (seconds < 48 * 3600)
        return std::to_string(seconds / 3600) + " h";
    return std::to_string(seconds / 86400) + " days";
}

// How the user is told that a lock may not show every render that holds it.
constexpr const char* locksUnseen
    = "this file system does not show a lock that a render through another mount of its folder, or on another machine, holds";

// How a message calls a folder of a probe's name and mark.
constexpr const char* probeLike = "has the name and mark of a folder a render makes to learn how the file system takes names";

} // namespace

Mishap anotherTookTheName() { return {NamesChanged{NamesChanged::Is::tookTheName}, Untouched::thatFile}; }

std::string worded(const Stopped& stopped)
{
    // The untouched phrase is said only where this file's own publishing was undone, since
    // otherwise its files aren't as they were. With `undone` set, Untouched::thatFile and an empty
    // `left`, the reason is followed by "; that file was left as it is, and nothing was written".
    return cannotWrite(stopped.target,
        worded(stopped.mishap.what) + "; " + (stopped.undone ? worded(stopped.mishap.untouched) : "")
            + (stopped.left.empty() ? "nothing was written" : worded(stopped.left)));
}

// Joins the cases with "; " in the order given; publishTogether undoes the last published file
// first, so that one is named first. An empty list gives an empty text, which is why callers test
// for it before they build a message.
std::string worded(const std::vector<NotPutBack>& left)
{
    std::string text;
    for (const auto& each : left)
        text += (text.empty() ? "" : "; ") + worded(each);
    return text;
}

// The two parts are independent: the object may stay, another program's object may have been moved
// aside, or both, joined by "; ". Where neither happened the text is empty.
std::string worded(const Unremoved& unremoved)
{
    std::string text;
    if (unremoved.stays)
        text = worded(unremoved.object, unremoved.target) + " could not be removed (" + reasonText(unremoved.error) + "): it stays at "
            + unremoved.at;
    if (!unremoved.moved.empty())
        text += (text.empty() ? "" : "; ") + std::string("what another program put at its name as it was removed stands at ")
            + unremoved.moved;
    return text;
}

std::string worded(const Note& note)
{
    // Each alternative of Note needs an overload of its own declared above this line. One without
    // it would convert back to a Note and call this function again without end.
    return std::visit([](const auto& each) { return worded(each); }, note);
}

// `owner` is read only for othersPartFile. The age is told only in the three cases where a lock
// may go unseen, as a hint whether a render may still be running.
std::string worded(const Leftover& leftover)
{
    const auto& at = leftover.at;
    const auto age = ageText(leftover.age);
    switch (leftover.is) {
    case Leftover::Is::noMarks:
        return at + " looks left by a render that was stopped (this file system keeps no mark to tell); remove it if no render is writing it";
    case Leftover::Is::unmarked:
        return at + " was left by a render that was stopped (no render holds it, and it carries no part file's mark): it may hold that render's "
            "new file or the file it replaced; keep what you need of it, then remove it";
    case Leftover::Is::othersPartFile:
        return at + " belongs to " + leftover.owner + " and no render holds it: a render that was stopped left it (one of this user's gives "
            "a new file the owner of the file it replaces); remove it once no render is writing it";
    case Leftover::Is::locksUnseen:
        return at + ", a part file last written " + age + " ago, may be a running render's (" + locksUnseen
            + "): remove it once no render is writing it";
    case Leftover::Is::probeLocksUnseen:
        return at + " " + probeLike + ", last changed " + age + " ago, and may be a running render's (" + locksUnseen
            + "): remove it once no render is running there";
    case Leftover::Is::probeHoldsMore:
        return at + " " + probeLike + ", but holds what such a folder never holds: it was left as it is; see what it holds, then give it "
            "another name or remove it";
    case Leftover::Is::folderUntold:
        return at + " looks left by a render that was stopped as it removed a folder it had made (this file system keeps no mark or lock "
            "to tell); remove it if no render is running there";
    case Leftover::Is::folderLocksUnseen:
        return at + ", an empty folder a render removes under a part file's name, last changed " + age + " ago, may be a running render's ("
            + locksUnseen + "): remove it once no render is running there";
    }
    // Falls back to the path, so that even a value without words names what was found.
    return at;
}

} // namespace vantide::host
