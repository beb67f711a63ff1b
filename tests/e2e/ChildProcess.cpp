/*
 * Forks and executes a program with its standard output on a pipe, and hands that output out as
 * lines under a time limit. ReadLine is the one place that reads the pipe: it appends the bytes to
 * buffer, from which lines are cut, and to output, which keeps everything. WaitForLine and Wait
 * call it, so the lines they pass over leave buffer but stay in output. Once reaped is set, pid is
 * not signalled again, since the system may reuse the number.
 */
#include "ChildProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

namespace E2e {

namespace {

double Now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

}  // namespace

ChildProcess::ChildProcess(const std::vector<std::string>& arguments, const std::string& errorFile) {
    int fds[2];
    // Both ends close on exec, but the copy dup2 puts on standard output does not inherit that
    // flag. An early return leaves pid at -1.
    if (arguments.empty() || ::pipe2(fds, O_CLOEXEC) != 0) return;
    pid = ::fork();
    if (pid == 0) {
        // A child never outlives a test that crashed.
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        ::dup2(fds[1], STDOUT_FILENO);
        if (!errorFile.empty()) {
            int err = ::open(errorFile.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
            if (err >= 0) ::dup2(err, STDERR_FILENO);
        }
        int devNull = ::open("/dev/null", O_RDONLY);
        if (devNull >= 0) ::dup2(devNull, STDIN_FILENO);
        std::vector<char*> argv;
        for (auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
        // execv needs the closing null and does no PATH search. If it fails, the child exits with
        // 127 while Started() still says true.
        argv.push_back(nullptr);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(fds[1]);
    if (pid < 0) {
        ::close(fds[0]);
        return;
    }
    outputFd = fds[0];
}

ChildProcess::~ChildProcess() {
    if (pid > 0 && !reaped) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
    }
    if (outputFd >= 0) ::close(outputFd);
}

std::optional<std::string> ChildProcess::ReadLine(double timeoutSeconds) {
    double deadline = Now() + timeoutSeconds;
    while (true) {
        if (auto newline = buffer.find('\n'); newline != std::string::npos) {
            std::string line = buffer.substr(0, newline);
            buffer.erase(0, newline + 1);
            return line;
        }
        if (outputFd < 0) return std::nullopt;
        double left = deadline - Now();
        pollfd poller{outputFd, POLLIN, 0};
        // Rounded up, so that 0.0004 s left polls for 1 ms instead of spinning with 0. A timeout
        // of 0 still picks up output that is already waiting.
        int ready = ::poll(&poller, 1, left > 0 ? static_cast<int>(left * 1000) + 1 : 0);
        if (ready <= 0) {
            if (Now() >= deadline) return std::nullopt;
            continue;
        }
        char chunk[4096];
        ssize_t n = ::read(outputFd, chunk, sizeof chunk);
        // Text without a final newline is returned as the last line; the next call then finds
        // outputFd at -1 and gives none.
        if (n <= 0) {
            ::close(outputFd);
            outputFd = -1;
            if (buffer.empty()) return std::nullopt;
            std::string rest = std::move(buffer);
            buffer.clear();
            return rest;
        }
        buffer.append(chunk, static_cast<size_t>(n));
        output.append(chunk, static_cast<size_t>(n));
    }
}

std::optional<std::string> ChildProcess::WaitForLine(const std::string& text, double timeoutSeconds) {
    double deadline = Now() + timeoutSeconds;
    while (Now() < deadline) {
        auto line = ReadLine(deadline - Now());
        if (!line) return std::nullopt;
        if (line->find(text) != std::string::npos) return line;
    }
    return std::nullopt;
}

void ChildProcess::Signal(int signal) {
    if (pid > 0 && !reaped) ::kill(pid, signal);
}

std::optional<int> ChildProcess::Wait(double timeoutSeconds) {
    if (pid <= 0) return std::nullopt;
    double deadline = Now() + timeoutSeconds;
    while (!reaped) {
        // Keep the pipe drained so that a chatty child never blocks.
        while (ReadLine(0)) {
        }
        pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid) {
            reaped = true;
            break;
        }
        if (Now() >= deadline) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            reaped = true;
            return std::nullopt;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // The pipe can still hold output after the exit, so the rest is collected for Output().
    while (ReadLine(0.2)) {
    }
    // A child ended by SIGKILL, signal 9, gives 137.
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return std::nullopt;
}

}  // namespace E2e
