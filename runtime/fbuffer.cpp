#include "runtime/fbuffer.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "runtime/trace.h"

namespace {

constexpr int kFrameHead = 7;        // bytes that show a binary frame's start and length
constexpr int kExFrameMin = 12;      // bytes a sentence detector needs before it looks
constexpr int kLineMin = 3;          // bytes the line detector needs before it looks
constexpr int kLineFirstLook = 512;  // bytes the line detector looks at before the whole window

bool Usable(const FBuffer* b) {
    return b && b->ring;
}

void ClearFound(FBuffer* b) {
    b->found = 0;
    b->foundLength = 0;
}

int Peek(FBuffer* b, uint8_t* dst, int n) {
    return rngBufGetNoDel(b->ring, dst, n);
}

void Drop(FBuffer* b, int n) {
    int held = rngNBytes(b->ring);
    rngMoveRead(b->ring, n < held ? n : held);
}

bool IsFrameStart(const uint8_t* p, int overhead, int* length) {
    if (p[0] != 0x01 || ((p[1] + p[2]) & 0xFF) != 0xFF) return false;
    int n = p[5] * 256 + p[6] + overhead;
    // A frame is at least its own head and never longer than a detector looks.
    if (n < kFrameHead || n > kFBufferPeek) return false;
    *length = n;
    return true;
}

// Drops bytes until the first held byte passes the test; false when the ring empties.
template <class Pred>
bool DropUntil(FBuffer* b, Pred isStart) {
    uint8_t chunk[1024];
    for (;;) {
        int n = Peek(b, chunk, sizeof(chunk));
        if (n <= 0) return false;
        for (int i = 0; i < n; ++i) {
            if (isStart(chunk[i])) {
                Drop(b, i);
                return true;
            }
        }
        Drop(b, n);
    }
}

}  // namespace

int FBufferCreate(FBuffer* buffer, int capacity) {
    return FBufferCreateEx(buffer, capacity, kFBufferDefaultOverhead);
}

int FBufferCreateEx(FBuffer* buffer, int capacity, int overhead) {
    if (!buffer) return -1;
    buffer->ring = rngCreate(capacity);
    ClearFound(buffer);
    buffer->overhead = overhead;
    return buffer->ring ? 0 : -4;
}

void FBufferInit(FBuffer* buffer, Rng* ring) {
    if (!buffer) return;
    buffer->ring = ring;
    ClearFound(buffer);
    buffer->overhead = 0;
}

int FBufferPush(FBuffer* buffer, const void* bytes, int count) {
    if (!Usable(buffer) || !bytes) return 0;
    return rngBufPut(buffer->ring, bytes, count);
}

int FBufferFreeBytes(FBuffer* buffer) {
    return Usable(buffer) ? rngFreeBytes(buffer->ring) : 0;
}

int FBufferPopBytes(FBuffer* buffer, void* dest, int count) {
    if (!buffer || !dest) {
        OruLogTrace(0, __FILE__, __LINE__, "%s", "(pBuffer != NULL ) && (pData != NULL )");
        return 0;
    }
    if (!buffer->ring) return 0;
    return rngBufGet(buffer->ring, dest, count);
}

int FBufferPop(FBuffer* buffer, void* dest, int size) {
    if (!Usable(buffer) || !dest || !buffer->found) return 0;
    int length = buffer->foundLength;
    ClearFound(buffer);
    if (length > size) {
        // Too long for the caller: the whole unit goes, so that its tail is never
        // taken for a unit of its own.
        Drop(buffer, length);
        return 0;
    }
    return rngBufGet(buffer->ring, dest, length) == length ? length : 0;
}

void FBufferFlush(FBuffer* buffer) {
    if (!buffer) return;
    if (buffer->ring) rngFlush(buffer->ring);
    ClearFound(buffer);
}

void FBufferDelete(FBuffer* buffer) {
    if (!buffer) return;
    if (buffer->ring) rngDelete(buffer->ring);
    buffer->ring = nullptr;
    ClearFound(buffer);
}

void FBufferDeleteAll(void* memory) {
    std::free(memory);
}

int IsLegalCmdChar(int c) {
    return (c >= 32 && c <= 126) || c == 9 || c == 10 || c == 11 || c == 13 ? 1 : 0;
}

int FBufferHasData(FBuffer* buffer) {
    if (!buffer) {
        OruLogTrace(0, __FILE__, __LINE__, "%s", "(pBuffer != NULL)");
        return 0;
    }
    if (!buffer->ring) return 0;
    int held = rngNBytes(buffer->ring);
    if (held < 1) return 0;
    buffer->found = 1;
    buffer->foundLength = held;
    return 1;
}

