// The receiver record a test or benchmark runs against, and the global pointing
// at it for the holder's life.  Three ways to hold one:
//   - Bare():    a cleared record with every stream initialised (closed, its lock
//                made); the locks go at the end, closing what a test opened on
//                the streams is the test's own business.
//   - Started(): the record ProcHal_Init makes, undone by ProcHal_DeInit.
//   - None():    no record at all: the global is null, as with no receiver running.
// Whatever the global held before comes back when the holder lets go (Release or
// destruction).  The record is made here and nowhere else in tests and benchmarks.
#pragma once

#include <memory>

#include "hal/bringup.h"
#include "hal/hal_state.h"
#include "platform/os.h"
#include "stream/stream.h"

class HalRecord {
  public:
    enum Kind { kBare, kStarted, kNone };

    HalRecord() = default;  // holds nothing and leaves the global alone
    explicit HalRecord(Kind kind) {
        if (kind == kBare) Bare();
        if (kind == kStarted) Started();
        if (kind == kNone) None();
    }
    ~HalRecord() { Release(); }
    HalRecord(const HalRecord&) = delete;
    HalRecord& operator=(const HalRecord&) = delete;

    HalModuleState* Bare() {
        Release();
        Hold(kBare, Detached().release());
        for (Stream& s : hal_->streams) Str_Init(&s);
        return hal_;
    }
    // Null (and the global null) when ProcHal_Init fails.
    HalModuleState* Started() {
        Release();
        Hold(kStarted, ModuleState(ProcHal_Init()));
        return hal_;
    }
    void None() {
        Release();
        Hold(kNone, nullptr);
    }

    // Undoes what the holder made and puts back the global it found.  A started
    // record is de-initialised as start-up's own, with the global on it; a bare
    // one is freed only after the global has left it.
    void Release() {
        if (!holding_) return;
        HalModuleState* hal = hal_;
        hal_ = nullptr;
        holding_ = false;
        if (kind_ == kStarted && hal) ProcHal_DeInit(hal);
        __atomic_store_n(&g_pHal, saved_, __ATOMIC_RELEASE);
        if (kind_ == kBare) {
            for (Stream& s : hal->streams)
                if (s.lock) semDelete(s.lock);
            delete hal;
        }
    }

    HalModuleState* get() const { return hal_; }
    HalModuleState* operator->() const { return hal_; }
    HalModuleState& operator*() const { return *hal_; }

    // A cleared record that is not the global, for code handed its record.
    static std::unique_ptr<HalModuleState> Detached() {
        return std::unique_ptr<HalModuleState>(new HalModuleState{});
    }

  private:
    void Hold(Kind kind, HalModuleState* hal) {
        saved_ = __atomic_load_n(&g_pHal, __ATOMIC_ACQUIRE);
        kind_ = kind;
        hal_ = hal;
        holding_ = true;
        __atomic_store_n(&g_pHal, static_cast<HalState*>(hal_), __ATOMIC_RELEASE);
    }

    Kind kind_ = kNone;
    bool holding_ = false;
    HalModuleState* hal_ = nullptr;
    HalState* saved_ = nullptr;
};
