#pragma once
// A study log named by an environment variable: the file it names, opened once
// for appending and line-buffered (so the lines of several threads and of the
// board's side and the module's stay whole and in order), or null when the
// variable is unset or empty.

#include <cstdio>
#include <cstdlib>

inline FILE* OpenEnvLog(const char* variable) {
    const char* name = std::getenv(variable);
    FILE* f = name && *name ? std::fopen(name, "a") : nullptr;
    if (f) std::setvbuf(f, nullptr, _IOLBF, 0);
    return f;
}
