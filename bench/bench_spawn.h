// Starts a peer program (the MainApp stand-in) for a benchmark, with every
// signal unblocked in the child whatever the benchmark's own mask.
#pragma once

#include <signal.h>
#include <spawn.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

extern char** environ;

// The MainApp stand-in built beside this benchmark program.
inline std::string BenchMainAppPath() {
    const std::filesystem::path p = std::filesystem::read_symlink("/proc/self/exe");
    return (p.parent_path().parent_path() / "apps" / "mainapp_sim").string();
}

// The child's pid, or -1 when it could not be started.
inline pid_t BenchSpawn(const std::vector<std::string>& args) {
    std::vector<std::string> a = args;
    std::vector<char*> argv;
    for (std::string& s : a) argv.push_back(s.data());
    argv.push_back(nullptr);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK);
    pid_t pid = -1;
    if (posix_spawn(&pid, argv[0], nullptr, &attr, argv.data(), environ) != 0) pid = -1;
    posix_spawnattr_destroy(&attr);
    return pid;
}
