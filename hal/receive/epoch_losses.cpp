#include "hal/receive/epoch_losses.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <mutex>

#include "platform/settings.h"

namespace {

constexpr int kRemembered = 32;         // more than either ring holds
constexpr size_t kMostListed = 100000;  // a receiver left without MainApp lists no further

struct Pushed {
    std::array<GnssTime, kRemembered> times{};
    int next = 0;
    int count = 0;
};

// tFPGA and tOBS list; the stop reads: all under one lock.
std::mutex g_lock;
std::vector<LostEpoch> g_list;
Pushed g_pushed[2];

void listLocked(EpochLoss why, GnssTime t) {
    if (g_list.size() < kMostListed) g_list.push_back({t, why});
}

// The setting, read at the first epoch (a read allocates; an epoch must not).
std::atomic<int> g_kept{-1};

}  // namespace

bool EpochLoss_Kept() {
    int k = g_kept.load(std::memory_order_relaxed);
    if (k < 0) {
        k = platformSetting("module_epoch_log", "").empty() ? 0 : 1;
        g_kept.store(k, std::memory_order_relaxed);
    }
    return k == 1;
}

void EpochLoss_Pushed(EpochLoss where, int unread, int held, GnssTime t, bool accepted) {
    const int r = where == EpochLoss::QueueDropped ? 0 : 1;
    std::lock_guard<std::mutex> lk(g_lock);
    if (!accepted) {
        listLocked(EpochLoss::Refused, t);
        return;
    }
    Pushed& p = g_pushed[r];
    if (held > 0 && unread >= held) {
        // the ring starts again: the `unread` epochs pushed last go
        const int n = std::min({unread, p.count, kRemembered});
        for (int k = n; k >= 1; --k) listLocked(where, p.times[(p.next - k + kRemembered) % kRemembered]);
    }
    p.times[p.next] = t;
    p.next = (p.next + 1) % kRemembered;
    if (p.count < kRemembered) ++p.count;
}

std::vector<LostEpoch> EpochLoss_List() {
    std::lock_guard<std::mutex> lk(g_lock);
    return g_list;
}

void EpochLoss_Clear() {
    g_kept.store(-1, std::memory_order_relaxed);
    std::lock_guard<std::mutex> lk(g_lock);
    g_list.clear();
    g_pushed[0] = Pushed{};
    g_pushed[1] = Pushed{};
}
