/*
 * Unpacks gzip data in memory and stands in for a physical address range with one process-wide
 * buffer. vmMap turns an address into a pointer into that buffer, and physWindowRead copies out by
 * offset what was written there.
 */
#include "platform/update_support.h"

#include <zlib.h>

#include <cstring>
#include <mutex>
#include <vector>

int gunzip(uint8_t* dst, size_t room, const uint8_t* src, size_t* size) {
    // zlib counts in 32-bit uInt, so larger sizes are refused rather than cut by the casts below.
    if (!dst || !src || !size || *size == 0 || *size > 0xFFFFFFFFu || room > 0xFFFFFFFFu) return -1;
    z_stream z{};
    // Adding 16 to the window bits makes zlib expect a gzip header and trailer.
    if (inflateInit2(&z, 16 + MAX_WBITS) != Z_OK) return -1;
    z.next_in = const_cast<Bytef*>(src);
    z.avail_in = static_cast<uInt>(*size);
    z.next_out = dst;
    z.avail_out = static_cast<uInt>(room);
    const int rc = inflate(&z, Z_FINISH);  // the whole stream must fit the room
    const size_t done = room - z.avail_out;
    inflateEnd(&z);
    if (rc != Z_STREAM_END) return -1;
    *size = done;
    return 0;
}

namespace {
std::mutex g_windowLock;
std::vector<uint8_t>& Window() {
    // Made zero-filled on first use and never resized, so pointers from vmMap stay valid.
    static std::vector<uint8_t> w(PHYS_WINDOW_SIZE);
    return w;
}
}  // namespace

void* vmMap(uintptr_t phys, size_t length) {
    if (phys < PHYS_WINDOW_BASE || length == 0) return nullptr;
    const size_t off = phys - PHYS_WINDOW_BASE;
    // Comparing with the space left avoids overflow in off + length: at off 0x7FF000, at most
    // 0x1000 bytes fit.
    if (off >= PHYS_WINDOW_SIZE || length > PHYS_WINDOW_SIZE - off) return nullptr;
    std::lock_guard lk(g_windowLock);
    return Window().data() + off;
}

int vmPageUnmap(void* address, size_t length) {
    std::lock_guard lk(g_windowLock);
    const uint8_t* p = static_cast<const uint8_t*>(address);
    const uint8_t* base = Window().data();
    if (!p || p < base || p >= base + PHYS_WINDOW_SIZE || length > PHYS_WINDOW_SIZE - (p - base)) return -1;
    // Nothing is released; the call only checks that the range lies in the window.
    return 0;
}

size_t physWindowRead(size_t offset, void* out, size_t room) {
    if (!out || offset >= PHYS_WINDOW_SIZE) return 0;
    const size_t n = room < PHYS_WINDOW_SIZE - offset ? room : PHYS_WINDOW_SIZE - offset;
    std::lock_guard lk(g_windowLock);
    std::memcpy(out, Window().data() + offset, n);
    return n;
}
