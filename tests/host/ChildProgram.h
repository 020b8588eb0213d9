// A program the tests run as a child process, as a user's shell would: its
// exit status or the signal that ended it, everything it printed (standard
// output and error together, in order), and its peak memory. A test can limit
// the size of the files it writes, take from a child of root its power to
// write where permissions forbid, run it as another user, with more in its
// environment or with signals ignored, wait for a condition while it runs,
// see it stopped, and signal it.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <sys/types.h>
#include <thread>
#include <vector>

namespace vantide::testing {

struct ChildOptions {
    // The largest file the child may write, in bytes: a write past it fails
    // as on a full disk.
    std::optional<long> fileSizeLimit;
    // A child of root obeys the permissions of files and folders as any
    // other user does.
    bool obeyPermissions = false;
    // Set in the child's environment, "NAME=value" each.
    std::vector<std::string> environment;
    // Signals the child starts with ignored, as nohup (SIGHUP) or a shell
    // for a job in the background (SIGINT, SIGQUIT) starts a program; every
    // other signal starts at its default.
    std::vector<int> ignoredSignals;
    // A child of root runs as this user and group, with no other groups.
    std::optional<uid_t> user;
    std::optional<gid_t> group;
};

struct ChildResult {
    int status = -1; // the exit status; -1 when it did not start, ended by a signal, or ran out of time
    int signal = 0;  // the signal that ended it
    std::string output;
    long peakMemoryKb = 0; // resident set
};

class ChildProgram {
public:
    // Starts `command` (the program's path, then its arguments).
    explicit ChildProgram(const std::vector<std::string>& command, const ChildOptions& options = {});
    // Ends a child still running (SIGKILL) and waits for it.
    ~ChildProgram();
    ChildProgram(const ChildProgram&) = delete;
    ChildProgram& operator=(const ChildProgram&) = delete;

    // Waits until `condition` holds, while the child runs; false when the
    // child ended first or `timeout` passed.
    bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout);
    void signal(int number);
    // Whether the child is stopped by a signal (SIGSTOP, or one that stops it).
    bool stopped() const;
    // How much the child has written of the largest part file it holds open
    // in `folder` (a real path): named as hidden (".NAME.part") or nameless.
    // What shows its work under way where no name does.
    std::int64_t partWritten(const std::string& folder) const;
    // Waits for the child to end; after `timeout` it is killed and the result
    // says it failed.
    ChildResult wait(std::chrono::milliseconds timeout = std::chrono::minutes(10));

private:
    bool ended();
    pid_t pid = -1;
    std::thread reader; // of what the child prints
    std::string output;
    bool reaped = false;
};

// Runs `command` to its end.
ChildResult runChild(const std::vector<std::string>& command, const ChildOptions& options = {},
    std::chrono::milliseconds timeout = std::chrono::minutes(10));

} // namespace vantide::testing
