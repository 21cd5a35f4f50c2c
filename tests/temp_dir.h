// A private temporary directory (mkdtemp) for a test's files, removed with
// everything in it at the end of the scope.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

class TempDir {
  public:
    TempDir() {
        char tmpl[] = "/tmp/rcvtestXXXXXX";
        if (mkdtemp(tmpl)) path_ = tmpl;
    }
    ~TempDir() {
        std::error_code ec;
        if (!path_.empty()) std::filesystem::remove_all(path_, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    // The directory; empty when it could not be made.
    const std::string& path() const { return path_; }
    // The path of a file (or of a directory) in the directory.
    std::string file(const std::string& name) const { return path_ + "/" + name; }
    // Writes the text to a file in the directory and gives its path.
    std::string write(const std::string& name, const std::string& text) const {
        std::string p = file(name);
        std::ofstream(p, std::ios::binary) << text;
        return p;
    }

  private:
    std::string path_;
};
