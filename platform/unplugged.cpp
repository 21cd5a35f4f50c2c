/*
 * Reports a board interface with nothing behind it, once for the life of the process, to the hook
 * or to stderr. Setting a hook later does not repeat earlier reports.
 */
#include "platform/unplugged.h"

#include <atomic>
#include <cstdio>

namespace {

constexpr int kInterfaces = static_cast<int>(BoardInterface::Count);
// Indexed by BoardInterface, so the names must stay in the order of the enumerators.
constexpr const char* kNames[kInterfaces] = {"board support", "CAN bus",     "SPI",
                                             "GPIO",          "peripherals", "timer"};

std::atomic<bool> g_reported[kInterfaces];
std::atomic<void (*)(const char*)> g_hook{nullptr};

}  // namespace

void platformReportUnplugged(BoardInterface which) {
    const int i = static_cast<int>(which);
    // The range test comes first because i indexes the array; the exchange then lets just one of
    // several racing threads go on to report.
    if (i < 0 || i >= kInterfaces || g_reported[i].exchange(true, std::memory_order_acq_rel)) return;
    char text[96];
    std::snprintf(text, sizeof(text), "board interface %s: nothing plugged in\n", kNames[i]);
    if (auto hook = g_hook.load(std::memory_order_acquire))
        hook(text);
    else
        std::fputs(text, stderr);
}

void platformSetUnpluggedHook(void (*hook)(const char* text)) {
    g_hook.store(hook, std::memory_order_release);
}
