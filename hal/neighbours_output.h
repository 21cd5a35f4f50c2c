// Output subsystem services, as far as the module needs them before that subsystem
// is built.  This is the least the trace facility needs: ProcPackDist_Dist keeps
// what it is handed, in order, and tests read it here.  The output subsystem
// replaces it with the real distribution to the ports' send rings.
#pragma once

#include <string>
#include <vector>

struct HalState;

// Hands the data to every open port whose output mode is `outputMode` (the log
// task uses 18, LOG).  Stand-in: records the piece; returns the length taken.
int ProcPackDist_Dist(HalState* state, int outputMode, const void* data, int length, int noDelay);

// ---- stand-in only ----
struct DistPiece {
    int outputMode;
    int noDelay;
    std::string data;
};
// Everything handed over since the last call, oldest first.
std::vector<DistPiece> ProcPackDist_TakeCollected();
// While held, ProcPackDist_Dist waits (a port that does not take its data).
void ProcPackDist_HoldForTest(bool hold);
// Callers waiting while held.
int ProcPackDist_WaitingForTest();