int FBufferHasFrame(FBuffer* buffer) {
    if (!Usable(buffer)) return 0;
    if (buffer->found) return 1;
    uint8_t peek[kFBufferPeek];
    for (;;) {
        int n = Peek(buffer, peek, kFBufferPeek);
        if (n < kFrameHead) return 0;
        int length = 0;
        for (int i = 0; i + kFrameHead <= n; ++i) {
            if (!IsFrameStart(peek + i, buffer->overhead, &length)) continue;
            Drop(buffer, i);
            if (rngNBytes(buffer->ring) >= length) {
                buffer->found = 1;
                buffer->foundLength = length;
                return 1;
            }
            buffer->foundLength = 0;
            return 0;  // wait for the rest
        }
        // No start in the peek: keep only the bytes that may still begin one.
        Drop(buffer, n - kFrameHead + 1);
    }
}

int FBufferHasLine(FBuffer* buffer) {
    if (!Usable(buffer)) return 0;
    // Commands are short: the first bytes are looked at first, and the whole
    // window only when they hold no line end (a pass over many lines would
    // otherwise copy the window once per line).
    uint8_t peek[kFBufferPeek];
    int n = Peek(buffer, peek, kLineFirstLook);
    if (n < kLineMin) return 0;
    int p = 1;
    while (p < n && peek[p] != '\n') ++p;
    if (p == n && n == kLineFirstLook) {
        n = Peek(buffer, peek, kFBufferPeek);
        while (p < n && peek[p] != '\n') ++p;
    }
    if (p == n) {
        // No line end in a full peek (or in a ring that can take no more): no line
        // can complete, so the bytes go.
        if (n == kFBufferPeek || rngIsFull(buffer->ring)) Drop(buffer, n);
        return 0;
    }
    int length = p + 1;
    for (int q = p - 2; q >= 0; --q) {
        if (peek[q] >= 128 || !IsLegalCmdChar(peek[q])) {
            Drop(buffer, q + 1);
            length = p - q;
            break;
        }
    }
    buffer->found = 1;
    buffer->foundLength = length;
    return 1;
}

int FBufferHasExFrame(FBuffer* buffer) {
    if (!Usable(buffer)) return 0;
    if (buffer->found) return 1;
    if (!DropUntil(buffer, [](uint8_t c) { return c == '#' || c == '$'; })) return 0;
    uint8_t peek[kFBufferPeek];
    int n = Peek(buffer, peek, kFBufferPeek);
    if (n < kExFrameMin) return 0;
    for (int j = 1; j < n; ++j) {
        int length = 0;
        if (peek[j] == '*') {
            if (j + 10 < n && peek[j + 9] == '\r' && peek[j + 10] == '\n')
                length = j + 11;
            else if (j + 4 < n && peek[j + 3] == '\r' && peek[j + 4] == '\n')
                length = j + 5;
        } else if (peek[j] == '#' || peek[j] == '$') {
            Drop(buffer, j);
            return 0;
        }
        if (length > 0) {
            buffer->found = 1;
            buffer->foundLength = length;
            return 1;
        }
    }
    // A sentence that has not ended within a full peek (or a full ring) never will.
    if (n == kFBufferPeek || rngIsFull(buffer->ring)) Drop(buffer, n);
    return 0;
}

int FBufferHasNovatelFrame(FBuffer* buffer) {
    if (!buffer) {
        OruLogTrace(0, __FILE__, __LINE__, "%s", "(pBuffer != NULL)");
        return 0;
    }
    if (!buffer->ring) return 0;
    if (buffer->found) return 1;
    auto isStart = [](uint8_t c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '$' || c == 0xAA;
    };
    if (!DropUntil(buffer, isStart)) return 0;
    uint8_t peek[kFBufferNovatelPeek];
    int n = Peek(buffer, peek, kFBufferNovatelPeek);
    int end = 0;
    while (end < n && peek[end] != 0) ++end;
    for (const uint8_t second : {uint8_t{'\r'}, uint8_t{'\n'}}) {
        for (int i = 0; i + 1 < end; ++i) {
            if (peek[i] == second && peek[i + 1] == '\n') {
                buffer->found = 1;
                buffer->foundLength = i + 2;
                return 1;
            }
        }
    }
    buffer->foundLength = 0;
    if (n == kFBufferNovatelPeek) {
        Drop(buffer, n);
        return -1;
    }
    return 0;
}
