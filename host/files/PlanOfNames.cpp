#include "host/files/PlanOfNames.h"

#include "host/base/HostError.h"
#include "host/files/NameProbe.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <functional>
#include <initializer_list>
#include <memory>
#include <utility>

namespace vantide::host {

namespace {

// The file to read for `given`, found as the system finds it (see locate)
// and opened; `missing` says that none is there. A name that names a folder
// (a slash at its end, "." or "..") is never read as a file.
OpenedFile fileToRead(const Name& given, const std::string& role, const std::function<std::string(const std::string&)>& missing)
{
    if (const auto why = namesAFolder(given.bytes()))
        throw HostError(nameAFile(role + " " + spelt(given.bytes()), *why));
    const auto located = locate(given.bytes(), false);
    if (located.error == ENOENT && located.refused.empty())
        throw HostError(missing(located.spelt));
    if (located.error != 0)
        throw HostError("cannot read " + role + " " + located.spelt + ": " + located.why());
    return openToRead(located);
}

// The saved state in the file opened, or an error that says why it cannot
// be read.
std::string readState(const OpenedFile& opened)
{
    const auto cannot = [&](const std::string& why) { throw HostError("cannot read the saved state " + opened.path + ": " + why); };
    if (opened.error != 0)
        cannot(opened.error == ENOENT && opened.refused.empty() ? "there is no such file" : opened.why());
    if (!opened.notAFile.empty())
        cannot("it is " + opened.notAFile);
    const auto tooLarge
        = [&](const std::string& size) { cannot("it holds " + size + "; a saved state holds at most " + sizeText(largestStateBytes)); };
    if (opened.size > largestStateBytes)
        tooLarge(sizeText(opened.size));
    // A file that grows while it is read is cut off at the bound.
    std::string state;
    char chunk[1 << 16];
    for (;;) {
        const auto got = ::read(opened.descriptor.get(), chunk, sizeof chunk);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            cannot(reasonText(errno));
        if (got == 0)
            break;
        state.append(chunk, static_cast<std::size_t>(got));
        if (static_cast<std::int64_t>(state.size()) > largestStateBytes)
            tooLarge("more than " + sizeText(largestStateBytes));
    }
    return state;
}

// Refuses the file `written` where it is the file `other`, or may be:
// `writtenText` and `otherText` name them as the message does ("the output
// NAME", "the input"), `otherPath` is the other's name, and `instead` says
// what to do. Otherwise says how the two stand (see relate): by their
// numbers alone unless `probing` is given, where a probe of the run's own may
// be made in the folder of `written` to learn how its file system takes names
// (what it could not remove of its own noted in `probing`).
Relation refuseOneFile(const FileIdentity& other, const FileIdentity& written, const std::string& writtenText, const std::string& otherText,
    const std::string& otherPath, const std::string& instead, Notes* probing)
{
    const auto learnt = probing ? compareByProbe(other, written, *probing) : std::nullopt;
    const auto relation = relate(other, written, learnt);
    if (relation == Relation::same)
        throw HostError(writtenText + " is " + otherText + "; " + instead);
    if (relation == Relation::undecided)
        throw HostError("cannot tell whether " + writtenText + " is " + otherText + " " + otherPath
            + ": their file system gives one file another inode number under each of its names, and a file with more than one name (a "
              "link) may be the other; "
            + instead);
    return relation;
}

// Whether some file system may take `name` and `other` for one name: where
// both are ASCII, when they are equal but for case (one that ignores case);
// other bytes may be folded or normalised in ways only a probe shows.
bool mayBeOneName(const std::string& name, const std::string& other)
{
    const auto ascii
        = [](const std::string& text) { return std::all_of(text.begin(), text.end(), [](char c) { return (c & 0x80) == 0; }); };
    if (!ascii(name) || !ascii(other))
        return true;
    return name.size() == other.size() && std::equal(name.begin(), name.end(), other.begin(), [](char a, char b) {
        return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
    });
}

} // namespace

PlanOfNames::PlanOfNames(const NamesGiven& names) : given(names)
{
    // Where each name leads, and what stands there.
    outputAt = destination(given.output.bytes(), "the output", true);
    outputIs = outputAt.identity();
    if (given.input) {
        input = fileToRead(*given.input, "the input", [](const std::string& path) { return "input not found: " + path; });
        inputIs = input.identity;
        inputShown = input.path;
    }
    if (given.stateOut)
        stateOutAt = destination(given.stateOut->bytes(), "the saved state", false);
    if (given.stateIn)
        stateIn = fileToRead(*given.stateIn, "the saved state",
            [](const std::string& path) { return "cannot read the saved state " + path + ": there is no such file"; });

    // One file named twice, by what the names reach.
    refuseOneFileNamedTwice(nullptr);
    // The saved state's folder exists, or may be one made for the output
    // (spelt otherwise, as compareByProbes tells).
    if (!stateFoldersAreOutputs(mayBeOneName))
        refuseMissingStateFolder();

    refuseReplacing();
    readStateIn();
    findBundle();

    if (given.input)
        namedFiles.push_back(inputIs);
    for (const auto* written : std::initializer_list<const Destination*>{&outputAt, stateOut()})
        if (written != nullptr && written->exists)
            namedFiles.push_back(written->identity());
    if (given.stateIn)
        namedFiles.push_back(stateIn.identity);
}

void PlanOfNames::refuseOneFileNamedTwice(Notes* probing) const
{
    if (given.input)
        refuseOneFile(inputIs, outputIs, "the output " + outputAt.shown, "the input", inputShown, "name another output", probing);
    if (stateOutAt) {
        const auto stateIs = stateOutAt->identity();
        const std::string named = "--state-out " + stateOutAt->shown, instead = "name another file for the saved state";
        // The output's folders are made before the state is written.
        const auto toOutput = refuseOneFile(outputIs, stateIs, named, "the output", outputAt.shown, instead, probing);
        if (toOutput == Relation::secondOnTheWay)
            throw HostError(named + " is a folder on the way to the output " + outputAt.shown + "; " + instead);
        if (toOutput == Relation::firstOnTheWay)
            throw HostError(named + " would be written in the output " + outputAt.shown + ", which is a file; " + instead);
        if (given.input)
            refuseOneFile(inputIs, stateIs, named, "the input", inputShown, instead, probing);
    }
    // The saved state read may be the state written (brought up to date),
    // never the output. A file that could not be looked at is no file named.
    if (given.stateIn && stateIn.identity.exists)
        refuseOneFile(stateIn.identity, outputIs, "the output " + outputAt.shown, "the saved state given to --state-in", stateIn.path,
            "name another output", probing);
}

bool PlanOfNames::stateFoldersAreOutputs(const std::function<bool(const std::string&, const std::string&)>& oneName) const
{
    if (!stateOutAt || stateOutAt->at.toMake.empty())
        return true;
    const auto& state = stateOutAt->at;
    auto output = outputAt.at.toMake;
    output.push_back(outputAt.at.name);
    if (state.folder->device() != outputAt.at.folder->device() || state.folder->inode() != outputAt.at.folder->inode()
        || state.toMake.size() > output.size())
        return false;
    for (std::size_t i = 0; i < state.toMake.size(); ++i)
        if (!oneName(output[i], state.toMake[i]))
            return false;
    return true;
}

void PlanOfNames::refuseMissingStateFolder() const
{
    stateOutAt->fail(Unwritable{Unwritable::Is::folderMissing, 0, {}, {}, shownIn(*stateOutAt->at.folder, stateOutAt->at.toMake.front())});
}

void PlanOfNames::refuseReplacing()
{
    checkWritable(outputAt, *outputAt.at.folder);
    if (stateOutAt)
        checkWritable(*stateOutAt, *stateOutAt->at.folder);
    // Nothing the user has is replaced by mistake: a file named alone, or
    // after --state-out (a state's name forgotten takes the next name on
    // the line, the input's), only when asked.
    if (demo() && outputAt.exists && !given.force)
        throw HostError(outputAt.shown
            + " exists and would be replaced by the demonstration; to render it, name an output too (vantide-render " + shown(given.output)
            + " out.wav); to replace it, add --force");
    if (stateOutAt && stateOutAt->exists && !given.force)
        throw HostError("the saved state " + stateOutAt->shown
            + " exists and would be replaced; name a new file after --state-out, or add --force to replace it");
}

void PlanOfNames::readStateIn()
{
    if (!given.stateIn)
        return;
    stateRead = readState(stateIn);
    stateInName = "the saved state " + stateIn.path;
}

void PlanOfNames::findBundle()
{
    if (given.plugin.empty())
        return;
    auto located = locate(given.plugin.bytes(), false);
    // The bundle itself, a link to it followed.
    struct stat bundle {};
    if (located.error == 0 && located.toMake.empty() && ::fstatat(located.folder->descriptor(), located.name.c_str(), &bundle, 0) != 0)
        located.error = errno;
    if (located.error != 0 || !located.toMake.empty())
        throw HostError((located.error == ENOENT && located.refused.empty()) || located.error == 0
                ? "plug-in bundle not found: " + located.shownPath()
                : "cannot read the plug-in bundle " + located.spelt + ": " + located.why());
    // The framework's plug-in hosting takes a path as text.
    bundlePath = pathIn(located.folder->path(), located.name);
    if (!isUtf8(bundlePath))
        throw HostError("cannot load the plug-in bundle " + located.shownPath()
            + ": the framework's plug-in hosting takes only paths that are UTF-8 text");
}

void PlanOfNames::compareByProbes(Notes& notes)
{
    refuseOneFileNamedTwice(&notes);
    // The saved state's folders spelt otherwise than the output's: the same
    // folders only where the file system takes the two spellings for one
    // (by their bytes where nothing can be made to learn it).
    const auto sameBytes = [](const std::string& name, const std::string& other) { return name == other; };
    if (stateFoldersAreOutputs(sameBytes))
        return;
    const auto probe = NameProbe::in(stateOutAt->at.folder, notes);
    if (!probe
        || !stateFoldersAreOutputs([&](const std::string& name, const std::string& other) { return probe->learnOneName(name, other); }))
        refuseMissingStateFolder();
}

} // namespace vantide::host
