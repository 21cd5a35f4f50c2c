// The port, network, CAN and timing-output commands: their records and their
// argument parsers.  The records the configuration loader reads back from the
// configuration file (SerialPortConfig, NetPortConfig, NtripConfig,
// InterfaceModeConfig) keep their field order and value codes; so do the
// settings the receiver state keeps for these ports.
//
// Every parser takes the command line, its length, the record to fill and an
// error text of at least 128 bytes, and gives -1 (record filled), -2 (reason in
// the error text) or -4 (no arguments).
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "ipc/lte_queue.h"

// ---- serial and network ports ----

struct SerialPortConfig {
    uint8_t port;       // port id, 0 THISPORT
    uint32_t baud;      // one of the 14 rates of the parser's table
    uint8_t parity;     // 0 N, 1 E, 2 O (the command's index)
    uint8_t dataBits;   // 7 or 8
    uint8_t stopBits;   // 1 or 2
    uint8_t handshake;  // 0 N, 1 XON, 2 CTS
    uint8_t echo;       // 0 OFF, 1 ON (COM only)
    uint8_t brk;        // 0 OFF, 1 ON
};

constexpr int kEndPointLen = 80;
struct NetPortConfig {
    uint8_t port;      // 0 THISPORT or 5-8
    uint8_t protocol;  // row of m_NetProtocol: 0 DISABLED, 1 TCP, 2 UDP
    char endPoint[kEndPointLen];
    uint8_t bindAll;  // always 1
};

struct NtripConfig {
    uint8_t port;
    uint8_t type;      // 0 DISABLED, 1 CLIENT, 2 SERVER
    uint8_t protocol;  // 0 V1, 1 V2
    char endPoint[kEndPointLen];
    char mountPoint[kEndPointLen];
    char user[30];
    char password[30];
    uint8_t bindAll;  // always 1
};

struct InterfaceModeConfig {
    uint8_t port;
    uint8_t rxMode;
    uint8_t txMode;
    uint8_t responses;  // always 1
};
static_assert(sizeof(InterfaceModeConfig) == 4);
// The setter's packed word: port in the low byte, then receive, transmit, responses.
uint32_t PackInterfaceMode(const InterfaceModeConfig& c);

struct SendRequest {
    uint8_t port;
    char message[100];
};
struct SendHexRequest {
    uint8_t port;
    uint16_t length;  // 1..700
    uint8_t data[700];
};
struct TransConfig {
    int32_t on, port1, port2;
};
struct WindConfig {
    int32_t on, port;
};

// The settings the receiver state keeps per port.
struct SerialPortSetting {
    uint32_t baud;
    uint8_t dataBits;
    uint8_t stopBits;
    uint8_t parity;  // 0 none, 1 odd, 2 even
};
// The ports of a network end point ("[address]:port[:local port]"): the port is
// a decimal 1-65,535 and a local port, when given, 0 (none) to 65,535.  An end
// point without a colon names no port (the NTRIP ports then take their default).
bool EndPointPortsFit(const char* endPoint);

constexpr int kNetEndPointLen = 96;
struct NetPortSetting {
    char endPoint[kNetEndPointLen];
    uint8_t protocol;  // 1 TCP, 2 UDP, else disabled
};

// ---- Ethernet and network services ----

struct IpConfig {
    uint8_t iface;  // 0 ETHA
    uint8_t mode;   // 1 DHCP, 2 STATIC
    uint8_t address[4];
    uint8_t netmask[4];
    uint8_t gateway[4];
};
struct DnsConfig {
    uint8_t count;  // 0 or 1
    uint8_t address[4];
};
struct NfsConfig {
    uint8_t zero;
    uint8_t address[4];
};
struct FtpServerConfig {
    uint8_t address[4];
    uint16_t port;  // default 21
};
struct PingConfig {
    uint8_t address[4];
};

// The Ethernet block of the receiver state.
struct EthSetting {
    uint8_t address[4];
    uint8_t netmask[4];
    uint8_t gateway[4];
    uint8_t mode;  // 1 DHCP, 2 STATIC
    uint8_t dns[4];
    uint8_t nfs[4];
    uint8_t ftp[4];
    uint16_t ftpPort;
};
struct EthStatus {
    uint8_t address[4];  // current address of eth0
    uint8_t netmask[4];  // current netmask of eth0
    uint8_t gateway[4];  // stored gateway
    uint8_t mode;        // stored mode
};

// ---- CAN and odometer ----

