/*
 * Supplies ticks from one of two sources: the monotonic clock less its reading at program start,
 * or a manual count that moves only when it is advanced. A flag picks the source at each reading,
 * and an advance passes the new time to the registered hook. The shared state is three atomics, so
 * no lock is taken.
 */
#include "platform/clock.h"

#include <sys/time.h>

#include <atomic>
#include <cerrno>
#include <ctime>

namespace {

std::atomic<bool> g_manual{false};
std::atomic<int64_t> g_manualUs{0};
std::atomic<void (*)(int64_t)> g_hook{nullptr};

int64_t wallUs() {
    struct timeval tv;
    gettimeofday(&tv, nullptr);
    return static_cast<int64_t>(tv.tv_sec) * 1000000 + tv.tv_usec;
}

int64_t steadyUs() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

// The board's power-on: the steady clock and the time of day when the program
// started.  Taken once, before main, whichever unit asks first.
struct Origin {
    int64_t steadyUs;
    int64_t wallUs;
};
const Origin& origin() {
    static const Origin o{steadyUs(), wallUs()};
    return o;
}
[[maybe_unused]] const Origin& g_powerOn = origin();

}  // namespace

int64_t tickgetus() {
    return g_manual.load(std::memory_order_acquire) ? g_manualUs.load(std::memory_order_acquire)
                                                    : steadyUs() - origin().steadyUs;
}

int64_t clockWallUsAt(int64_t tickUs) {
    return clockIsManual() ? tickUs : origin().wallUs + tickUs;
}

uint32_t tickget() {
    // The cast wraps to 0 after 2^32 ms, about 49.7 days.
    return static_cast<uint32_t>(tickgetus() / 1000);
}

void sleepms(int ms) {
    if (ms < 1) return;
    struct timespec ts = {ms / 1000, (ms % 1000) * 1000000L};
    // nanosleep leaves the unslept rest in ts, so a sleep cut short by a signal resumes for that
    // rest.
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
}

void clockSetManual(int64_t startUs) {
    // Stored before the flag, so a reader that sees manual mode also sees this start.
    g_manualUs.store(startUs, std::memory_order_release);
    g_manual.store(true, std::memory_order_release);
}

void clockSetReal() {
    g_manual.store(false, std::memory_order_release);
}

bool clockIsManual() {
    return g_manual.load(std::memory_order_acquire);
}

void clockAdvanceUs(int64_t us) {
    if (!clockIsManual() || us < 0) return;
    int64_t now = g_manualUs.fetch_add(us, std::memory_order_acq_rel) + us;
    if (auto hook = g_hook.load(std::memory_order_acquire)) hook(now);
}

void clockRegisterAdvanceHook(void (*hook)(int64_t nowUs)) {
    g_hook.store(hook, std::memory_order_release);
}
