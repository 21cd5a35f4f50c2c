// What the operating system gives the firmware installer: gzip decompression
// and the physical window through which a file-system image reaches the
// board-support package.
#pragma once

#include <cstddef>
#include <cstdint>

// Decompresses the gzip stream src (*size bytes) into dst (room bytes).  0 on
// success with *size = the decompressed size; -1 for a damaged stream, a stream
// that does not fit or missing arguments.
int gunzip(uint8_t* dst, size_t room, const uint8_t* src, size_t* size);

// The physical window that carries a file-system image to the board.
constexpr uintptr_t PHYS_WINDOW_BASE = 0x80800000u;
constexpr size_t PHYS_WINDOW_SIZE = 8u * 1024 * 1024;

// Maps length bytes of physical memory from phys (identity in meaning: the
// result is where those bytes are reached); null outside the window.
void* vmMap(uintptr_t phys, size_t length);
// Ends a mapping made by vmMap; 0, -1 for an address it did not give.
int vmPageUnmap(void* address, size_t length);
// The board side's view of the window (the board-support package reads it);
// copies up to room bytes from offset into out and returns how many.
size_t physWindowRead(size_t offset, void* out, size_t room);