struct CanPortConfig {
    uint8_t port;     // 0 CAN1, 1 CAN2 (command names)
    int32_t bitRate;  // bit/s
    int32_t enabled;  // 1 ON, 0 OFF
};
struct CanNodeConfig {
    uint8_t node;   // 0-3
    int32_t bound;  // 1 bound, 0 NONE
    int32_t port;   // 0 CAN1, 1 CAN2
};
struct CanComConfig {
    uint8_t port;  // 0 THISPORT or 13-16
    int32_t node;  // -1 NONE, 0-3
    uint32_t pgn;  // below 0x40000
    uint8_t sourceAddress;
    uint8_t priority;  // 0-7
    uint8_t j1939;     // 0 for NONE, CAN10 and ISO15765
    uint8_t protocol;  // row of m_CANProtocol
};
// The receiver state's setting of a CAN data port.
struct CanComSetting {
    int32_t node;
    uint32_t pgn;
    uint8_t sourceAddress;
    uint8_t priority;
    int32_t j1939;
    uint8_t protocol;
};
struct DmiConfig {
    int32_t dmi;     // 0-5
    int32_t on;      // 0 DISABLE, 1 ENABLE
    int32_t source;  // row of m_pDMISource
    int32_t port;    // port id
};
// One odometer input of the receiver state, with the pair derived from its source.
struct DmiSetting {
    int32_t on;
    int32_t source;
    int32_t port;
    int32_t sourceType;  // derived: 0 for a disabled input or a source without a pair
    int32_t subId;
};

// ---- timing outputs ----

struct Adjust1PpsConfig {
    uint8_t mode;    // 0 OFF, 1 MANUAL, 2 MARK, 3 MARKWITHTIME, 4 TIME
    uint8_t period;  // 0 ONCE, 1 CONTINUOUS
    int32_t offset;  // ns
};
struct PpsControlConfig {
    uint8_t sw;
    uint8_t polarity;
    float period;
    int32_t pulseWidth;  // us
    int32_t errorLimit;
};
struct FreqOutConfig {
    uint8_t sw;
    uint32_t width;   // ns
    uint32_t period;  // ns
    int32_t instance;
    int32_t polarity;
};

// Keyword tables of these commands.
constexpr int kSerialBaudNum = 14;
extern const int kCommandBaudRates[kSerialBaudNum];
extern const char* const kNtripTypeName[3];
extern const char* const kCanBitRateName[15];
extern const int32_t kCanBitRate[15];
extern const char* const kAdjust1PpsMode[5];
// 1 when SetInterfacemode takes the mode.
int InterfaceModeAccepted(int mode);
const char* GetInterfaceFormatStr(int index);
int ExtractInterfaceMode(const char* word);
int ExtractIPPtl(const char* word);

// Parsers.
int NVTCom(const char* line, int length, SerialPortConfig* record, char* error, int withEcho);
int NVTGetCom(const char* line, int length, void* record, char* error);
int NVTGetSerialConfig(const char* line, int length, void* record, char* error);
int NVTGetICOMConfig(const char* line, int length, void* record, char* error);
int NVTGetNTRIPConfig(const char* line, int length, void* record, char* error);
int NVTGetInterfaceMode(const char* line, int length, void* record, char* error);
int NVTGetSend(const char* line, int length, void* record, char* error);
int NVTGetSendHex(const char* line, int length, void* record, char* error);
int NVTGetTRANS(const char* line, int length, void* record, char* error);
int NVTGetWind(const char* line, int length, void* record, char* error);
int NVTGetNMEATalker(const char* line, int length, void* record, char* error);
int NVTGetNMEAVersion(const char* line, int length, void* record, char* error);

int NVTGetIPConfig(const char* line, int length, void* record, char* error);
int NVTGetDnsConfig(const char* line, int length, void* record, char* error);
int NVTGetNFSConfig(const char* line, int length, void* record, char* error);
int NVTGetFTPConfig(const char* line, int length, void* record, char* error);
int NVTGetPing(const char* line, int length, void* record, char* error);
int NVTGetEC20(const char* line, int length, void* record, char* error);

int NVTGetCANPortConfig(const char* line, int length, void* record, char* error);
int NVTGetCANNodeConfig(const char* line, int length, void* record, char* error);
int NVTGetCANCOMConfig(const char* line, int length, void* record, char* error);
int NVTGetDMIConfig(const char* line, int length, void* record, char* error);
int NVTGetRAWDMI(const char* line, int length, void* record, char* error);  // fills a DmiRecord
int NVTGetCANCOM(const char* line, int length, void* record, char* error);
int NVTCheckCANPortConfig(const CanPortConfig& c);
int NVTCheckCANCOMConfig(const CanComConfig& c);

int NVTGetADJUST1PPS(const char* line, int length, void* record, char* error);
int NVTGetPPS(const char* line, int length, PpsControlConfig* record, char* error, int withLimit);
int NVTGetPPSCTRL(const char* line, int length, void* record, char* error);
int NVTGetPPSCTRL2(const char* line, int length, void* record, char* error);
int NVTGetFreqOut(const char* line, int length, void* record, char* error);
