// Records the log packagers read beside the log's own data: the file chunk of the
// stored-file logs (the header facts, LogHeaderInfo, are in ptl/log_frame.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "ptl/log_frame.h"  // LogHeaderInfo

constexpr int kKxFileChunk = 4096;  // data bytes of one chunk

// One chunk of a stored file (KXFILECFG, KXFILEEPH, KXFILEALM, KXFILESUMINFO).
struct KxFileChunk {
    uint32_t fileType;  // 21 cnf.ini, 22 eph.dat, 23 alm.dat, 32 SummaryInfo.txt
    uint32_t chunkCount;
    uint32_t chunkNumber;  // from 1
    uint32_t length;       // bytes of data used
    uint8_t data[kKxFileChunk];
};
static_assert(sizeof(KxFileChunk) == 16 + kKxFileChunk && std::is_standard_layout_v<KxFileChunk>);
static_assert(offsetof(KxFileChunk, chunkNumber) == 8 && offsetof(KxFileChunk, data) == 16);
