/*
 * Starts a program with fork and exec, reads its output line by line under a time limit, and ends
 * and reaps it. Start prepares its strings and pointer lists first, forks, and then waits on a
 * report pipe that tells a failed setup step from a successful exec. After that, pid, reaped and
 * status steer the other methods: signals and waits go to a child that was started and is not yet
 * reaped. ReadLine fills two strings, buffer with what no call has returned yet and output with
 * everything read, and Wait uses it to keep the pipe from filling up.
 */
#include "ChildProcess.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

extern char** environ;

namespace TestSupport {

namespace {

double Now() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

// The test's environment with the entries replaced or added.
std::vector<std::string> Environment(const std::vector<std::string>& entries) {
    auto nameOf = [](const std::string& entry) { return entry.substr(0, entry.find('=')); };
    std::vector<std::string> result;
    for (char** variable = environ; variable && *variable; ++variable) {
        std::string entry = *variable;
        bool replaced = false;
        // Names are compared whole, up to the "=": an own entry PATH=/x drops the inherited
        // PATH=/bin but keeps PATH_EXTRA=1.
        for (const std::string& own : entries) replaced = replaced || nameOf(own) == nameOf(entry);
        if (!replaced) result.push_back(std::move(entry));
    }
    result.insert(result.end(), entries.begin(), entries.end());
    return result;
}

// The pointers lead into the strings themselves, so texts must outlive the result and stay
// unchanged. execve finds the end of the list by the closing null.
std::vector<char*> Pointers(std::vector<std::string>& texts) {
    std::vector<char*> pointers;
    for (std::string& text : texts) pointers.push_back(text.data());
    pointers.push_back(nullptr);
    return pointers;
}

// What a file stream opens with, or -1 for a stream that opens no file.
int OpenFlags(const Stream& stream, bool forInput) {
    switch (stream.kind) {
        case Stream::Kind::Null: return forInput ? O_RDONLY : O_WRONLY;
        case Stream::Kind::File: return forInput ? O_RDONLY : O_WRONLY | O_CREAT | O_TRUNC;
        case Stream::Kind::AppendFile: return O_WRONLY | O_CREAT | O_APPEND;
        default: return -1;
    }
}

std::string PathOf(const Stream& stream) {
    return stream.kind == Stream::Kind::Null ? "/dev/null" : stream.path.string();
}

// In the child, between fork and exec, only async-signal-safe calls: the
// test process may have other threads. Reports a failed step through the
// report pipe and ends the child.
[[noreturn]] void Fail(int reportFd, int step) {
    // Both numbers go out in one small write, so the parent gets the pair whole. For a program
    // that does not exist it is {5, ENOENT}.
    int report[2] = {step, errno};
    ssize_t ignored = ::write(reportFd, report, sizeof report);
    (void)ignored;
    ::_exit(127);
}

void Redirect(int reportFd, int step, const char* path, int flags, int target) {
    if (flags < 0) return;
    int fd = ::open(path, flags, 0644);
    if (fd < 0 || ::dup2(fd, target) < 0) Fail(reportFd, step);
    // If the target was closed beforehand, open can return that very number; closing it would then
    // lose the stream just made.
    if (fd != target) ::close(fd);
}

const char* StepName(int step) {
    switch (step) {
        case 0: return "cannot open the input";
        case 1: return "cannot open the output";
        case 2: return "cannot open the error output";
        case 3: return "cannot enter the working folder";
        case 4: return "cannot connect the output pipe";
        default: return "cannot run the program";
    }
}

}  // namespace

std::filesystem::path FindProgram(const std::string& name) {
    const char* path = std::getenv("PATH");
    if (name.empty() || name.find('/') != std::string::npos || !path) return {};
    std::string folders = path;
    // With <= a colon at the end still yields its empty entry: for "/bin:" start becomes 5, the
    // size, and "." is tried before the loop ends.
    for (size_t start = 0; start <= folders.size();) {
        size_t end = folders.find(':', start);
        if (end == std::string::npos) end = folders.size();
        // An empty entry is the working folder.
        std::filesystem::path folder = end > start ? folders.substr(start, end - start) : ".";
        std::filesystem::path candidate = folder / name;
        std::error_code ignored;
        // A folder can pass X_OK too, hence the test for a regular file. The error_code form turns
        // a failed lookup into a miss instead of an exception.
        if (std::filesystem::is_regular_file(candidate, ignored) && ::access(candidate.c_str(), X_OK) == 0)
            return candidate;
        start = end + 1;
    }
    return {};
}

ChildProcess::ChildProcess(Options options) { Start(options); }

void ChildProcess::Start(const Options& options) {
    if (options.arguments.empty()) {
        error = "no program";
        return;
    }
    // Everything the child needs is made before the fork.
    std::vector<std::string> arguments = options.arguments;
    std::vector<std::string> environment = Environment(options.environment);
    std::vector<char*> argv = Pointers(arguments);
    std::vector<char*> envp = Pointers(environment);
    std::string folder = options.folder.string();
    std::string inputPath = PathOf(options.input), outputPath = PathOf(options.output);
    std::string errorPath = PathOf(options.error);
    int inputFlags = OpenFlags(options.input, true), outputFlags = OpenFlags(options.output, false);
    int errorFlags = OpenFlags(options.error, false);
    bool outputPipe = !options.terminal && options.output.kind == Stream::Kind::Pipe;
    bool errorToOutput = options.error.kind == Stream::Kind::SameAsOutput;
    pid_t parent = ::getpid();

    int report[2];
    // O_CLOEXEC closes the child's write end at a successful exec, and that end of file is what
    // the parent's read below waits for.
    if (::pipe2(report, O_CLOEXEC) != 0) {
        error = std::string("pipe: ") + std::strerror(errno);
        return;
    }
    int pipeFds[2] = {-1, -1};
    if (outputPipe && ::pipe2(pipeFds, O_CLOEXEC) != 0) {
        error = std::string("pipe: ") + std::strerror(errno);
        ::close(report[0]);
        ::close(report[1]);
        return;
    }
    int terminalFd = -1;
    pid_t child = options.terminal ? ::forkpty(&terminalFd, nullptr, nullptr, nullptr) : ::fork();
    if (child == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        // The death signal covers a parent that dies after prctl. If it died before, getppid
        // already gives another process and the child leaves by itself.
        if (::getppid() != parent) ::_exit(127);
        if (!options.terminal) {
            Redirect(report[1], 0, inputPath.c_str(), inputFlags, STDIN_FILENO);
            if (outputPipe && ::dup2(pipeFds[1], STDOUT_FILENO) < 0) Fail(report[1], 4);
            Redirect(report[1], 1, outputPath.c_str(), outputFlags, STDOUT_FILENO);
            // Standard output has its final place by now, so the copy shares its pipe or its file
            // and offset. Copied earlier, errors would go to the test's own output.
            if (errorToOutput && ::dup2(STDOUT_FILENO, STDERR_FILENO) < 0) Fail(report[1], 2);
            Redirect(report[1], 2, errorPath.c_str(), errorFlags, STDERR_FILENO);
        }
        // This comes after the redirections, so relative stream paths count from the test's
        // folder, while a relative argv[0] counts from the new one.
        if (!folder.empty() && ::chdir(folder.c_str()) != 0) Fail(report[1], 3);
        ::execve(argv[0], argv.data(), envp.data());
        Fail(report[1], 5);
    }
    ::close(report[1]);
    // While the parent held a write end itself, its reads would never reach the end of the output.
    if (pipeFds[1] >= 0) ::close(pipeFds[1]);
    if (child < 0) {
        error = std::string("fork: ") + std::strerror(errno);
        ::close(report[0]);
        if (pipeFds[0] >= 0) ::close(pipeFds[0]);
        return;
    }
    pid = child;
    outputFd = options.terminal ? terminalFd : pipeFds[0];
    // The report pipe closes without a word when exec succeeded.
    int failure[2] = {0, 0};
    ssize_t got;
    do {
        got = ::read(report[0], failure, sizeof failure);
    } while (got < 0 && errno == EINTR);
    ::close(report[0]);
    if (got == static_cast<ssize_t>(sizeof failure)) {
        error = std::string(StepName(failure[0])) + " (" + argv[0] + "): " + std::strerror(failure[1]);
        int waitStatus = 0;
        ::waitpid(pid, &waitStatus, 0);
        // The failed child is reaped already. With pid back at -1, Started is false, HasEnded is
        // true, and Wait and Kill return none at once.
        pid = -1;
        if (outputFd >= 0) ::close(outputFd);
        outputFd = -1;
    }
}

ChildProcess::~ChildProcess() {
    if (pid > 0 && !reaped) Kill();
    if (outputFd >= 0) ::close(outputFd);
}

std::optional<std::string> ChildProcess::ReadLine(double timeoutSeconds) {
    double deadline = Now() + timeoutSeconds;
    while (true) {
        // Complete lines in buffer are served first, even when the output has ended. Only the
        // newline is cut off; a carriage return before it stays.
        if (auto newline = buffer.find('\n'); newline != std::string::npos) {
            std::string line = buffer.substr(0, newline);
            buffer.erase(0, newline + 1);
            return line;
        }
        if (outputFd < 0) return std::nullopt;
        double left = deadline - Now();
        pollfd poller{outputFd, POLLIN, 0};
        // The added millisecond makes up for the truncation: with 0.0004 s left poll waits 1 ms
        // instead of spinning on 0. With no time left, 0 still picks up bytes that are ready.
        int ready = ::poll(&poller, 1, left > 0 ? static_cast<int>(left * 1000) + 1 : 0);
        if (ready <= 0) {
            if (Now() >= deadline) return std::nullopt;
            continue;
        }
        char chunk[4096];
        ssize_t n = ::read(outputFd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        // A pseudo terminal ends with EIO once the child has closed it.
        if (n <= 0) {
            ::close(outputFd);
            outputFd = -1;
            if (buffer.empty()) return std::nullopt;
            std::string rest = std::move(buffer);
            // A moved-from string has an unspecified value, and the next call must find buffer
            // empty.
            buffer.clear();
            return rest;
        }
        buffer.append(chunk, static_cast<size_t>(n));
        output.append(chunk, static_cast<size_t>(n));
    }
}

std::optional<std::string> ChildProcess::WaitForLine(const std::string& text, double timeoutSeconds) {
    double deadline = Now() + timeoutSeconds;
    // Lines without the text are used up: later ReadLine calls do not return them, though Output
    // still holds them. One deadline spans all the reads, so a stream of other lines cannot extend
    // it.
    while (Now() < deadline) {
        auto line = ReadLine(deadline - Now());
        if (!line) return std::nullopt;
        if (line->find(text) != std::string::npos) return line;
    }
    return std::nullopt;
}

void ChildProcess::Signal(int signal) {
    // Once the child is reaped, the system may give its number to another process, which must not
    // get the signal.
    if (pid > 0 && !reaped) ::kill(pid, signal);
}

void ChildProcess::Reap(int waitStatus) {
    status = waitStatus;
    reaped = true;
}

bool ChildProcess::HasEnded() {
    if (pid <= 0 || reaped) return true;
    int waitStatus = 0;
    if (::waitpid(pid, &waitStatus, WNOHANG) == pid) Reap(waitStatus);
    return reaped;
}

std::optional<int> ChildProcess::Wait(double timeoutSeconds) {
    if (pid <= 0) return std::nullopt;
    double deadline = Now() + timeoutSeconds;
    while (!HasEnded()) {
        // A child facing a full pipe would block in its write and never end. The lines are dropped
        // here but stay in output.
        while (ReadLine(0)) {}
        if (Now() >= deadline) {
            Kill();
            return std::nullopt;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // What the child wrote last, up to the end of the output (a grandchild
    // holding the pipe open gets a short bound).
    double drainUntil = Now() + 2;
    while (outputFd >= 0 && Now() < drainUntil) ReadLine(0.2);
    return Result();
}

std::optional<int> ChildProcess::Stop(double graceSeconds) {
    Signal(SIGTERM);
    // The result is not needed: on time-out Wait has already killed and reaped the child, so Kill
    // below then just returns the stored status.
    Wait(graceSeconds);
    return Kill();
}

std::optional<int> ChildProcess::Kill() {
    if (pid <= 0) return std::nullopt;
    if (!reaped) {
        ::kill(pid, SIGKILL);
        int waitStatus = 0;
        // A child that ended before the signal arrived keeps its own status, so Kill can give 3
        // after "exit 3" as well as 137 after SIGKILL.
        while (::waitpid(pid, &waitStatus, 0) < 0 && errno == EINTR) {}
        Reap(waitStatus);
    }
    return Result();
}

int ChildProcess::EndSignal() const { return reaped && WIFSIGNALED(status) ? WTERMSIG(status) : 0; }

std::optional<int> ChildProcess::Result() const {
    if (!reaped) return std::nullopt;
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    // SIGTERM (15) gives 143. A program can also exit with 143 by itself; EndSignal tells the two
    // apart.
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return std::nullopt;
}

}  // namespace TestSupport
