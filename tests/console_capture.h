// Captures what the module writes to the console (where the trace goes) while it
// lives: the console descriptor points into an anonymous in-memory file, and
// text() reads everything written there so far.
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <string>

#include "platform/os.h"

class ConsoleCapture {
  public:
    ConsoleCapture() : saved_(consoleFd()), fd_(memfd_create("console", MFD_CLOEXEC)) { consoleFdSet(fd_); }
    ~ConsoleCapture() {
        consoleFdSet(saved_);
        if (fd_ >= 0) close(fd_);
    }
    ConsoleCapture(const ConsoleCapture&) = delete;
    ConsoleCapture& operator=(const ConsoleCapture&) = delete;

    std::string text() const {
        std::string s;
        char buf[4096];
        ssize_t n;
        off_t off = 0;
        while ((n = pread(fd_, buf, sizeof buf, off)) > 0) {
            s.append(buf, static_cast<size_t>(n));
            off += n;
        }
        return s;
    }
    bool has(const std::string& what) const { return text().find(what) != std::string::npos; }
    // How many times what stands in the text (overlapping places counted).
    int count(const std::string& what) const {
        std::string s = text();
        int n = 0;
        for (size_t p = s.find(what); p != std::string::npos; p = s.find(what, p + 1)) ++n;
        return n;
    }

  private:
    int saved_;
    int fd_;
};
