// The build installed into a temporary prefix, and packed as a .deb and
// unpacked into an empty root as a fresh machine would hold it; each time the
// installed launcher-demo runs the demo with the installed executables, from
// an empty data folder, until the game starts.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/ChildProcess.h"
#include "support/Files.h"
#include "support/TempFolder.h"

namespace {

namespace fs = std::filesystem;
using TestSupport::ChildProcess;
using TestSupport::ReadText;

// What a child process left behind once RunToEnd was done with it. The exit code starts at -1,
// which is also the value for a run that yielded no exit code, so a comparison with 0 fails in
// either case.
struct Finished {
    int exitCode = -1;
    std::string output;
};

// Passes the limit in seconds to Wait and turns an empty result into -1, so callers have a single
// value to check. Error text is appended to errorFile, which lets several runs share one file. It
// is not part of the returned output, so a caller that wants it in a failure message has to read
// the file itself.
Finished RunToEnd(const std::vector<std::string>& arguments, const fs::path& errorFile, double seconds = 300) {
    ChildProcess child({.arguments = arguments, .error = TestSupport::Stream::AppendTo(errorFile)});
    Finished run;
    run.exitCode = child.Wait(seconds).value_or(-1);
    run.output = child.Output();
    return run;
}

// The demo, run with what is installed under this prefix.
void ExpectTheDemoRuns(const fs::path& prefix, const fs::path& work) {
    // EXPECT rather than ASSERT, so one missing program is reported by name and the remaining
    // checks still run.
    for (const char* program : {"launcher", "launcher-pack", "launcher-devserver", "launcher-demo"})
        EXPECT_TRUE(fs::exists(prefix / "bin" / program)) << program;
    EXPECT_TRUE(fs::exists(prefix / "share" / "doc" / "launcher" / "README.md"));
    EXPECT_TRUE(fs::exists(prefix / "share" / "doc" / "launcher" / "docs" / "launcher-pack.md"));
    // With LAUNCHER_MAN_PAGES at zero the pages are not looked for, and the rest of the checks
    // still apply.
    if (LAUNCHER_MAN_PAGES) {
        for (const char* program : {"launcher", "launcher-pack", "launcher-devserver"}) {
            // The conversion to std::string is needed because two C strings cannot be joined with
            // +.
            std::string page = ReadText(prefix / "share" / "man" / "man1" / (std::string(program) + ".1"));
            EXPECT_NE(page.find(".TH"), std::string::npos) << program << ".1";
            // The docs page's text is in it beside the options.
            EXPECT_NE(page.find(".SH"), std::string::npos) << program << ".1";
        }
        std::string pack = ReadText(prefix / "share" / "man" / "man1" / "launcher-pack.1");
        EXPECT_NE(pack.find("THE RELEASE DESCRIPTION"), std::string::npos);
        // The dialogs' texts as they read, and the installed command in the
        // synopsis, not the build folder's.
        std::string launcher = ReadText(prefix / "share" / "man" / "man1" / "launcher.1");
        EXPECT_NE(launcher.find("检查到有资源文件需要更新，资源大小约为1MB"), std::string::npos);
        EXPECT_EQ(launcher.find("??"), std::string::npos);
        size_t synopsis = launcher.find(".SH SYNOPSIS");
        // Has to be an ASSERT: substr below throws when its start is npos. It returns from this
        // helper only, and the demo is then not run.
        ASSERT_NE(synopsis, std::string::npos);
        // The search for the next heading starts 4 characters on, past this heading's own ".SH ",
        // or it would find itself. If no section follows, find gives npos, the length stays huge
        // and substr stops at the end of the page.
        std::string head = launcher.substr(synopsis, launcher.find(".SH", synopsis + 4) - synopsis);
        // Man page source writes a literal hyphen as \-, so --package stands in the page as
        // \-\-package.
        EXPECT_NE(head.find("launcher \\-\\-package PACKAGE"), std::string::npos) << head;
        for (const std::string& page : {launcher, pack}) EXPECT_EQ(page.find("build/bin/"), std::string::npos);
    }
    // The demo's own --help and --version.
    Finished help = RunToEnd({(prefix / "bin" / "launcher-demo").string(), "--help"}, work / "demo-help.err", 30);
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_NE(help.output.find("Usage: launcher-demo"), std::string::npos) << help.output;
    Finished version = RunToEnd({(prefix / "bin" / "launcher-demo").string(), "--version"}, work / "demo-help.err", 30);
    EXPECT_EQ(version.exitCode, 0) << ReadText(work / "demo-help.err");
    // rfind with position 0 can match only at the very start, which makes this a prefix test.
    EXPECT_EQ(version.output.rfind("launcher-demo ", 0), 0u) << version.output;

    fs::path runFolder = work / "demo-run";
    Finished demo = RunToEnd({(prefix / "bin" / "launcher-demo").string(), "--fresh", "--run-dir", runFolder.string()},
                             work / "demo.err");
    std::string log = ReadText(runFolder / "launcher.log");
    EXPECT_EQ(demo.exitCode, 0) << demo.output << ReadText(work / "demo.err");
    // Prints only the last 3000 bytes of the log: a log of 5000 bytes is shown from offset 2000.
    // The condition keeps the unsigned subtraction from wrapping round when the log is shorter.
    EXPECT_NE(log.find("[GameStart]"), std::string::npos) << log.substr(log.size() > 3000 ? log.size() - 3000 : 0);
    // Version 2's code module came with the update.
    EXPECT_TRUE(fs::exists(runFolder / "data" / "HotUpdateDlls" / "HotUpdate.dll"));
}

TEST(Install, TheInstalledLauncherRunsTheDemo) {
    TestSupport::TempFolder work("install");
    fs::path prefix = work.Path() / "prefix";
    // The --prefix option overrides the configured one, so the files land in the temporary folder
    // and not on the system.
    Finished install = RunToEnd({LAUNCHER_CMAKE, "--install", LAUNCHER_BUILD_DIR, "--prefix", prefix.string()},
                                work.Path() / "install.err");
    ASSERT_EQ(install.exitCode, 0) << install.output << ReadText(work.Path() / "install.err");
    ExpectTheDemoRuns(prefix, work.Path());
}

TEST(Install, TheDebianPackageDependsOnTheLibrariesLinkedAndRunsTheDemoFromAnEmptyRoot) {
    fs::path dpkgDeb = TestSupport::FindProgram("dpkg-deb");
    // Only dpkg-deb is run by name below; dpkg-shlibdeps is looked up because making the package
    // needs it.
    if (dpkgDeb.empty() || TestSupport::FindProgram("dpkg-shlibdeps").empty())
        GTEST_SKIP() << "dpkg-deb and dpkg-shlibdeps (dpkg-dev) are needed to make the package";
    TestSupport::TempFolder work("package");
    fs::path packages = work.Path() / "packages";
    // The -B option puts the package in the temporary folder, where the search below looks for it.
    // Packing gets 600 seconds, twice the default limit.
    Finished pack = RunToEnd(
        {LAUNCHER_CPACK, "--config", std::string(LAUNCHER_BUILD_DIR) + "/CPackConfig.cmake", "-B", packages.string()},
        work.Path() / "cpack.err", 600);
    ASSERT_EQ(pack.exitCode, 0) << pack.output << ReadText(work.Path() / "cpack.err");
    fs::path deb;
    // Finds the package by its extension, so the test does not depend on how the file is named.
    // The path stays empty when there is none, which the next assertion catches.
    for (const auto& entry : fs::directory_iterator(packages))
        if (entry.path().extension() == ".deb") deb = entry.path();
    ASSERT_FALSE(deb.empty()) << pack.output;

    // Prints the Depends field alone. The names are then looked for as substrings, so a package
    // called libssl3t64 also satisfies libssl3.
    Finished info = RunToEnd({dpkgDeb.string(), "--field", deb.string(), "Depends"}, work.Path() / "dpkg.err");
    ASSERT_EQ(info.exitCode, 0);
    // The libraries the executables link, as Debian packages.
    for (const char* library : {"libc6", "libstdc++6", "libcurl4", "libzip4", "libssl3", "libsqlite3-0", "libpng16-16",
                                "libfreetype6", "libfontconfig1", "libsdl2-2.0-0", "bash"})
        EXPECT_NE(info.output.find(library), std::string::npos) << library << " in " << info.output;

    fs::path root = work.Path() / "root";
    // Extracting with -x only lays out the files: no dependency is installed and no maintainer
    // script runs, so the demo uses the libraries of the machine running the test.
    Finished unpack = RunToEnd({dpkgDeb.string(), "-x", deb.string(), root.string()}, work.Path() / "dpkg.err");
    ASSERT_EQ(unpack.exitCode, 0) << ReadText(work.Path() / "dpkg.err");
    // The package's files sit below usr, which makes root/usr the counterpart of the prefix in the
    // other test.
    ExpectTheDemoRuns(root / "usr", work.Path());
}

}  // namespace
