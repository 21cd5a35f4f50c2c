// A case's threads, ended however the case leaves: an ASSERT that returns early
// must not leave a joinable std::thread behind (its destructor would end the
// whole program, and every later case with it).
#pragma once

#include <functional>
#include <thread>
#include <utility>
#include <vector>

// `end` asks the threads to stop (it may be empty for threads that end by
// themselves); the destructor calls it when a thread is still running, then
// joins each.  A case that joins them itself skips both.
struct Threads {
    explicit Threads(std::function<void()> stop = {}) : end(std::move(stop)) {}
    Threads(const Threads&) = delete;
    Threads& operator=(const Threads&) = delete;
    ~Threads() {
        bool running = false;
        for (std::thread& t : all) running = running || t.joinable();
        if (running && end) end();
        for (std::thread& t : all)
            if (t.joinable()) t.join();
    }
    std::function<void()> end;
    std::vector<std::thread> all;
};
