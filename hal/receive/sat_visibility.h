// Satellite visibility from the stored almanacs and the reference solution, and
// the basebands' 256-byte satellite search table made from it.
//
// Search table: byte 0 no information, 0x80 do not expect, 0x80 | e visible at e
// degrees (rounded up).  Areas: BeiDou 0 (64), GPS 64 (32), GLONASS 96 (by
// frequency channel: bytes 96-109 the search bytes of channels -7..6, 110-123 their
// slots), Galileo 128 (36), QZSS 176 (10, PRN 193 on), NavIC 192 (7), SBAS 200 (56).
#pragma once

#include <cstdint>

#include "gnss/records.h"

struct HalState;

// Rebuilds hal->satVis2 and writes the search table: the entries made, 0 when the
// reference solution has no status or the epoch time no week.
int CalcSatVis2(HalState* hal);
// 0 when the table equals the one written last (nothing written), else the result
// of the last Galileo code upload.
int SetBPSatVis(const SatVis2Record* vis, const SatSearchSettings* settings);
// Trace listing of a table, level 1.
void ShowSatValid(const uint8_t* table);
// The table made by SetBPSatVis's rules, without writing it (tests, benchmarks).
void MakeSatSearchTable(const SatVis2Record* vis, const SatSearchSettings* settings, uint8_t table[256]);
// Forgets the table written last (a new baseband start).
void ResetSatSearchTable();
