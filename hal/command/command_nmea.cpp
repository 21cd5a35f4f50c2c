/*
 * Checks the two checksum digits at the end of a sentence, then sorts it by frame id. Only id 0
 * goes on to be decoded as a CTR record, which may start an update through the global HAL; a
 * sentence with any other id is traced and answered with 0.
 */
#include "hal/command/command_nmea.h"

#include <cstring>

#include "hal/base/global_hal.h"
#include "hal/storage/config_file.h"
#include "hal/storage/file_task.h"
#include "hal/storage/firmware_update.h"
#include "ptl/asc_codec.h"
#include "ptl/rnss_input.h"
#include "runtime/trace.h"

namespace {

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return 0;
}

bool ChecksumOk(const char* line, int length) {
    if (!line || length < 6) return false;
    // The sentence must end in a star, two hex digits and two line-end characters. With length 20
    // the sum covers 15 characters and the digits sit at 16 and 17.
    const int x = Asc_GetCRC(line, length - 5);
    return ((x >> 4) & 0xF) == HexValue(line[length - 4]) && (x & 0xF) == HexValue(line[length - 3]);
}

}  // namespace

int decode_nmeaCmd(const char* line, int length, int port, int target, char* reply, int replySize) {
    if (reply && replySize > 0) reply[0] = 0;
    // The id characters are read from a zero-padded copy of the line's head.
    char head[8] = {};
    // At most 6 of the 8 bytes are filled, so the copy stays terminated even for a short line.
    if (line && length > 0) std::memcpy(head, line, static_cast<size_t>(length < 6 ? length : 6));
    const int id = PtlRN_GetFrameID(line ? head : nullptr);
    if (!ChecksumOk(line, length)) {
        if (gettracelevel() >= 1) trace(1, "sem=%d: CRC err", port);
        OruLogTrace(0, "hal/command/command_nmea", __LINE__, "bl == TRUE");
        return -1;
    }
    trace(2, ">> sGet_Ext_Frame:%s;", PtlRN_GetSentHead(id));
    if (id != 0) return 0;
    CtrRecord ctr{};
    if (PtlRN_GetCTR(line, length, &ctr) != 0) {
        OruLogTrace(0, "hal/command/command_nmea", __LINE__,
                    "PtlRN_GetCTR(pData, byteLens, &aRnss) == ERR_NO_ERROR");
        return -1;
    }
    if (ctr.mode == 10 && ctr.subMode != 2) ProcUpdate_Init(GetGlobalHal(), port, target);
    return 0;
}
