#pragma once

// A child process for the end-to-end tests: started with an argument list
// (no shell), its standard output read line by line through a pipe, stopped
// with a signal. The destructor kills and reaps a child still running.

#include <signal.h>
#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

namespace E2e {

class ChildProcess {
public:
    // Starts the program; standard error goes to errorFile when given.
    ChildProcess(const std::vector<std::string>& arguments, const std::string& errorFile = {});
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    bool Started() const { return pid > 0; }
    // The next line of standard output, waiting at most timeoutSeconds; none
    // at the end of the output or on time-out.
    std::optional<std::string> ReadLine(double timeoutSeconds);
    // Reads lines until one contains the text; that line, or none.
    std::optional<std::string> WaitForLine(const std::string& text, double timeoutSeconds);
    // Everything read so far.
    const std::string& Output() const { return output; }

    void Signal(int signal);
    // Waits for the exit; the exit code, or 128 + signal number. None when
    // it has not ended within timeoutSeconds (the child is then killed).
    std::optional<int> Wait(double timeoutSeconds);

private:
    pid_t pid = -1;
    int outputFd = -1;
    std::string buffer;
    std::string output;
    bool reaped = false;
    int status = 0;
};

}  // namespace E2e
