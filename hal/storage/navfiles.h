// Navigation files: the ephemerides and almanacs kept across restarts in
// "/ram0/eph.dat" and "/ram0/alm.dat", their backups in "/ram0/bak", and the
// geoid grid "/ram0/geoid.bin".
//
// eph.dat: the 65,880-byte navigation block, then the 16-byte receiver time at
// which the file task wrote it.  alm.dat: 198 almanacs of 112 bytes, then the
// write time.  geoid.bin: a 32-bit little-endian byte count N, the 56-byte grid
// header, then N bytes of float values.
//
// Saves go to the file task as FileWriteRequest records on data queue 1007,
// each carrying a buffer of its own (hal/base/file_request.h).
#pragma once

#include "gnss/records.h"

struct HalState;

constexpr int NAV_ALM_FILE_SIZE = 198 * 112;

void ProcHal_LoadEph(HalState* hal);
void ProcHal_CopyEph(const NavBlock* block, HalState* hal);
void ProcHal_LoadAlm(HalState* hal);
// 1 when a save was handed to the file task, else 0.
int ProcHal_SaveEph(HalState* hal, int force, int storeCopy);
int ProcHal_SaveAlm(HalState* hal, const NavData* nav, int sysMask, int force, int storeCopy);
void ProcHal_BackFile();
void ProcHal_LoadGeoid(HalState* hal);
void ProcHal_FreeGeoid();

// Copies a file between two board paths (the shell's `copy`); 0, -1 on failure.
int ProcHal_CopyFile(const char* from, const char* to);
