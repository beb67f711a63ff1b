#pragma once

// A program run by a test as a child process: started from an argument list
// (no shell, no PATH search: FindProgram looks a name up), with its own environment entries and working
// folder, its standard streams sent to a pipe, a file, /dev/null or a new
// pseudo terminal. Every wait has a bound; a child that outlives its bound is
// killed. The destructor kills and reaps a child still running, and the
// child gets SIGKILL if the test process dies first.
//
// Use it from one thread at a time. Example:
//
//     TestSupport::ChildProcess server({.arguments = {binary, "--port", "0"},
//                                       .error = TestSupport::Stream::ToFile(folder / "server.err")});
//     auto line = server.WaitForLine("listening on ", 30);
//     ...
//     server.Stop(10);

#include <signal.h>
#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace TestSupport {

// Where one standard stream of the child goes, or comes from for its input.
struct Stream {
    enum class Kind {
        Inherit,      // the test's own stream
        Null,         // /dev/null
        Pipe,         // standard output only: read by ReadLine, WaitForLine and Output
        File,         // the file, created or emptied (read from, for the input)
        AppendFile,   // the file, created or appended to
        SameAsOutput  // standard error only: wherever standard output goes
    };
    Kind kind = Kind::Inherit;
    std::filesystem::path path;

    static Stream Inherit() { return {}; }
    static Stream Null() { return {Kind::Null, {}}; }
    static Stream Pipe() { return {Kind::Pipe, {}}; }
    static Stream ToFile(std::filesystem::path file) { return {Kind::File, std::move(file)}; }
    static Stream FromFile(std::filesystem::path file) { return {Kind::File, std::move(file)}; }
    static Stream AppendTo(std::filesystem::path file) { return {Kind::AppendFile, std::move(file)}; }
    static Stream SameAsOutput() { return {Kind::SameAsOutput, {}}; }
};

// The program of that name in the first folder of the test's PATH that holds
// an executable file of the name, as a shell finds it; empty when none does.
std::filesystem::path FindProgram(const std::string& name);

class ChildProcess {
public:
    struct Options {
        // arguments[0] is the program's path.
        std::vector<std::string> arguments;
        // "NAME=value" entries that are added to the test's environment, or
        // replace the entry of that name.
        std::vector<std::string> environment;
        // The child's working folder; empty: the test's.
        std::filesystem::path folder;
        Stream input = Stream::Null();
        Stream output = Stream::Pipe();
        Stream error = Stream::Inherit();
        // The three streams are a new pseudo terminal instead, read like the
        // output pipe (input, output and error are then ignored).
        bool terminal = false;
    };

    explicit ChildProcess(Options options);
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // False when the program could not be started (see Error).
    bool Started() const { return pid > 0; }
    // Why it could not be started.
    const std::string& Error() const { return error; }

    // The next line of the output pipe, waiting at most timeoutSeconds; none
    // at the end of the output or on time-out. A last line without a newline
    // is returned at the end.
    std::optional<std::string> ReadLine(double timeoutSeconds);
    // Reads lines until one contains the text; that line, or none.
    std::optional<std::string> WaitForLine(const std::string& text, double timeoutSeconds);
    // Everything read from the output pipe so far, as it came.
    const std::string& Output() const { return output; }

    // Sends the signal to a child still running.
    void Signal(int signal);
    // Whether the child has ended, without waiting.
    bool HasEnded();
    // Waits for the end; the exit code, or 128 + the signal that ended it.
    // None when it has not ended within timeoutSeconds: the child is then
    // killed. The output pipe is drained meanwhile, so a chatty child never
    // blocks on it.
    std::optional<int> Wait(double timeoutSeconds);
    // SIGTERM, then SIGKILL when it has not ended within graceSeconds; what
    // Wait gives.
    std::optional<int> Stop(double graceSeconds);
    // SIGKILL and reap; what Wait gives.
    std::optional<int> Kill();
    // The signal that ended the child, 0 when it exited (or still runs).
    int EndSignal() const;

private:
    void Start(const Options& options);
    void Reap(int waitStatus);
    std::optional<int> Result() const;

    pid_t pid = -1;
    int outputFd = -1;
    std::string error;
    std::string buffer;
    std::string output;
    bool reaped = false;
    int status = 0;
};

}  // namespace TestSupport
