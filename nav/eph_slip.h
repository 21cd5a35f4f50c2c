// QZSS transmission-pattern tables (learned from the pages of subframes 4 and 5,
// then checked) and the raw subframe store: for every GPS, QZSS, GLONASS and BeiDou
// satellite the transmission-form subframes, pages or strings last received, with
// the routines that place them, find what is being sent at a time and rebuild the
// bits being sent.  The store serves fast ephemeris reception, which is off here.
//
// One lock guards the pattern state and the store together (a recursive mutex: the
// store routines call one another).  Argument checks trace at level 0 and give -1.
#pragma once

#include <cstdint>

#include "gnss/gnss_types.h"

constexpr int kSavedEphSize = 279242;
constexpr int kStoreBdsGeo = 0;        // BeiDou PRN 1-5, 5,624 bytes each
constexpr int kStoreBds = 28120;       // BeiDou PRN 6-63, 1,938 bytes each
constexpr int kStoreGps = 140524;      // GPS PRN 1-32, 2,014 bytes each
constexpr int kStoreGlo = 204972;      // GLONASS slots 1-27, 2,000 bytes each
constexpr int kStoreQzs = 258972;      // QZSS PRN 193-202, 2,014 bytes each
constexpr int kStoreTptCopy = 279112;  // pattern copy: two lengths, two 64-byte tables
constexpr int kTptCopyEntries = 64;    // entries per table in the copy
constexpr int kTptTableSize = 128;     // entries per working table

void ProcessQzssTPT(int subframe, uint32_t count, int svid);
int QzssHasGetTPT();
int QzssSow2Pnum(int subframe, uint32_t count);
int QzssPnum2Svid(int subframe, int position);
int QzssSow2Svid(int subframe, uint32_t count);
int QzssSow2SaveIndex(int subframe, uint32_t count);
int QzssSvid2Index(int svid);
void QzssLoadTPT(const uint8_t* copy);
// A table longer than the copy's 64 entries is saved with length 0 (read back as not learned).
void SaveQzssTPT(int len4, const uint8_t* table4, int len5, const uint8_t* table5);

void LoadRawEphFromFlash();
void SaveRawEphToFlash();
void ClearRawEphFromFlash(int flag);
int UpdateRawEph();

int GetFrameLocation(int sat, int frame, int page);
int GetNavStatus(int sat, GnssTime time, int* frame, int* page, int* bit, double* seconds);
int SaveEph(int sat, int frame, int page, const uint8_t* data);
void ClearSatRawEphFrm(int sat, GnssTime time);
int GetAlmFromOtherSat(int sat, int frame, int page, int ownSlot, GnssTime time);
// flags: bits of the mask 0x19 rewrite the time fields of the stored page first.
int Get8BitEph(int sat, int flags, GnssTime time, uint8_t* out);
void GPSHammingEncode(uint8_t* word, int d29, int d30, int solve);

// Test and inspection access: copies out of / into the store under its lock.
void RawEphRead(int offset, uint8_t* out, int n);
void RawEphWrite(int offset, const uint8_t* data, int n);
// Pattern state, for inspection: lengths and working tables.
void QzssGetTPT(int* len4, uint8_t* table4, int* len5, uint8_t* table5);
void QzssResetTPT();  // back to the state at load (learning, empty)
