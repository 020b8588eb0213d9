#include "ChildProgram.h"

#include <algorithm>
#include <iterator>

#include <dirent.h>
#include <fcntl.h>
#include <linux/capability.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <grp.h>

#include <cerrno>
#include <climits>
#include <fstream>
#include <thread>

extern char** environ;

namespace vantide::testing {

ChildProgram::ChildProgram(const std::vector<std::string>& command, const ChildOptions& options)
{
    // Everything the child needs is made before the fork: between the fork
    // and the program's start only calls safe in a copy of a threaded process.
    std::vector<char*> argv;
    for (const auto& a : command)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<std::string> environment;
    for (char** e = environ; *e != nullptr; ++e)
        environment.emplace_back(*e);
    for (const auto& added : options.environment) {
        const auto name = added.substr(0, added.find('=') + 1);
        environment.erase(std::remove_if(environment.begin(), environment.end(), [&](const std::string& e) { return e.rfind(name, 0) == 0; }),
            environment.end());
        environment.push_back(added);
    }
    std::vector<char*> envp;
    for (auto& e : environment)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    // A pipe, read as the child writes (so that it never waits for the test),
    // and not a file, which the child's file size limit would cut short.
    int ends[2];
    if (command.empty() || ::pipe2(ends, O_CLOEXEC) != 0)
        return;
    const rlimit sizeLimit{static_cast<rlim_t>(options.fileSizeLimit.value_or(0)), static_cast<rlim_t>(options.fileSizeLimit.value_or(0))};

    pid = ::fork();
    if (pid != 0) {
        ::close(ends[1]);
        reader = std::thread([this, from = ends[0]] {
            char buffer[4096];
            for (ssize_t n; (n = ::read(from, buffer, sizeof buffer)) > 0 || (n < 0 && errno == EINTR);)
                if (n > 0)
                    output.append(buffer, static_cast<std::size_t>(n));
            ::close(from);
        });
        return;
    }
    // The child: what it inherits from the test set back to what a shell gives.
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    struct sigaction defaults {};
    defaults.sa_handler = SIG_DFL;
    for (int s = 1; s < NSIG; ++s)
        ::sigaction(s, &defaults, nullptr);
    struct sigaction ignored {};
    ignored.sa_handler = SIG_IGN;
    for (int s : options.ignoredSignals)
        ::sigaction(s, &ignored, nullptr);
    const int input = ::open("/dev/null", O_RDONLY);
    ::dup2(input, STDIN_FILENO);
    ::dup2(ends[1], STDOUT_FILENO);
    ::dup2(ends[1], STDERR_FILENO);
    if (options.fileSizeLimit)
        ::setrlimit(RLIMIT_FSIZE, &sizeLimit);
    // Root keeps, across the program's start, only the capabilities of its
    // bounding set.
    if (options.obeyPermissions && ::geteuid() == 0) {
        ::prctl(PR_CAPBSET_DROP, CAP_DAC_OVERRIDE, 0, 0, 0);
        ::prctl(PR_CAPBSET_DROP, CAP_DAC_READ_SEARCH, 0, 0, 0);
    }
    if (options.group && (::setgroups(0, nullptr) != 0 || ::setgid(*options.group) != 0))
        ::_exit(126);
    if (options.user && ::setuid(*options.user) != 0)
        ::_exit(126);
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
}

ChildProgram::~ChildProgram()
{
    if (pid > 0 && !reaped) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
    }
    if (reader.joinable())
        reader.join();
}

bool ChildProgram::ended()
{
    siginfo_t info{};
    return pid <= 0 || reaped || (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid != 0);
}

bool ChildProgram::waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        if (condition())
            return true;
        if (ended() || std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

std::int64_t ChildProgram::partWritten(const std::string& folder) const
{
    const auto open = "/proc/" + std::to_string(pid) + "/fd";
    std::int64_t most = 0;
    DIR* entries = ::opendir(open.c_str());
    while (const auto* entry = entries != nullptr ? ::readdir(entries) : nullptr) {
        const auto fd = open + "/" + entry->d_name;
        std::string to(PATH_MAX, '\0');
        to.resize(static_cast<std::size_t>(std::max<ssize_t>(0, ::readlink(fd.c_str(), to.data(), to.size()))));
        struct stat info {};
        // A nameless file shows as "FOLDER/#INODE (deleted)".
        if ((to.rfind(folder + "/.", 0) == 0 || to.rfind(folder + "/#", 0) == 0) && ::stat(fd.c_str(), &info) == 0 && S_ISREG(info.st_mode))
            most = std::max<std::int64_t>(most, info.st_size);
    }
    if (entries != nullptr)
        ::closedir(entries);
    return most;
}

void ChildProgram::signal(int number)
{
    if (pid > 0 && !reaped)
        ::kill(pid, number);
}

bool ChildProgram::stopped() const
{
    // The state after the name in parentheses, which may hold anything.
    // Only a stop by signal ("T"): a sanitizer's leak check at exit holds the
    // program's threads under its own trace ("t"), which is no stop of the
    // program's.
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    const std::string line((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const auto end = line.rfind(')');
    return end != std::string::npos && end + 2 < line.size() && line[end + 2] == 'T';
}

ChildResult ChildProgram::wait(std::chrono::milliseconds timeout)
{
    ChildResult result;
    if (pid <= 0 || reaped)
        return result;
    int status = 0;
    rusage usage{};
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    bool timedOut = false;
    while (!timedOut && !ended()) {
        timedOut = std::chrono::steady_clock::now() > deadline;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    if (timedOut)
        ::kill(pid, SIGKILL);
    if (::wait4(pid, &status, 0, &usage) != pid)
        return result;
    reaped = true;
    if (!timedOut && WIFEXITED(status))
        result.status = WEXITSTATUS(status);
    if (WIFSIGNALED(status))
        result.signal = WTERMSIG(status);
    result.peakMemoryKb = usage.ru_maxrss;
    if (reader.joinable())
        reader.join();
    result.output = output;
    if (timedOut)
        result.output += "[the program did not end in time]\n";
    return result;
}

ChildResult runChild(const std::vector<std::string>& command, const ChildOptions& options, std::chrono::milliseconds timeout)
{
    return ChildProgram(command, options).wait(timeout);
}

} // namespace vantide::testing
