#pragma once

// launcher-pack's commands. Each reads its own command line (argv[0] is the
// command's name) and returns the process's exit code: 0 done, 1 failed (or
// problems found), 2 a bad command line.

namespace LauncherPack {

int BuildCommand(int argc, char** argv);
int CheckCommand(int argc, char** argv);
int DiffCommand(int argc, char** argv);
int KeygenCommand(int argc, char** argv);
int KeysCommand(int argc, char** argv);
int PublishCommand(int argc, char** argv);
int SignCommand(int argc, char** argv);

}  // namespace LauncherPack
