// A trace sink for tests of the trace facility: it keeps every piece the log task
// hands over (in order) instead of sending it to the LOG ports, and can hold the
// log task in its send, as a port that takes nothing would.  Install() puts it in
// place of the module's sink; the module's sink never blocks.
#pragma once

#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "hal/hal_state.h"
#include "runtime/trace.h"

struct DistPiece {
    int outputMode;
    int noDelay;
    std::string data;
};

class TraceTap {
  public:
    static void Install() { Trace_RegisterSink(&kSink); }
    // Everything handed over since the last call, oldest first.
    static std::vector<DistPiece> Take() {
        State& c = state();
        std::lock_guard lk(c.m);
        std::vector<DistPiece> out;
        out.swap(c.pieces);
        return out;
    }
    // While held, the log task waits in its send.
    static void Hold(bool hold) {
        State& c = state();
        std::lock_guard lk(c.m);
        c.held = hold;
        c.cv.notify_all();
    }
    static int Waiting() {
        State& c = state();
        std::lock_guard lk(c.m);
        return c.waiting;
    }

  private:
    struct State {
        std::mutex m;
        std::condition_variable cv;
        bool held = false;
        int waiting = 0;
        std::vector<DistPiece> pieces;
    };
    static State& state() {
        static State* c = new State;  // lives for the whole process
        return *c;
    }
    static void Output(HalState*, const char* data, int length) {
        if (!data || length <= 0) return;
        State& c = state();
        std::unique_lock lk(c.m);
        ++c.waiting;
        c.cv.wait(lk, [&] { return !c.held; });
        --c.waiting;
        c.pieces.push_back({LOG_OUTPUT_MODE, 0, std::string(data, length)});
    }
    static bool Running(HalState* s) { return s && __atomic_load_n(&s->runFlag, __ATOMIC_ACQUIRE) != 0; }
    static constexpr TraceSink kSink{.output = Output, .running = Running, .globalState = GetGlobalHal};
};
