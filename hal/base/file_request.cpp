/*
 * Keeps a fixed table of heap buffers that callers name by 32-bit handles. Allocating copies the
 * data and takes the first free slot, lookup and release check the handle against that slot, and
 * one mutex guards the table. A released slot keeps its generation count, so the next buffer
 * placed there gets a different handle.
 */
#include "hal/base/file_request.h"

#include <cstring>
#include <mutex>
#include <new>

namespace {

struct Slot {
    uint8_t* data = nullptr;
    uint32_t length = 0;
    uint32_t generation = 0;
};

std::mutex g_mutex;
Slot g_slots[FILE_BUF_SLOTS];

// Handle: generation in the upper 24 bits, slot + 1 in the lower 8.
int slotOf(uint32_t handle) {
    int slot = static_cast<int>(handle & 0xFF) - 1;
    if (slot < 0 || slot >= FILE_BUF_SLOTS) return -1;
    const Slot& s = g_slots[slot];
    if (!s.data || (s.generation & 0xFFFFFF) != (handle >> 8)) return -1;
    return slot;
}

}  // namespace

uint32_t FileBuf_Alloc(const void* data, uint32_t length) {
    uint8_t* bytes = new (std::nothrow) uint8_t[length ? length : 1];
    if (!bytes) return 0;
    if (data && length) {
        std::memcpy(bytes, data, length);
    } else {
        std::memset(bytes, 0, length ? length : 1);
    }
    std::lock_guard<std::mutex> lk(g_mutex);
    for (int i = 0; i < FILE_BUF_SLOTS; ++i) {
        Slot& s = g_slots[i];
        if (s.data) continue;
        s.data = bytes;
        s.length = length;
        // The first buffer in slot 0 gets generation 1 and handle 0x101. Adding 1 to the slot
        // keeps the handle nonzero even when the generation wraps to 0.
        s.generation = (s.generation + 1) & 0xFFFFFF;
        return (s.generation << 8) | static_cast<uint32_t>(i + 1);
    }
    delete[] bytes;
    return 0;
}

// The pointer outlives the lock, so the handle must not be released while the caller still uses
// the bytes.
uint8_t* FileBuf_Data(uint32_t handle, uint32_t* length) {
    std::lock_guard<std::mutex> lk(g_mutex);
    int slot = slotOf(handle);
    if (slot < 0) return nullptr;
    if (length) *length = g_slots[slot].length;
    return g_slots[slot].data;
}

void FileBuf_Release(uint32_t handle) {
    uint8_t* bytes = nullptr;
    {
        std::lock_guard<std::mutex> lk(g_mutex);
        int slot = slotOf(handle);
        if (slot < 0) return;
        bytes = g_slots[slot].data;
        g_slots[slot].data = nullptr;
        g_slots[slot].length = 0;
    }
    delete[] bytes;
}

int FileBuf_Count() {
    std::lock_guard<std::mutex> lk(g_mutex);
    int n = 0;
    for (const Slot& s : g_slots) n += s.data != nullptr;
    return n;
}
