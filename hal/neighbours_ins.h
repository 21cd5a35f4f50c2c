// Inertial-navigation services, as far as start-up needs them before that
// subsystem is built.  Each is the least the caller needs; the INS subsystem
// replaces this file.  The configuration (ins/igt_config.h) and the context
// records (ins/ins_context.h) are the real ones.
#pragma once

#include <cstdint>

#include "ins/igt_config.h"
#include "ins/ins_context.h"

constexpr int INS_WORKING_SIZE = 3696;  // IMU-type word to the end of the wheel settings

// Stand-ins: store nothing beyond what is named.
void PostProc_InitKf(double interval);
// Makes the navigation context (zeroed, with its lock) holding a copy of the
// configuration; null without memory.
nav_context* nav_proc_init_ins(const ins_config* insConfig);
// Releases a context made by nav_proc_init_ins.
void nav_proc_free_ins(nav_context* ins);
// Clears the five new-data flags of the transfer record.  Stand-in: clears the record.
void igt_transfer_init(igt_transfer* transfer);

// ---- post-filter and best-solution choice (the least the output side needs) ----
struct SolutionRecord;
struct SolutionBlock;
struct DataQueue;

// The INS output of one epoch (168 bytes, data queue 1013), as far as it is read.
struct InsOutputRecord {
    double sow;      // GPS seconds of week
    double lat;      // rad
    double lon;      // rad
    double hgt;      // ellipsoidal (m)
    double sdLat;    // m
    double sdLon;
    double sdHgt;
    uint8_t rest[112];
};
static_assert(sizeof(InsOutputRecord) == 168);

// Stand-ins: record their calls; the filtered and best copies become the raw ones.
void PostProc_FloatFilter(SolutionRecord* solution, void* postFilter);
void PostProc_GetBest(SolutionRecord* solution, void* postFilter, const InsOutputRecord* insOutput);
// Takes INS outputs off queue 1013 until one is not older than 0.001 s before the
// time; gives it (into out, 1) when it lies within 0.001 s of the time, else 0.
int PostProc_GetInsOut(DataQueue* queues, double sow, InsOutputRecord* out);
// The block of a kind (0 position, 1 heading) and copy (0 raw, 1 filtered, 2 best,
// other raw).
const SolutionBlock* PostProc_GetSol(const SolutionRecord* solution, int kind, int copy);
