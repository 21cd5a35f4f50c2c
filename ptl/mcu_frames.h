// Frames exchanged with the board's auxiliary microcontroller, in the layout of the
// receiver's binary logs: a 28-byte header (sync AA 44 12, header length, message
// id, type 0, port, body length, sequence 0, idle 0, time status 0, week,
// milliseconds, receiver status 0, two reserved bytes, software version 0), the
// body and a CRC-32 (CalculateBlockCRC32 over header and body, least significant
// byte first).  Multi-byte fields are least significant byte first.
//
// Writers (buffer, size, record) need 256 bytes of buffer and return the frame
// length (body + 32), -97 on failure.  Readers (bytes, count, record) need the
// whole frame (28 + body bytes; fewer give -97), clear the record and fill it
// from the header and body; they check neither sync, body length nor CRC.
// Refusals write one trace line at level 0 and give -97.  Pure functions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

constexpr int MCU_HEADER_LEN = 28;
constexpr int MCU_MAX_FRAME_LEN = 256;
constexpr int MCU_REFUSED = -97;
constexpr int MCU_STATUS_MESSAGE_ID = 4006;

// The head every request record begins with (16 bytes).
struct McuFrameHead {
    uint16_t messageId;
    uint8_t port;
    uint8_t zero0;
    uint16_t week;
    uint8_t zero1[2];
    uint32_t milliseconds;  // of the GPS week
    uint8_t reserved[2];    // header bytes 24 and 25
    uint8_t zero2[2];
};
static_assert(sizeof(McuFrameHead) == 16 && std::is_standard_layout_v<McuFrameHead>);

struct McuCtrlInfo {
    McuFrameHead head;
    uint8_t command;
    uint8_t zero0[3];
    uint32_t value;
};
static_assert(sizeof(McuCtrlInfo) == 24 && std::is_standard_layout_v<McuCtrlInfo>);

struct McuPowerInfo {
    McuFrameHead head;
    uint8_t onOff;
    uint8_t zero0[3];
};
static_assert(sizeof(McuPowerInfo) == 20 && std::is_standard_layout_v<McuPowerInfo>);

struct McuFeedInfo {
    McuFrameHead head;
    uint8_t feed;
    uint8_t zero0[3];
};
static_assert(sizeof(McuFeedInfo) == 20 && std::is_standard_layout_v<McuFeedInfo>);

struct McuBoardParam {
    McuFrameHead head;
    uint8_t boardId[16];
    char sn[32];
    char fpgaVer[4];
    char armVer[4];
    char pbVer[6];
    uint8_t zero0[2];
    uint32_t value;
};
static_assert(sizeof(McuBoardParam) == 84 && std::is_standard_layout_v<McuBoardParam>);

// PRN, C/N0 and slave C/N0 of one signal.
struct McuSignalInfo {
    uint8_t prn;
    uint8_t cnr;
    uint8_t cnrS;
};
constexpr int MCU_SIGNALS = 8;  // B1, B2, B3, L1, L2, L5, G1, G2

// The status record is the BCONFIG log's (ptl/config_logs.h): its first 16 bytes
// are the frame head (message id, port, week, milliseconds), the fields from byte
// 16 on the body, texts sent without their terminating NUL.
struct McuStatusInfo;

// Writes the 28 header bytes with body length 0: 224 (bits), or a negative value.
int SetPtlHeaderB(uint8_t* data, int maxByteLen, const McuFrameHead* hd);

int PtlSTM32_SetCtrl(uint8_t* data, int maxByteLen, const McuCtrlInfo* p);
int PtlSTM32_GetCtrl(const uint8_t* data, int byteLen, McuCtrlInfo* p);
int PtlSTM32_SetPowerOnOff(uint8_t* data, int maxByteLen, const McuPowerInfo* p);
int PtlSTM32_GetPowerOnOff(const uint8_t* data, int byteLen, McuPowerInfo* p);
int PtlSTM32_SetFeed(uint8_t* data, int maxByteLen, const McuFeedInfo* p);
int PtlSTM32_GetFeed(const uint8_t* data, int byteLen, McuFeedInfo* p);
int PtlSTM32_SetBoardParam(uint8_t* data, int maxByteLen, const McuBoardParam* p);
int PtlSTM32_GetBoardParam(const uint8_t* data, int byteLen, McuBoardParam* p);
int PtlSTM32_SetStatInfo(uint8_t* data, int maxByteLen, const McuStatusInfo* p);
int PtlSTM32_GetStatInfo(const uint8_t* data, int byteLen, McuStatusInfo* p);

// The message id of a frame (bytes 4-5), -97 for fewer than 28 bytes.
int PtlSTM32_GetFrameID(const uint8_t* data, int byteLen);
// The status printer's lines (between a line of 44 "-" and one of 44 "*") as one
// text; the bytes written, -1 for a null record or room.
int PtlSTM32_StatInfoText(const McuStatusInfo* p, char* out, int size);
// Prints the status record at trace level 2, one line per field; 0, -97 for null.
int PtlSTM32_LogStatInfo(const McuStatusInfo* p);
