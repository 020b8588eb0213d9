// A file written under a hidden temporary name beside its target, which
// appears under the target's name only once it is complete: the renderer's
// output and saved state. Files published together appear together or not at
// all. A pending file dropped unpublished removes what it made: its temporary
// and the folders it created. Only a regular file is ever replaced: a folder,
// a named pipe, a device or a link that leads nowhere at the target's name is
// refused, and a link to a file is followed (the file it leads to is
// replaced, the link stays); a file replaced keeps its mode. A temporary
// that a run killed before it ended left beside the target is removed by
// the next pending file of the same target: one this program made (it marks
// its temporaries), which no process is writing (it holds a lock on them
// while it runs). One thread uses a pending file; nothing here is for the
// audio thread.
#pragma once

#include <juce_core/juce_core.h>

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

namespace vantide::host {

class PendingFile {
public:
    // Makes the temporary beside the file `target` names (see checkTarget),
    // creating its missing folders when `createFolders`. `role` names the file
    // in messages ("the output", "the saved state"). Throws HostError when the
    // target is no file or the temporary cannot be made.
    PendingFile(const juce::File& target, std::string role, bool createFolders);
    ~PendingFile();
    PendingFile(const PendingFile&) = delete;
    PendingFile& operator=(const PendingFile&) = delete;

    // The open temporary, for writers that take a descriptor.
    int descriptor() const { return fd; }
    const juce::File& target() const { return targetFile; }

    // Writes all of `data` at the end, or at `offset` from the start, or
    // throws HostError (a short write is an error).
    void write(const void* data, std::size_t size);
    void writeAt(std::int64_t offset, const void* data, std::size_t size);
    // Puts what was written on disk; throws HostError when that fails.
    void finish();
    // The error for `reason` in the one form all of this file's messages take.
    [[noreturn]] void fail(const std::string& reason) const;
    // The file to write for `target`: the target itself when nothing or a
    // regular file is there, the file a link leads to. Throws HostError,
    // naming `role`, for anything else: a folder, a named pipe, a device, a
    // socket, a link that leads nowhere.
    static juce::File checkTarget(const juce::File& target, const std::string& role);
    // `error` (an errno value) in the user's words.
    static std::string reason(int error);

    // Gives every file in `files` (each finished) its target's name, in order;
    // when one fails, those before it are put back as they were (a replaced
    // file returns) and the error is thrown.
    static void publishTogether(std::initializer_list<PendingFile*> files);

    // Temporaries of earlier runs left beside the target that could not be
    // told for this program's: on a file system that keeps no mark, the idle
    // files of this user under the temporary's names, for the user to judge.
    const std::vector<juce::File>& unclaimedTemporaries() const { return unclaimed; }

private:
    enum class Published { no, replacing, created, irreversibly };
    void publish();
    void unpublish();
    // Locks and marks the open temporary as this program's.
    void claim();
    // Removes the temporaries of this target that killed runs left (see
    // above); `longest` is the longest name the folder takes.
    void sweep(long longest);
    // Closes the temporary and, unless published, removes what was made.
    void discard();

    juce::File namedFile;  // as the user named it, for messages
    juce::File targetFile; // the file replaced: the named one, or where its link leads
    juce::File temporary;
    std::string role;
    std::vector<juce::File> createdFolders; // outermost first
    std::vector<juce::File> unclaimed;
    int fd = -1;
    bool marked = false;
    Published published = Published::no;
};

} // namespace vantide::host
