// The committed seed files of a fuzz corpus, for the tests that replay them
// through a harness.
#pragma once

#include <dirent.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

// A file's bytes (none when it cannot be read).
inline std::vector<uint8_t> readBytes(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

// Calls run(name, bytes) for every file of the folder but the hidden ones: the
// number of files, or -1 when the folder cannot be opened.
template <class Run>
int forEachSeed(const std::string& dir, Run run) {
    DIR* d = opendir(dir.c_str());
    if (!d) return -1;
    int files = 0;
    while (dirent* e = readdir(d)) {
        if (e->d_name[0] == '.') continue;
        const std::string name = e->d_name;
        run(name, readBytes(dir + "/" + name));
        files++;
    }
    closedir(d);
    return files;
}
