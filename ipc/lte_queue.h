// The LTE-modem (EC20) message queue "/mqEC20": 16-byte configuration requests
// to the modem's program, and the status word it reports.
#pragma once

#include <cstdint>

// Request types.
enum Ec20RequestType : int32_t { EC20_COMCONFIG = 0, EC20_TCPCONFIG = 1, EC20_GPRS = 2, EC20_LTE = 3 };

constexpr int EC20_REQUEST_SIZE = 16;

// One request.  Wire format (16 bytes, little-endian): 0 type (4); 4 value (4):
// COMCONFIG the serial port id, GPRS and LTE 0 off / 1 on; 8 TCPCONFIG server
// address, one byte per dotted number (4); 12 TCPCONFIG server port (2); 14 zero (2).
struct Ec20Request {
    int32_t type;
    int32_t value;
    uint8_t address[4];
    uint16_t port;
};
// Encodes the request into its 16 wire bytes.
void Ec20_PackRequest(const Ec20Request& request, uint8_t out[EC20_REQUEST_SIZE]);

// Status word bits.
constexpr uint32_t EC20_STAT_RESET = 0x01;
constexpr uint32_t EC20_STAT_COM = 0x02;
constexpr uint32_t EC20_STAT_GPRS = 0x04;
constexpr uint32_t EC20_STAT_LTE = 0x08;
constexpr uint32_t EC20_STAT_TCP = 0x10;  // bits 16-31: signal-to-noise ratio, dB (signed)

// The receiver's LTE-modem settings and the status the modem reports, held by the
// receiver state; its owner registers where to find them (null: none).
struct LteSettings {
    int32_t ec20PortId;         // serial port id of the LTE modem
    uint8_t ec20ServerAddr[4];  // its TCP server, one byte per dotted number
    uint16_t ec20ServerPort;
    uint32_t ec20Status;  // status word reported by the modem side
};
void KXIPC_EC20_RegisterSettings(LteSettings* (*settings)());

// Room KXIPC_EC20_STAT_GET needs for its text.
constexpr int EC20_STAT_TEXT_SIZE = 160;

// "/mqEC20": at most min(10, the system's limit) messages of 16 bytes,
// non-blocking, mode 0600 (setting "ipc_mode" widens it).  Descriptor, -1.
int KXIPC_EC20_Init_MSGQ(int create);
int KXIPC_EC20_DeInit_MSGQ();                               // unlinks and closes; 0
int KXIPC_EC20_MSGQ_SEND(const void* request, int length);  // 0 sent, -1
int KXIPC_EC20_MSGQ_RECEIVE(void* buffer, int size);        // bytes received, -1
// Sends COMCONFIG with the stored port id, then TCPCONFIG with the stored
// server (word 4 still the port id).  0, -1 (no settings, no queue, send failure).
int KXIPC_EC20_Init_CFG();
int KXIPC_EC20_STAT_SET(uint32_t status);  // 0, -1 without settings
// The status word (0 without settings); with a text (EC20_STAT_TEXT_SIZE
// bytes) also its six lines.
uint32_t KXIPC_EC20_STAT_GET(char* text);
