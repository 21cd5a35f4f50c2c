// Other makers' receiver formats, as far as the module needs them before that
// subsystem is built: the set-up and release of the private records of format 12
// (rt17) and format 14 (cmr), which init_raw and free_raw reach through
// Raw_RegisterFormat (HalSeams_Register registers them).  Stand-ins: the records
// hold only their buffers; no decoder reads them yet.
#pragma once

#include <cstddef>

struct RawState;

// init_rt17: for a record of format 12, hangs a private record with an 8,192-byte
// message buffer and a 261-byte packet buffer on rcvdata; 1 when every allocation
// succeeded, else 0 with what it had released; 0 at once for another format.
int init_rt17(RawState* raw);
// free_rt17: for format 12, clears and releases the buffers and the record and
// clears rcvdata; nothing for another format.
void free_rt17(RawState* raw);
// init_cmr / free_cmr: the same for format 14 (a 4,096-byte message buffer and a
// 4,096-byte buffer of the base's observations).
int init_cmr(RawState* raw);
void free_cmr(RawState* raw);

// Registers both with the raw decoder state.
void Formats_Register();

// ---- stand-in only ----
struct Rt17Record {
    unsigned char* messageBuffer;  // 8,192 bytes
    unsigned char* packetBuffer;   // 261 bytes
    size_t messageLength;
    size_t packetLength;
};
struct CmrRecord {
    unsigned char* buffer;      // 4,096 bytes
    unsigned char* baseBuffer;  // 4,096 bytes
    size_t length;
};
