// One fuzz input through the command layer: the first byte chooses the handler
// (bit 0: $-sentence handler, else the dispatcher), the restricted flag (bit 1)
// and the port id (bits 2-6), and bit 7 also reads the line with ATOF and
// ParseIP; the rest is the line.  Every 64th input starts from
// an empty subscription list, so that both a filling and a full list are seen.
// RESET, FRESET, NVMRESTORE and REBOOT only have their lines parsed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "hal/command/command_dispatch.h"
#include "hal/command/command_nmea.h"
#include "ptl/maint_commands.h"
#include "runtime/dlink.h"

namespace commandfuzz {

inline int runOne(const uint8_t* data, size_t size) {
    static const bool listMade = DBLinkInitial() == 0;
    static int runs = 0;
    if (!listMade || size < 1 || size > kNvtFrameMax + 64) return 0;
    if (++runs % 64 == 0) dlink_emptyFF(DBLink_Get());
    const uint8_t mode = data[0];
    const int port = 1 + (mode >> 2) % 22;
    // The line in a buffer of its own size, so that a read past its end is seen.
    std::vector<char> line(data + 1, data + size);
    static std::vector<char> reply(kReplySize);
    const char* p = line.empty() ? nullptr : line.data();
    const int length = static_cast<int>(line.size());
    if (mode & 0x80) {
        std::vector<char> text(line);
        text.push_back(0);
        double v = 0;
        ATOF(text.data(), length, &v);
        uint8_t address[4];
        ParseIP(text.data(), address);
    }
    // The restarts end the process after their notice: only their parsers run.
    if (!(mode & 1) && p) {
        char error[kNvtErrorText];
        const int row = NVTGetFrameID(p, length, error);
        if (row == 3 || row == 4 || row == 63 || row == 80) {
            uint8_t byte = 0;
            if (row == 3) NVTGetReSet(p, length, &byte, error);
            if (row == 4) NVTGetFReset(p, length, &byte, error);
            return 0;
        }
    }
    if (mode & 1) {
        decode_nmeaCmd(p, length, port, port, reply.data(), kReplySize);
    } else {
        decode_novatelCmd(p ? p : "", length, port, port, reply.data(), kReplySize, (mode >> 1) & 1);
    }
    return 0;
}

}  // namespace commandfuzz
