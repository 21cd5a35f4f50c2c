// Stand-in for MainApp, the board's second program: it attaches to the link
// the module creates, announces itself as the public task "/tMainApp", consumes
// every signal-48 value and answers each rover epoch with a solution record in
// channel 5 and a wake-up of tPack.
#pragma once

#include <cstdint>
#include <string>

enum MainAppWake {
    MAINAPP_WAKE_SIGNAL = 0,  // signal 49 with the value to the id stored for 49
    MAINAPP_WAKE_MSGQ = 1,    // the value as decimal text on "/myMSGQ"
};

struct MainAppSimOptions {
    int wake = MAINAPP_WAKE_SIGNAL;
    int pollMs = 10;  // pace of the attach and announce retries
};

// The wake-up mode named by the setting "mainapp_wake" ("signal" or "msgq"),
// the given default for any other text.
int MainAppSim_WakeSetting(int def);

// Runs the stand-in in the calling thread until SIGTERM, SIGINT or SIGHUP
// arrives (then it sends 999) or the module ends (its block is removed, or it
// no longer holds the tag's run lock).  It attaches only to the objects of a
// live module and attaches again when the module makes them afresh.  A stop
// signal ends the program within 2 s even when the run is stuck on an object
// of a dead module.  Signals 48-53, SIGTERM, SIGINT and SIGHUP must be blocked
// in every thread of the program before the call.  0 on an orderly end, 2 when
// another live program holds "/tMainApp".
int MainAppSim_Run(const MainAppSimOptions& options);

// The positioning step: one solution record (42,464 bytes) for one rover epoch
// (17,504 bytes).  Until a positioning engine is plugged in it carries the
// epoch's time (the time of its first observation record) and zeroes after it:
// status 0, no solution.  0, or -1 when a size is wrong.
int MainAppSim_Solve(const uint8_t* epoch, int epochSize, uint8_t* solution, int solutionSize);
