/*
 * Reads inertial samples from several chip families and leaves the raw words in an ImuSample; the
 * scale factors here serve the trace lines. The ST part is set up by type detection, then init,
 * then reads, because detection finds the second chip that the reset also addresses, and init
 * picks direct or FIFO reads. The packet chip works by framed commands: a frame is built, sent,
 * answered into one shared reply buffer and checked there, and stream packets pass through the
 * same buffer and check. The Epson burst is checked on its own, and the external IMU hands text
 * lines to a registered parser.
 */
#include "source/imu_chips.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/clock.h"
#include "platform/gpio.h"
#include "runtime/trace.h"
#include "source/baseband_protocol.h"
#include "source/board_state.h"
#include "source/bus_access.h"
#include "source/imu.h"

namespace {

constexpr const char* kSt = "ST IMU:";
// One FIFO burst is 16 words of 7 bytes, 112 in all: a tag byte, then three little-endian 16-bit
// axis values.
constexpr int kStWords = 16;
constexpr int kStWordLen = 7;
// Both limits are raw gyro counts at 0.00875 dps each: 3428 is 29.995 dps between neighbouring
// samples, 5714 is 49.9975 dps between the largest and smallest of one read.
constexpr int kDiffThres = 3428;
constexpr int kMaxThres = 5714;

// ST driver state: the opening task sets it up, then only the IMU read task uses it.
int m_bDualIMU = 0;
int m_bFIFO = 0;
int m_nODR = 0;
int m_nWTM = 0;
int m_nGyroThresDiff = 0;
int m_nGyroThresMax = 0;
uint32_t m_nCount = 0;
uint64_t m_nLastTick = 0;
int16_t m_nTemp = 0;
// Says whether the last FIFO read held a gyro word, so that m_pDataLast may be compared with the
// first sample of the next read.
int m_bValid = 0;
int16_t m_pDataLast[2] = {0, 0};

uint8_t stRead(uint8_t reg, int chip) {
    uint8_t v = 0;
    IMU_Read(reg, &v, 1, chip);
    return v;
}

// One-byte write with read-back; a mismatch is traced and the set-up goes on.
void stWrite(uint8_t reg, uint8_t value, int chip) {
    IMU_Write(reg, &value, 1, chip);
    const uint8_t back = stRead(reg, chip);
    if (back != value) trace(0, "ST write %d %X != %X\n", 0, back, value);
}

// The cast to 16 bits restores the sign: bytes FE FF give 0xFFFE, which is -2.
int16_t le16(const uint8_t* p) {
    return static_cast<int16_t>(p[0] | (p[1] << 8));
}

uint16_t be16(const uint8_t* p) {
    return static_cast<uint16_t>((p[0] << 8) | p[1]);
}

// The bytes are shifted as unsigned because a top byte of 0x80 or more would not fit a signed int
// when shifted by 24.
int32_t be32(const uint8_t* p) {
    return static_cast<int32_t>((static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
                                (static_cast<uint32_t>(p[2]) << 8) | p[3]);
}

// ---- packet chip ----
uint8_t g_reply[TDK_REPLY_MAX];
int g_replyLen = 0;  // bytes last read into the reply buffer
char g_checkText[64] = "";

// Pads the frame with zeros up to the transfer length; no more than TDK_XFER_LEN bytes are copied
// because the callers' frame arrays are that long. A short write counts as failure.
int tdkSend(const uint8_t* frame, int xferLength) {
    if (xferLength < 1 || xferLength > 64) return -1;
    uint8_t x[64] = {};
    std::memcpy(x, frame, static_cast<size_t>(std::min(xferLength, TDK_XFER_LEN)));
    return IMU_Write(0, x, static_cast<uint32_t>(xferLength), 0) == xferLength ? 0 : -1;
}

int tdkCommand(uint8_t command, uint8_t reg, int count, const uint8_t* data) {
    uint8_t frame[TDK_XFER_LEN] = {};
    if (ProcTDK_BuildFrame(command, reg, count, data, frame) < 0) return -1;
    return tdkSend(frame, TDK_XFER_LEN);
}

// Read register: the reply's byte 12 (0 when nothing came), whatever the check said.
int tdkReadReg(uint8_t reg, int* ok) {
    // A returned 0 may be a real register value, so callers need ok to tell it from a failed
    // exchange.
    int r = tdkCommand(TDK_CMD_READ, reg, 1, nullptr);
    if (r == 0) r = ProcTDK_RecvCMDPacket(TDK_CMD_READ, 17);
    *ok = r == 0;
    return g_reply[12];
}

// The acknowledgement is asked for as 10 bytes, the length at which ProcTDK_CheckRecvPacket also
// tests the status in byte 4.
int tdkWriteReg(uint8_t reg, const uint8_t* data, int count) {
    if (tdkCommand(TDK_CMD_WRITE, reg, count, data) != 0) return -1;
    return ProcTDK_RecvCMDPacket(TDK_CMD_WRITE, 10);
}

// Stored with release and loaded with acquire, so a reader that sees the pointer also sees the
// table filled in before it was registered.
std::atomic<const ImuSentenceOps*> g_sentence{nullptr};

}  // namespace

// ---- ST ----

int ProcST_TAGParityCheck(uint8_t tag) {
    // The tag must have an even number of set bits: 0x09 (two bits, kind 1) passes, 0x08 (one bit)
    // fails.
    return (__builtin_popcount(tag) & 1) ? -1 : 0;
}

double ProcST_AcclCvt(int32_t word) {
    return word * 0.000122;
}
double ProcST_GyroCvt(int32_t word) {
    return word * 0.00875;
}
// 256 counts per degree around 25: a word of 512 gives 27.0, and 0 gives 25.0.
double ProcST_TempCvt(int32_t word) {
    return word / 256.0 + 25.0;
}

uint8_t ProcST_GetRegVal(uint8_t reg, int chip) {
    return stRead(reg, chip);
}

void ProcST_SetRegVal(uint8_t reg, uint8_t value, int chip) {
    stWrite(reg, value, chip);
}

// Only the first chip's id is returned; the second chip merely sets m_bDualIMU. This must run
// before ProcST_Init, whose reset and dual-chip step depend on that flag.
int ProcST_GetType() {
    const uint8_t id0 = stRead(0x0F, 0);
    const uint8_t id1 = stRead(0x0F, 1);
    if (id1 == 107) {
        m_bDualIMU = 1;
        trace(0, "%s Dual IMU Detected\n", kSt);
    }
    trace(0, "ProcST_GetType 0x%X\n", id0);
    return id0;
}

// The wait follows both writes, so one 10 ms pause covers both chips.
void ProcST_SoftReset() {
    stWrite(0x12, 5, 0);
    if (m_bDualIMU) stWrite(0x12, 5, 1);
    Imu_Wait(10);
}

// Returns 0 even when a register reads back differently, since stWrite only traces that. m_nODR
// and m_nWTM are just recorded for ProcST_State.
int ProcST_Init(int fifo) {
    m_nODR = 1;
    m_nWTM = 1;
    ProcST_SoftReset();
    if (m_bDualIMU) {
        // The bit is set on chip 0, as the trace line's register read says.
        const uint8_t v = static_cast<uint8_t>(stRead(0x13, 0) | 4);
        stWrite(0x13, v, 0);
        trace(1, "%s Disable IMU 2 I2C 0x%X\n", kSt, v);
    }
    // Only the FIFO set-up turns on the two gyro threshold tests, which ProcST_FilterMeas applies
    // when their flags are 1.
    if (fifo) {
        stWrite(0x10, 0x78, 0);
        stWrite(0x11, 0x70, 0);
        m_nGyroThresDiff = 1;
        m_nGyroThresMax = 1;
        stWrite(0x09, 0x77, 0);
        stWrite(0x07, 0x10, 0);
        stWrite(0x0A, 6, 0);
        stWrite(0x0D, 8, 0);
    } else {
        stWrite(0x10, 0x78, 0);
        stWrite(0x11, 0x70, 0);
        stWrite(0x0B, 0x80, 0);
        stWrite(0x0D, 1, 0);
        stWrite(0x0D, 2, 0);
    }
    // From here on this flag decides whether ProcST_GetMeas reads the FIFO or the output
    // registers.
    m_bFIFO = fifo;
    // every register is read whatever the trace level: the dump must not change the bus traffic
    for (int r = 0; r < 128; ++r) {
        const auto value = stRead(static_cast<uint8_t>(r), 0);
        trace(1, "ST IMU: Reg 0x%02X Val 0x%02X\n", r, value);
    }
    return 0;
}

// Returns -1 for bad arguments, for a jump between neighbours or for too wide a spread; otherwise
// it gives the mean without outliers. Samples must be in arrival order, as the jump test compares
// each with the next, and those past 256 are ignored.
int ProcST_FilterMeas(const int16_t* s, int n, int16_t previous, int previousValid, double* mean, int axis) {
    if (axis < 0 || axis > 5 || !s || n < 1 || !mean) return -1;
    int sorted[256];
    n = std::min(n, 256);
    double sum = 0;
    for (int i = 0; i < n; ++i) {
        sorted[i] = s[i];
        sum += s[i];
    }
    // Sorted from largest to smallest, so the spread is the first minus the last. The copy leaves
    // s in arrival order for the jump test.
    std::sort(sorted, sorted + n, [](int a, int b) { return a > b; });
    const double avg = sum / n;
    double var = 0;
    for (int i = 0; i < n; ++i) var += (s[i] - avg) * (s[i] - avg);
    const double sigma = std::sqrt(var / n);
    const char* sensor = axis < 3 ? "GYRO" : "ACCL";
    const char letter = static_cast<char>('X' + axis % 3);
    bool fail = false;
    if (m_nGyroThresDiff == 1) {
        // The first sample is compared with the last one of the previous read, so a jump that
        // falls between two reads is caught too. The differences are computed as int and cannot
        // overflow; 3428 passes and 3429 fails.
        bool jump = previousValid && std::abs(previous - s[0]) > kDiffThres;
        for (int i = 0; i + 1 < n && !jump; ++i) jump = std::abs(s[i] - s[i + 1]) > kDiffThres;
        if (jump) {
            trace(1, "%s  %s_%c meas over diff thres %.3f\n", kSt, sensor, letter, 29.995);
            fail = true;
        }
    }
    if (m_nGyroThresMax == 1 && static_cast<int>(sorted[0] - sorted[n - 1]) > kMaxThres) {
        trace(1, "%s  %s_%c meas diff over max thres %.3f\n", kSt, sensor, letter, 49.9975);
        fail = true;
    }
    if (fail) {
        char line[257];
        int len = std::snprintf(line, sizeof line, "%s %s_%c meas diff err valid %d %.3f", kSt, sensor,
                                letter, previousValid, previous * 0.00875);
        // snprintf returns the length it wanted to write, so after a truncation len reaches 256 or
        // more and the loop ends before the remaining size could go wrong.
        for (int i = 0; i < n && len >= 0 && len < 256; ++i)
            len += std::snprintf(line + len, sizeof line - static_cast<size_t>(len), " %.3f", s[i] * 0.00875);
        trace(1, "%s\n", line);
        return -1;
    }
    // The middle value: the fourth-largest sample, or the last one when fewer came.
    const int mid = sorted[n < 4 ? n - 1 : 3];
    double kept = 0;
    int keptN = 0;
    // Drops samples at least three sigma from mid. Seven zeros and one 80 give sigma 26.46 and a
    // limit of 79.4, so the 80 goes and the mean is 0; six zeros and one 70 give a limit of 73.5,
    // so the 70 stays and the mean is 10. Without the sigma > 0 test, equal samples would all be
    // dropped, since 0 >= 0 holds.
    for (int i = 0; i < n; ++i) {
        if (sigma > 0 && std::fabs(static_cast<double>(s[i] - mid)) >= 3 * sigma) {
            trace(1, "%s %s_%c meas high variation %d mid %d %.3f\n", kSt, sensor, letter, s[i], mid, sigma);
        } else {
            kept += s[i];
            ++keptN;
        }
    }
    *mean = keptN ? kept / keptN : avg;
    return 0;
}

int ProcST_GetMeas(ImuSample* sample, int filter) {
    if (!sample) return -1;
    // Direct mode reads temperature, gyro and acceleration in one block from 0x20. It leaves the
    // counter alone, ignores filter and returns 0 whatever the bus read reported.
    if (!m_bFIFO) {
        uint8_t b[14] = {};
        IMU_Read(0x20, b, 14, 0);
        sample->temperature = le16(b);
        for (int k = 0; k < 3; ++k) {
            sample->gyro[k] = le16(b + 2 + 2 * k);
            sample->accel[k] = le16(b + 8 + 2 * k);
        }
        return 0;
    }
    // Cleared first: a word the bus did not fill has tag 0, which passes the parity test but is of
    // kind 0 and is skipped, so an empty burst ends as a failure.
    uint8_t b[kStWords * kStWordLen] = {};
    IMU_Read(0x78, b, sizeof b, 0);
    // Each axis has room for all 16 words because nothing forces an even split between gyro and
    // acceleration. The zero fill also matters to the trace below, which prints eight entries
    // however many arrived.
    int16_t gs[3][kStWords] = {};  // gyro samples per axis, in arrival order
    int64_t gsum[3] = {0, 0, 0}, asum[3] = {0, 0, 0};
    int g = 0, a = 0;
    for (int w = 0; w < kStWords; ++w) {
        const uint8_t* p = b + w * kStWordLen;
        if (ProcST_TAGParityCheck(p[0]) != 0) {
            trace(2, "%s Parity check err 0x%X\n", kSt, p[0]);
            continue;
        }
        // The kind sits in the tag's upper five bits: 0x09 gives 1, gyro, and 0x11 gives 2,
        // acceleration. Other kinds are ignored without an error.
        const int kind = p[0] >> 3;
        if (kind != 1 && kind != 2) continue;
        for (int k = 0; k < 3; ++k) {
            const int16_t v = le16(p + 1 + 2 * k);
            if (kind == 1) {
                gs[k][g] = v;
                gsum[k] += v;
            } else {
                asum[k] += v;
            }
        }
        (kind == 1 ? g : a) += 1;
    }
    // Counts accepted words, not reads: eight gyro and eight acceleration words advance it by 16.
    // It moves on even when the read ends in failure.
    m_nCount += static_cast<uint32_t>(g + a);
    sample->counter = m_nCount;
    bool fail = false;
    if (g > 0) {
        // Integer division cuts toward zero, so a sum of -15 over 8 samples gives -1. With no gyro
        // words the sample keeps its previous values.
        for (int k = 0; k < 3; ++k) sample->gyro[k] = static_cast<int32_t>(gsum[k] / g);
    } else {
        trace(1, "%s No Valid Gyro Value!\n", kSt);
        fail = true;
    }
    if (a > 0) {
        for (int k = 0; k < 3; ++k) sample->accel[k] = static_cast<int32_t>(asum[k] / a);
    } else {
        trace(1, "%s No Valid Accl Value!\n", kSt);
        fail = true;
    }
    // Only gyro X and Y are examined, and only when the averaged rate exceeds 30 dps: 3428 counts
    // (29.995) are skipped, 3429 (30.004) are not.
    for (int axis = 0; axis < 2; ++axis) {
        if (std::fabs(sample->gyro[axis] * 0.00875) <= 30.0) continue;
        // Only the filter's verdict is used; its mean is dropped and the sample keeps the plain
        // average. Without filter a rapid change is traced but does not fail the read.
        if (filter) {
            double mean = 0;
            if (ProcST_FilterMeas(gs[axis], g, m_pDataLast[axis], m_bValid, &mean, axis) != 0) fail = true;
        }
        uint16_t x[8];
        for (int i = 0; i < 8; ++i) x[i] = static_cast<uint16_t>(gs[axis][i]);
        trace(1,
              axis == 0 ? "%s GYRO_X rapid change %04X %04X %04X %04X %04X %04X %04X %04X\n"
                        : "%s GYRO_Y rapid change %04X %04X %04X %04X %04X %04X %04X %04X\n",
              kSt, x[0], x[1], x[2], x[3], x[4], x[5], x[6], x[7]);
    }
    const uint64_t now = static_cast<uint64_t>(tickgetus());
    // The burst carries no temperature that is used here, so it is read separately once more than
    // 100 ms have passed. The first call only starts the timer, so until the first refresh the raw
    // value stays 0, which converts to 25 degrees.
    if (m_nLastTick == 0) {
        m_nLastTick = now;
    } else if (now - m_nLastTick >= 100001) {
        uint8_t t[2] = {0, 0};
        IMU_Read(0x20, t, 2, 0);
        m_nTemp = le16(t);
        trace(3, "ST IMU Temp Refresh %llu %llu\n", static_cast<unsigned long long>(m_nLastTick),
              static_cast<unsigned long long>(now));
        m_nLastTick = now;
    }
    sample->temperature = m_nTemp;
    // Updated after the filter loop, which must still see the previous read's last samples. A read
    // without gyro words clears the flag, so the old values are not compared next time.
    m_bValid = g > 0;
    if (g > 0) {
        m_pDataLast[0] = gs[0][g - 1];
        m_pDataLast[1] = gs[1][g - 1];
    }
    trace(3,
          "ST IMU Temp %.3f, Cnt %d  %d ACCL_x %.9fg ACCL_y %.9fg ACCL_z %.9fg, Gyro_x %.9fdps Gyro_y "
          "%.9fdps Gyro_z "
          "%.9fdps \n",
          ProcST_TempCvt(sample->temperature), g, a, ProcST_AcclCvt(sample->accel[0]),
          ProcST_AcclCvt(sample->accel[1]), ProcST_AcclCvt(sample->accel[2]), ProcST_GyroCvt(sample->gyro[0]),
          ProcST_GyroCvt(sample->gyro[1]), ProcST_GyroCvt(sample->gyro[2]));
    // Even on -1 the sample has been partly or fully written and the driver state has moved on, so
    // callers must go by the return value.
    return fail ? -1 : 0;
}

ImuStState ProcST_State() {
    return ImuStState{m_bDualIMU,
                      m_bFIFO,
                      m_nODR,
                      m_nWTM,
                      m_nGyroThresDiff,
                      m_nGyroThresMax,
                      m_nCount,
                      m_nLastTick,
                      m_nTemp,
                      m_bValid,
                      {m_pDataLast[0], m_pDataLast[1]}};
}

// Also empties the packet chip's reply buffer; the registered sentence table stays.
void ProcST_ResetForTest() {
    m_bDualIMU = m_bFIFO = m_nODR = m_nWTM = m_nGyroThresDiff = m_nGyroThresMax = 0;
    m_nCount = 0;
    m_nLastTick = 0;
    m_nTemp = 0;
    m_bValid = 0;
    m_pDataLast[0] = m_pDataLast[1] = 0;
    g_replyLen = 0;
    std::memset(g_reply, 0, sizeof g_reply);
}

// ---- packet chip ----

int ProcTDK_BuildFrame(uint8_t command, uint8_t reg, int count, const uint8_t* data, uint8_t* out) {
    if (!out) return -1;
    std::memset(out, 0, TDK_XFER_LEN);
    out[0] = out[1] = 0x24;
    // These commands carry no register or data. Their 8-byte frame obeys the same checksum rule as
    // the longer one: the sum covers byte 3 alone, so bytes 4 and 5 are 0 and the command itself.
    if (command == 0x20 || command == 0x26 || command == TDK_CMD_STREAM_ON || command == TDK_CMD_STREAM_OFF) {
        out[2] = 8;
        out[3] = command;
        out[4] = 0;
        out[5] = command;
        out[6] = 0x0D;
        out[7] = 0x0A;
        return 8;
    }
    int sent = 0;  // data bytes that travel in the frame
    if (command == TDK_CMD_READ) {
        if (count != 1) return -1;
    } else if (command == TDK_CMD_WRITE) {
        // Twelve bytes of framing surround the data, so this limit keeps the whole frame within
        // TDK_XFER_LEN.
        if (count < 1 || count > TDK_XFER_LEN - 12 || !data) return -1;
        sent = count;
    } else {
        return -1;
    }
    // A read frame is 12 bytes and tells the count without carrying data. Writing one byte gives L
    // = 13: data in byte 8, the sum of bytes 3 to 8 in bytes 9 and 10, high byte first, then 0D
    // 0A.
    const int L = 12 + sent;
    out[2] = static_cast<uint8_t>(L);
    out[3] = command;
    out[4] = 0;
    out[5] = static_cast<uint8_t>(count);
    out[6] = reg;
    out[7] = 0;
    for (int i = 0; i < sent; ++i) out[8 + i] = data[i];
    uint16_t sum = 0;
    for (int i = 3; i <= L - 5; ++i) sum = static_cast<uint16_t>(sum + out[i]);
    out[L - 4] = static_cast<uint8_t>(sum >> 8);
    out[L - 3] = static_cast<uint8_t>(sum);
    out[L - 2] = 0x0D;
    out[L - 1] = 0x0A;
    return L;
}

// The transfer may be longer than the frame, up to 64 bytes and zero padded, but not shorter. The
// unnamed argument is ignored.
int ProcTDK_SendCMDPacket(uint8_t command, int xferLength, uint8_t reg, int count, int, const uint8_t* data) {
    uint8_t frame[TDK_XFER_LEN] = {};
    const int L = ProcTDK_BuildFrame(command, reg, count, data, frame);
    if (L < 0 || xferLength < L) return -1;
    return tdkSend(frame, xferLength);
}

// Empty after a packet that passed, otherwise the reason it failed. A command that times out runs
// no check and leaves the earlier text.
const char* ProcTDK_CheckText() {
    return g_checkText;
}

// Points into the shared buffer, so the next receive overwrites what the caller sees.
const uint8_t* ProcTDK_Reply(int* length) {
    if (length) *length = g_replyLen;
    return g_reply;
}

int ProcTDK_CheckRecvPacket(uint8_t type) {
    const char* err = nullptr;
    char ack[32];
    const int n = g_replyLen;
    // The length comes from the packet itself and may be anything up to 255, so it is compared
    // with the bytes read, and with 7, before it is used to index the frame end and checksum.
    const int L = g_reply[2];
    if (g_reply[3] != type) {
        err = "Check Packet Type Err\n";
    } else if (n == 10 && g_reply[4] != 0) {
        std::snprintf(ack, sizeof ack, "ACK Check Error: %d\n", g_reply[4]);
        err = ack;
    } else if (L != n || L < 7 || g_reply[0] != 0x23 || g_reply[1] != 0x23 || g_reply[L - 2] != 0x0D ||
               g_reply[L - 1] != 0x0A) {
        // The frame end and checksum are taken only at a length that was read.
        err = "Check Header and Footer Err\n";
    } else {
        uint16_t sum = 0;
        for (int i = 3; i <= L - 5; ++i) sum = static_cast<uint16_t>(sum + g_reply[i]);
        if (sum != be16(g_reply + L - 4)) err = "Check Sum Err\n";
    }
    // Copied because err may point at the local ack array, which ends with this call.
    std::snprintf(g_checkText, sizeof g_checkText, "%s", err ? err : "");
    if (!err) return 0;
    trace(2, "%s", err);
    return -1;
}

int ProcTDK_RecvCMDPacket(uint8_t type, int length) {
    // Cleared before anything can fail, so the bytes of an earlier reply cannot pass as this one.
    std::memset(g_reply, 0, sizeof g_reply);
    g_replyLen = 0;
    if (length < 1 || length > TDK_REPLY_MAX) return -1;
    // Polls GPIO 22 up to ten times, 1 ms apart, and reads once when it is high. A reply that
    // fails the check is not read again.
    for (int i = 0; i < 10; ++i) {
        Imu_Wait(1);
        vxbGpioSetDir(22, GPIO_DIR_INPUT);
        if (vxbGpioGetValue(22) == 1) {
            const int got = IMU_Read(0, g_reply, static_cast<uint32_t>(length), 0);
            g_replyLen = got > 0 ? got : 0;
            return ProcTDK_CheckRecvPacket(type);
        }
    }
    return -1;
}

// Unlike a command reply, this reads at once without polling GPIO 22. A short read fails the check
// because the packet's length byte then differs from the bytes received.
int ProcTDK_RecvStreamPacket() {
    std::memset(g_reply, 0, sizeof g_reply);
    const int got = IMU_Read(0, g_reply, TDK_STREAM_LEN, 0);
    g_replyLen = got > 0 ? got : 0;
    return ProcTDK_CheckRecvPacket(TDK_TYPE_STREAM);
}

int ProcTDK_GetType() {
    int ok = 0;
    // The id is returned even when the exchange failed; the trace is then the only sign of it.
    const int id = tdkReadReg(0, &ok);
    if (!ok) trace(0, "TDK IMU GET DEVICE ID failed\n");
    trace(0, "TDK IMU GET DEVICE ID: %d\n", id);
    Imu_Wait(1);
    return id;
}

int ProcTDK_GetOutDataFormat() {
    int ok = 0;
    const int v = tdkReadReg(25, &ok);
    if (ok) {
        trace(1, "TDK IMU GET OUT_DATA_FORM: 0x%x\n", v);
    } else {
        trace(1, "TDK IMU GET OUT_DATA_FORM failed\n");
    }
    Imu_Wait(1);
    return v;
}

int ProcTDK_GetOutDataMode() {
    int ok = 0;
    const int v = tdkReadReg(28, &ok);
    if (ok) {
        trace(1, "TDK IMU GET SELECT_OUT_DATA: 0x%x\n", v);
    } else {
        trace(1, "TDK IMU GET SELECT_OUT_DATA failed\n");
    }
    Imu_Wait(1);
    return v;
}

int ProcTDK_SetSampleDiv(int divider) {
    // The divider goes out high byte first: 256 is sent as 01 00 and 10 as 00 0A.
    const uint8_t d[2] = {static_cast<uint8_t>(divider >> 8), static_cast<uint8_t>(divider)};
    if (tdkWriteReg(26, d, 2) != 0) {
        trace(1, "TDK IMU WRTIE USR REGISTER failed\n");
        return -1;
    }
    trace(1, "TDK IMU WRITE USR REGISTER OK\n");
    Imu_Wait(1);
    return 0;
}

int ProcTDK_SetOutDataFormat(int value) {
    const uint8_t d = static_cast<uint8_t>(value);
    if (tdkWriteReg(25, &d, 1) != 0) {
        trace(1, "TDK IMU WRTIE TDK_REGISTER_OUT_DATA_FORM failed\n");
        return -1;
    }
    trace(1, "TDK IMU WRITE TDK_REGISTER_OUT_DATA_FORM OK\n");
    Imu_Wait(1);
    // Read back for the trace only; a different value or a failed read does not change the result.
    ProcTDK_GetOutDataFormat();
    return 0;
}

int ProcTDK_SetOutDataMode(int value) {
    const uint8_t d = static_cast<uint8_t>(value);
    if (tdkWriteReg(28, &d, 1) != 0) {
        trace(1, "TDK IMU WRTIE SELECT_OUT_DATA failed\n");
        return -1;
    }
    trace(1, "TDK IMU WRITE SELECT_OUT_DATA OK\n");
    Imu_Wait(1);
    ProcTDK_GetOutDataMode();
    return 0;
}

int ProcTDK_SetSyncMode(int value) {
    const uint8_t d = static_cast<uint8_t>(value);
    if (tdkWriteReg(30, &d, 1) != 0) {
        trace(1, "TDK IMU WRTIE TDK_REGISTER_OUT_DATA_FORM failed\n");
        return -1;
    }
    trace(1, "TDK IMU WRITE TDK_REGISTER_OUT_DATA_FORM OK\n");
    Imu_Wait(1);
    return 0;
}

// Sends the command without waiting for a reply or reporting a failed send.
void ProcTDK_StreamingControl(int on) {
    tdkCommand(on ? TDK_CMD_STREAM_ON : TDK_CMD_STREAM_OFF, 0, 0, nullptr);
}

void ProcTDK_Init() {
    PtlBp_SetGPIOType(4, 0, 1, 0);
    PtlBp_SetGPIOType(6, 1, 0, 0);
    vxbGpioAlloc(92);
    vxbGpioSetDir(92, GPIO_DIR_OUTPUT);
    vxbGpioSetValue(92, 0);
    Imu_Wait(100);
    vxbGpioSetValue(92, 1);
    Imu_Wait(300);
}

// The full 32-bit span stands for 16 g, about 8 g either way, in m/s2: 2^29 is an eighth of the
// span and gives 19.6.
double ProcTDK_AcclCvt(int32_t word) {
    return word / 4294967295.0 * 16 * 9.8;
}
double ProcTDK_GyroCvt(int32_t word) {
    return word / 4294967295.0 * 480;
}
double ProcTDK_TempCvt(int32_t word) {
    return word / 126.8;
}

int ProcTDK_GetMeas(ImuSample* sample) {
    if (!sample) return -1;
    // The packet is checked before any field is stored, so a failed read leaves the sample
    // unchanged.
    if (ProcTDK_RecvStreamPacket() != 0) return -1;
    const uint8_t* p = g_reply;
    // A 16-bit number from the packet, so it goes back to 0 after 65535.
    sample->counter = be16(p + 4);
    for (int k = 0; k < 3; ++k) {
        sample->accel[k] = be32(p + 14 + 4 * k);
        sample->gyro[k] = be32(p + 26 + 4 * k);
    }
    sample->temperature = be32(p + 38);
    trace(3,
          "TDK IMU PacketNum %d ACCL_x %.9f ACCL_y %.9f ACCL_z %.9f GYRO_x %.9f GYRO_y %.9f GYRO_z %.9f Temp "
          "%.3f\n",
          static_cast<int>(sample->counter), ProcTDK_AcclCvt(sample->accel[0]),
          ProcTDK_AcclCvt(sample->accel[1]), ProcTDK_AcclCvt(sample->accel[2]),
          ProcTDK_GyroCvt(sample->gyro[0]), ProcTDK_GyroCvt(sample->gyro[1]),
          ProcTDK_GyroCvt(sample->gyro[2]), ProcTDK_TempCvt(sample->temperature));
    return 0;
}

// ---- Epson burst (type 14) ----

int ProcEpsonSGPM02_GetMeas(ImuSample* sample) {
    if (!sample) return -1;
    uint8_t b[SGPM02_BURST_LEN] = {};
    IMU_Read(0, b, SGPM02_BURST_LEN, 0);
    auto W = [&](int k) { return be16(b + k); };
    // The buffer starts as zeros, so a burst that did not arrive fails here. The sample is not
    // touched until both the frame and the checksum have passed.
    if (b[0] != 0xFF || b[1] != 0xFF || b[40] != 0x0D || b[41] != 0x0A) {
        trace(1, "EpsonSGPM02 ReadBurstData: frame err 0x%X 0x%X 0x%X 0x%X\n", b[0], b[1], b[28], b[29]);
        return -1;
    }
    // Adds the 18 big-endian words at offsets 2 to 36 modulo 65536 and compares the result with
    // the word at 38.
    uint16_t sum = 0;
    for (int k = 2; k <= 36; k += 2) sum = static_cast<uint16_t>(sum + W(k));
    if (sum != W(38)) {
        trace(1, "EpsonSGPM02 ReadBurstData: checksum err 0x%X != 0x%X\n", W(38), sum);
        return -1;
    }
    // Each word is big-endian but the low word comes first: bytes 00 01 FF FF make 0xFFFF0001,
    // which is -65535.
    auto pair = [&](int k) { return static_cast<int32_t>(W(k) | (static_cast<uint32_t>(W(k + 2)) << 16)); };
    sample->counter = W(2);
    sample->auxStatus = W(4);
    for (int i = 0; i < 3; ++i) {
        sample->gyro[i] = pair(6 + 4 * i);
        sample->accel[i] = pair(18 + 4 * i);
    }
    sample->temperature = static_cast<int16_t>(W(36));
    trace(3,
          "EpsonGPM02 Temp %.3f, Cnt %d ACCL_x %.9fg ACCL_y %.9fg ACCL_z %.9fg, Gyro_x %.9fdps Gyro_y "
          "%.9fdps Gyro_z "
          "%.9fdps\n",
          sample->temperature * 0.01, static_cast<int>(sample->counter), sample->accel[0] * 1.52587890625e-8,
          sample->accel[1] * 1.52587890625e-8, sample->accel[2] * 1.52587890625e-8, sample->gyro[0] * 0x1p-22,
          sample->gyro[1] * 0x1p-22, sample->gyro[2] * 0x1p-22);
    return 0;
}

// ---- external IMU (type 13) ----

void Imu_RegisterSentenceOps(const ImuSentenceOps* ops) {
    // Only the pointer is kept, so the table must outlive its use. Null removes it, and external
    // reads on board type 9 then return -1.
    g_sentence.store(ops, std::memory_order_release);
}

int ProcMurataSCHA634_GetMeas(ImuSample* sample) {
    if (!sample) return -1;
    RcvBoardState* s = Source_GetRcvState();
    // On other boards, or without receiver state, this returns 0 and leaves the sample as it was.
    if (!s || s->boardType != 9) return 0;
    const ImuSentenceOps* ops = g_sentence.load(std::memory_order_acquire);
    if (!ops || !ops->popLine) return -1;
    // Only the IMU read task reads here: the two line buffers are its own.
    static char lines[2][8192];
    // Empties the queue and keeps the newest line. The buffers alternate so that the last pop,
    // which finds nothing, cannot spoil the line already held: after three lines, the third is in
    // buffer 0 and the final pop is given buffer 1.
    int cur = 0, last = -1, lastLen = 0;
    for (;;) {
        const int n = ops->popLine(3, lines[cur], static_cast<int>(sizeof lines[cur]));
        if (n < 0 && last < 0) return -1;
        if (n <= 0) break;
        last = cur;
        // Limits the length to the buffer in case popLine reports more than fits.
        lastLen = std::min(n, static_cast<int>(sizeof lines[cur]));
        cur ^= 1;
    }
    if (last < 0) {
        trace(1, "ProcMurataSCHA634_GetMeas: Pop Line None\n");
        return -1;
    }
    if (!ops->parse) return -1;
    // The parser signals a good sentence with -1, which becomes 0 here; any other result becomes
    // -1.
    return ops->parse(sample, lines[last], lastLen) == -1 ? 0 : -1;
}

int Spi_Xfer_Test(int) {
    // The platform offers no raw SPI controller ("imx-ecspi"): nothing to acquire.
    return -1;
}
