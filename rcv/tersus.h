// Tersus binary logs (raw format 15): the OEM4 frame, header and CRC (rcv/oem4.h)
// with their own signal table, signal priorities and message set: 7 GPS
// ephemeris, 8 ionosphere/UTC, 43 RANGEB, 140 RANGECMPB, 723 GLONASS ephemeris,
// 1047 (not decoded), 1696 BeiDou ephemeris.  Every format (binary or not) is
// decoded, the time status is not kept and no antenna is selected.
#pragma once

#include <cstdint>
#include <cstdio>

#include "rcv/raw_format.h"

int input_tersus(RawState* raw, uint8_t data);
int input_tersusf(RawState* raw, FILE* fp);
int decode_tersus(RawState* raw);

// The Tersus counterparts of decode_trackstat and checkpri (rcv/oem4.h).
int tersus_decode_trackstat(uint32_t stat, int* sys, int* code, int* track, int* plock, int* clock,
                            int* parity, int* halfc);
int tersus_checkpri(const char* opt, int sys, int code, int slot);
