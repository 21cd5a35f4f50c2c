// NovAtel OEM4/OEM6 binary logs (raw format 2) and the helpers the Tersus decoder
// shares.  Frame: sync 0xAA 0x44 0x12, 28-byte header (message id at 4, message
// type at 6: bit 0 antenna, bits 4-5 format; body length at 8; time status at 13;
// GPS week at 14; milliseconds at 16), the body, then the CRC-32 of header and
// body.  raw->len is 28 + body length; the whole frame with its CRC fits the
// 32,768-byte buffer.
//
// Observation logs (RANGEB 43, RANGECMPB 140, TRACKSTATB 83) are decoded in
// oem4.cpp; the navigation and auxiliary logs in oem4_nav.cpp, through one table
// of (id, trace name, minimum length, length-error text, handler).
// Options: "-EPHALL", "-GL1P", "-GL2X", "-RL2C", "-EL1B", "-GALINAV", "-GALFNAV".
#pragma once

#include <cstdint>
#include <cstdio>

#include "rcv/raw_format.h"

constexpr int kOem4HeadLen = 28;
constexpr int kOem4MaxLen = 32764;  // frame length without the CRC

int input_oem4(RawState* raw, uint8_t data);
int input_oem4f(RawState* raw, FILE* fp);
int decode_oem4(RawState* raw);
int decode_trackstatb(RawState* raw);

// Splits a channel tracking status word; returns the slot (0-2) or -1 for an
// unknown system or signal (traced).  Out: system bit, code, tracking state,
// phase lock, code lock, parity known, half cycle added.
int decode_trackstat(uint32_t stat, int* sys, int* code, int* track, int* plock, int* clock, int* parity,
                     int* halfc);
// The slot a signal goes to under the option text's priority flags, or -1.
int checkpri(const char* opt, int sys, int code, int slot);
// Index of sat's entry in the set for time, appending a cleared one; -1 when the
// set is full.
int obsindex(ObsSet* obs, GnssTime time, int sat);

// ---- shared with the Tersus decoder (oem4_nav.cpp) ----

// The frame's length the OEM4 frame reader takes from a header.
int Oem4FrameLen(const uint8_t* buff);
// The OEM4 frame layout (also Tersus'), with the format's length-error trace.
constexpr RawFrameLayout Oem4Layout(const char* lengthError) {
    return {
        .sync = {0xAA, 0x44, 0x12},
        .syncLen = 3,
        .headLen = 10,
        .frameLen = Oem4FrameLen,
        .minLen = kOem4HeadLen,
        .maxLen = kOem4MaxLen,
        .trailer = 4,
        .lengthError = lengthError,
        .fileBound = 4096,
    };
}
// Message time from the header (week 0: false).
bool Oem4HeaderTime(const uint8_t* buff, GnssTime* time);

// Body handlers of the navigation logs: rd reads the frame, body at offset 28.
int Oem4IonUtc(RawState* raw, RawFieldReader& rd, int sys);
int Oem4GloEph(RawState* raw, RawFieldReader& rd, const char* prnError);
int Oem4BdsEph(RawState* raw, RawFieldReader& rd, int prnOffset, const char* satError);
// Navigation and auxiliary logs by id (oem4_nav.cpp); 0 for an id it does not hold.
int Oem4DecodeNav(RawState* raw, int id);

// One decoded observation record, as RANGEB and RANGECMPB (and Tersus) hand it on.
struct Oem4ObsRecord {
    int sat, slot, code, plock, clock, parity, halfc;
    uint32_t status;
    double psr, phase, doppler, cn0, lockt;
    int gloChannel;      // frequency channel, or kNoChannel
    int devByte, extra;  // quality bytes, -1: not written
    bool saturated;      // lock time at its 21-bit ceiling: no lock-loss test
};
constexpr int kNoChannel = 99;
// Lock-loss test and the per-slot memory; returns the loss-of-lock byte.
uint8_t Oem4LockLoss(RawState* raw, const Oem4ObsRecord& r);
// Stores a record into the observation set (full set: skipped); full: whether the
// slot's lock time, status, quality bytes and channel are kept (OEM4) or not (Tersus).
void Oem4StoreObs(RawState* raw, const Oem4ObsRecord& r, uint8_t lli, bool full);
// Empties the set when time starts a new epoch.
void Oem4EpochChange(RawState* raw);
// Signal-to-noise in 0.25 dB-Hz from C/N0 in dB-Hz (0 outside 0-255 dB-Hz, 255 from 63.75 dB-Hz).
uint8_t Oem4Snr(double cn0);
// RANGECMPB carrier phase from the pseudorange and the accumulated Doppler (cycles).
double Oem4CmpPhase(const RawState* raw, int sat, int slot, int code, double psr, double adr);

// The orbit, clock and URA fields of a GPSEPHEM-layout body whose PRN is at byte
// `base` (bytes base+40 .. base+223; the toc seconds into *toc), shared by the
// OEM4 and Tersus decoders.
void Oem4GpsEphBody(RawFieldReader& rd, int base, Ephemeris* eph, double* toc);
