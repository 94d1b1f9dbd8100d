// Runs zqhost as a separate process, as a user would, with its output captured.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "WholeFile.h"

extern char** environ;

namespace zqtest {

struct ZqhostRun {
  int exitCode = -1;  // -1: ended by a signal
  std::string out, err;
};

// Starts zqhost with `arguments`; its standard output and error go to the files given (or nowhere).
inline pid_t startZqhost(const std::vector<std::string>& arguments,
                         const std::string& outFile = "/dev/null",
                         const std::string& errFile = "/dev/null") {
  std::vector<std::string> words = {ZQHOST_PATH};
  words.insert(words.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0644);
  posix_spawn_file_actions_addopen(&actions, 2, errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0644);
  pid_t child = -1;
  if (posix_spawn(&child, argv[0], &actions, nullptr, argv.data(), environ) != 0) child = -1;
  posix_spawn_file_actions_destroy(&actions);
  return child;
}

inline int waitFor(pid_t child) {
  int status = 0;
  while (waitpid(child, &status, 0) < 0)
    if (errno != EINTR) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

using hostsupport::readWholeFile;

// Runs zqhost to its end in `work`, with what it printed; its standard output goes to `outFile`
// when one is given (and is then not read back).
inline ZqhostRun runZqhost(const std::filesystem::path& work,
                           const std::vector<std::string>& arguments,
                           const std::string& outFile = "") {
  const auto out = work / "zqhost.out", err = work / "zqhost.err";
  ZqhostRun run;
  run.exitCode = waitFor(startZqhost(arguments, outFile.empty() ? out.string() : outFile, err));
  if (outFile.empty()) run.out = readWholeFile(out);
  run.err = readWholeFile(err);
  return run;
}

}  // namespace zqtest
