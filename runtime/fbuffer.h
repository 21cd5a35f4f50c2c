// Frame buffers: the bytes received on a port collect in a ring, and detectors cut
// complete units out of them (text lines, checksummed #/$ sentences, text log lines,
// binary frames with a length field).  A detector never blocks and never parses the
// unit's content: it finds the unit's bounds, drops leading garbage and remembers
// the unit's length until it is popped.  No lock: one receiving task (or the
// stream's lock) owns each buffer.
#pragma once

#include "runtime/rng.h"

constexpr int kFBufferPeek = 16384;         // bytes a detector looks at
constexpr int kFBufferNovatelPeek = 2048;   // bytes the text-log detector looks at
constexpr int kFBufferDefaultOverhead = 7;  // frame bytes beyond the value of the length field

struct FBuffer {
    Rng* ring;
    int found;        // 1 while a detected unit waits at the start of the ring
    int foundLength;  // its length in bytes
    int overhead;
};

int FBufferCreate(FBuffer* buffer, int capacity);  // 0, or -4 when the ring cannot be made
int FBufferCreateEx(FBuffer* buffer, int capacity, int overhead);
void FBufferInit(FBuffer* buffer, Rng* ring);
int FBufferPush(FBuffer* buffer, const void* bytes, int count);  // bytes stored
int FBufferFreeBytes(FBuffer* buffer);
int FBufferPopBytes(FBuffer* buffer, void* dest, int count);  // raw bytes, whatever was found
// The found unit: its length when copied out; 0 without a unit.  A unit longer than
// the size is dropped whole and gives 0.
int FBufferPop(FBuffer* buffer, void* dest, int size);
void FBufferFlush(FBuffer* buffer);
void FBufferDelete(FBuffer* buffer);  // releases the ring; the record stays with its owner
void FBufferDeleteAll(void* memory);  // frees a heap block (a buffer record of its own)

int IsLegalCmdChar(int c);  // 32-126, TAB, LF, VT, CR

// Detectors: 1 when a unit is complete (found flag and length set), else 0.
int FBufferHasData(FBuffer* buffer);
int FBufferHasFrame(FBuffer* buffer);
int FBufferHasLine(FBuffer* buffer);
int FBufferHasExFrame(FBuffer* buffer);
int FBufferHasNovatelFrame(FBuffer* buffer);  // -1 when 2,048 bytes held no line end
