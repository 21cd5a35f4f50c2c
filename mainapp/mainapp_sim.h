// Stand-in for MainApp, the board's second program: it attaches to the link
// the module creates, announces itself as the public task "/tMainApp", consumes
// every signal-48 value and answers each rover epoch with a solution record in
// channel 5 and a wake-up of tPack.
#pragma once

#include <cstdint>
#include <string>

#include "mainapp/ins_responder.h"

enum MainAppWake {
    MAINAPP_WAKE_SIGNAL = 0,  // signal 49 with the value to the id stored for 49
    MAINAPP_WAKE_MSGQ = 1,    // the value as decimal text on "/myMSGQ"
};

struct MainAppSimOptions {
    int wake = MAINAPP_WAKE_SIGNAL;
    int pollMs = 10;                    // pace of the attach and announce retries
    const char* script = nullptr;       // script mode: the script file (see MainAppScript)
    InsTruthFn insTruth;                // the INS responder's truth (none: records taken, not answered)
    bool insGnssGated = false;          // the INS is corrected only at epochs with a computed position
    double imuGyroBias[3] = {0, 0, 0};  // the IMU's set errors (body axes, rad/s and m/s^2)
    double imuAccBias[3] = {0, 0, 0};
};

// Script mode: instead of answering rover epochs, the stand-in sends `count`
// solutions from `week`/`sow` on, one every `step` seconds of GPS time, paced in
// real time or as fast as the output task takes them (never into a full channel 5).
// The script is a text file of "key value..." lines ('#' starts a comment):
//   start <week> <sow>     step <s>         count <n>        pace realtime|fast
//   quality <0-7>          failcode <code>  ns <n>           age <s>
//   pos <x> <y> <z>        vel <x> <y> <z>  cov <xx> <yy> <zz> [<xy> <yz> <zx>]
//   pdop <v>               master <n>       slave <n>        load <0-1>
//   header <word>          solage <s>       source <byte>    clock <m>
//   stamps <path>          (a line "<k> <ns>" per solution: CLOCK_MONOTONIC just before its push)
struct MainAppScript {
    int week = 2300;
    double sow = 0;
    double step = 1.0;
    int count = 1;
    bool realtime = true;
    int quality = 5;
    int failcode = 0;
    int ns = 10;
    double age = 0;
    double pos[3] = {0, 0, 0};
    double vel[3] = {0, 0, 0};
    double cov[6] = {0, 0, 0, 0, 0, 0};
    double pdop = 1.5;
    int master = 10;
    int slave = 0;
    double load = 0;
    uint32_t header = 0;
    double solAge = 0;
    int source = 0;
    double clock = 0;
    int observations = 0;  // master observations filled (GPS, GLONASS, Galileo, BeiDou in turn)
    std::string stamps;
    // Heading block, filled when a baseline or a heading line is given: the baseline from the
    // master antenna (at pos) to the slave (ECEF, m), base and second reference positions pos;
    // status and satellites from the heading line (without one: 1 and the solution's count).
    bool hasBaseline = false;
    double baseline[3] = {0, 0, 0};
    int headingQuality = -1;  // -1: no heading line
    int headingNs = 0;
    // Satellite table entries: satellite number, azimuth and elevation (degrees), C/N0 (dB-Hz).
    int satCount = 0;
    double sats[198][4] = {};
};
// 0, or the line number of the first line it cannot read (-1: no file).
int MainAppSim_LoadScript(const char* path, MainAppScript* script);
// The k-th solution record of the script (42,464 bytes into record).
struct SolutionRecord;
void MainAppSim_ScriptSolution(const MainAppScript& script, int k, SolutionRecord* record);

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

// The positioning step: single-point positioning of one rover epoch (17,504 bytes) into one solution
// record (42,464 bytes), with the navigation block last read from channel 6 (none yet: every epoch
// fails with "not enough observation data") and the options of the configuration copy (systems,
// 0 the default set; elevation mask in degrees).  Records of failed epochs carry the epoch's time,
// status 0 and the failure code.
struct MainAppSolver;
MainAppSolver* MainAppSim_NewSolver(int systems, double elevationMaskDeg);  // null: no memory
void MainAppSim_FreeSolver(MainAppSolver* solver);
// A NavBlock image (65,880 bytes): 1 taken, 0 wrong size or no memory.
int MainAppSim_SetNavigation(MainAppSolver* solver, const uint8_t* block, int size);
void MainAppSim_SetOptions(MainAppSolver* solver, int systems, double elevationMaskDeg);
// The position interval (seconds, 1 / PVTFREQ; below 0.001 or above 1: whole seconds).
void MainAppSim_SetPositionInterval(MainAppSolver* solver, double interval);
// 0, or -1 when a size or pointer is wrong.
int MainAppSim_Solve(MainAppSolver* solver, const uint8_t* epoch, int epochSize, uint8_t* solution,
                     int solutionSize);
