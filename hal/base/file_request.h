// File write requests of data queue 1007 and the buffers they carry.
//
// A request names its data by a 32-bit handle to a buffer of the file-buffer
// pool instead of a pointer: the saver copies the data into a fresh buffer,
// the request owns it from the push on, and the file task releases it once the
// file is written.  Two saves in a row therefore never share a buffer, and a
// save while the file task is still writing cannot change the bytes it writes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "source/baseband_records.h"

constexpr int FILE_REQ_PATH = 128;

struct FileWriteRequest {
    uint8_t write;      // 1: write the file
    uint8_t readBack;   // 1: read the file back and compare after writing
    uint8_t binary;     // 1: "w+b", 0: "w+"
    uint8_t storeCopy;  // 1: store the written file in the board's file store; 0: the file task's own copy
    char path[FILE_REQ_PATH];  // zero-terminated
    uint32_t dataHandle;       // FileBuf_ handle owned by the request until written
    uint32_t dataLength;       // bytes
};
static_assert(sizeof(FileWriteRequest) == kFileWriteRequestSize &&
              std::is_standard_layout_v<FileWriteRequest>);
static_assert(offsetof(FileWriteRequest, path) == 4 && offsetof(FileWriteRequest, dataHandle) == 132 &&
              offsetof(FileWriteRequest, dataLength) == 136);

constexpr int FILE_BUF_SLOTS = 32;

// A new buffer holding a copy of the data (or zeroes when data is null): its
// handle (never 0), or 0 when no slot or memory is free.
uint32_t FileBuf_Alloc(const void* data, uint32_t length);
// The bytes of a live buffer and their count; null for a stale or unknown handle.
uint8_t* FileBuf_Data(uint32_t handle, uint32_t* length);
// Releases the buffer; a stale or unknown handle is ignored.
void FileBuf_Release(uint32_t handle);
// Buffers alive.
int FileBuf_Count();
