// Waiting on the message thread in the editors' tests: the loop runs until
// what the test waits for has happened, and a wait gives up soon once
// nothing it watches moves any more.
#pragma once

#include <juce_events/juce_events.h>

#include <functional>
#include <string>
#include <vector>

#include <unistd.h>

namespace editortest {
/** The longest a wait goes on while what it watches still changes. A bound
    only for a condition that never comes: a machine busy with other work (a
    build beside the tests) takes many times the usual time to start a web
    view or a child process. */
constexpr int patienceMs = 120000;

/** A wait gives up once what it watches has read the same for this long: a
    broken behaviour shows in well under a minute, and a machine however busy
    moves what is on its way within it. */
constexpr int stallMs = 25000;

/** A reading of what a wait watches, compared with the one before: the state
    that moves towards the wait's condition while it is on its way. */
using Watch = std::function<std::string()>;

/** A process as the system lists it. */
struct ListedProcess {
    int pid = 0, parent = 0;
    /** The file name of the program it runs, cut to 15 characters. */
    juce::String shortName;
    /** The processor time it has used, in clock ticks. */
    long long ticks = 0;
};

/** Every process the system lists, those that have ended but are not
    collected yet included. */
inline std::vector<ListedProcess> listProcesses()
{
    std::vector<ListedProcess> found;
    for (const auto& entry : juce::RangedDirectoryIterator(juce::File("/proc"), false, "*", juce::File::findDirectories)) {
        const auto name = entry.getFile().getFileName();
        if (!name.containsOnly("0123456789"))
            continue;
        // pid (comm) state ppid ... utime stime (the 14th and 15th fields):
        // the name may hold spaces and brackets. What follows the name
        // starts with a space: field n is token n - 2.
        const auto stat = entry.getFile().getChildFile("stat").loadFileAsString();
        const auto fields = juce::StringArray::fromTokens(stat.fromLastOccurrenceOf(")", false, false), " ", "");
        if (fields.size() > 13)
            found.push_back({name.getIntValue(), fields[2].getIntValue(),
                stat.fromFirstOccurrenceOf("(", false, false).upToLastOccurrenceOf(")", false, false),
                fields[12].getLargeIntValue() + fields[13].getLargeIntValue()});
    }
    return found;
}

/** The processor time this process's descendants have used so far, and which
    they are: the work of the programs the code under test started (a web
    view's helper and its browser's processes), which goes on while one of
    them is still on its way. */
inline std::string descendantsWork()
{
    const auto processes = listProcesses();
    std::string reading;
    std::vector<int> parents{static_cast<int>(getpid())};
    while (!parents.empty()) {
        const auto parent = parents.back();
        parents.pop_back();
        for (const auto& process : processes)
            if (process.parent == parent) {
                reading += std::to_string(process.pid) + ":" + std::to_string(process.ticks) + " ";
                parents.push_back(process.pid);
            }
    }
    return reading;
}

/** Calls `step` until `done` (false when it gave up first): once `watched`
    has read the same for stallMs (it is read every half second), or after
    timeoutMs in all. */
inline bool waitUntil(const std::function<bool()>& done, const Watch& watched, const std::function<void()>& step, int timeoutMs = patienceMs)
{
    const auto now = [] { return juce::Time::getMillisecondCounter(); };
    // The first reading comes after half a second: most conditions are met
    // before, and a reading takes a while.
    const auto start = now();
    std::string reading;
    auto changed = start, read = start;
    while (!done()) {
        const auto t = now();
        if (t - start > static_cast<juce::uint32>(timeoutMs))
            return false;
        if (t - read >= 500) {
            read = t;
            if (auto next = watched(); next != reading) {
                reading = std::move(next);
                changed = t;
            } else if (t - changed > static_cast<juce::uint32>(stallMs))
                return false;
        }
        step();
    }
    return true;
}

/** Runs the message loop until `done` (false when it gave up first): once
    `watched` has read the same for stallMs, or after timeoutMs in all. */
inline bool pumpUntil(const std::function<bool()>& done, const Watch& watched, int timeoutMs = patienceMs)
{
    return waitUntil(done, watched, [] { juce::MessageManager::getInstance()->runDispatchLoopUntil(10); }, timeoutMs);
}

/** Runs the message loop until `done` (false when it gave up first), watching
    the work of the programs this process started (descendantsWork): a wait
    that knows better what moves towards its condition says so. */
inline bool pumpUntil(const std::function<bool()>& done, int timeoutMs = patienceMs)
{
    return pumpUntil(done, descendantsWork, timeoutMs);
}
} // namespace editortest
