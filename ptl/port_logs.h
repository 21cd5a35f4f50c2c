// Port and data-list logs: IPSTATUS, COMCONFIG, ICOMCONFIG, CCOMCONFIG,
// DATAOPTLIST, RAWDATALIST and REFSTATION in the ASCII and abbreviated forms, and
// the stored-file logs (KXFILECFG .. KXFILESUMINFO) in the binary form.
//
// Text encoders give the length written, 0 when refused (missing buffer, record
// or header facts, capacity below 8,192, time status above 10).  Where a body ends
// with a comma the trailer takes that comma's place.  No state.
#pragma once

#include <cstdint>
#include <type_traits>

#include "ptl/log_frame.h"
#include "ptl/log_records.h"
#include "ptl/maint_commands.h"
#include "ptl/port_commands.h"

constexpr int kIpStatusDnsMax = 4;
struct IpInterfaceEntry {
    int32_t kind;  // 0 ETHA, any other ETHB
    uint8_t address[4];
    uint8_t netmask[4];
    uint8_t gateway[4];
};
struct IpStatusRecord {
    uint32_t interfaceCount;  // 0 or 1
    IpInterfaceEntry iface[1];
    uint32_t dnsCount;
    uint8_t dns[kIpStatusDnsMax][4];
};
static_assert(std::is_standard_layout_v<IpStatusRecord>);

struct ComConfigEntry {
    int32_t portId;  // 0 (THISPORT) for a port without a stream
    int32_t inMode;
    int32_t outMode;
    uint32_t baud;
    uint8_t dataBits;
    uint8_t stopBits;
    uint8_t parity;  // 1 odd, 2 even, else none
};
struct IComConfigEntry {
    int32_t portId;
    int32_t inMode;
    int32_t outMode;
    NetPortSetting net;
};
struct CComConfigEntry {
    int32_t portId;
    int32_t inMode;
    int32_t outMode;
    int32_t node;  // -1 none, 0-3 NODE1-NODE4
    uint32_t pgn;
    uint8_t sourceAddress;
    uint8_t priority;
    int32_t j1939;
    int32_t protocol;  // low byte: row of the CAN protocol names
};
static_assert(std::is_standard_layout_v<ComConfigEntry> && std::is_standard_layout_v<IComConfigEntry> &&
              std::is_standard_layout_v<CComConfigEntry>);

// The recorded data sets (start and end texts, numbered from 0).
constexpr int kRawDataListMax = 64;
constexpr int kRawDataTextLen = 32;
struct RawDataEntry {
    char start[kRawDataTextLen];
    char end[kRawDataTextLen];
};
struct RawDataList {
    int32_t count;
    RawDataEntry entry[kRawDataListMax];
};
static_assert(std::is_standard_layout_v<RawDataList>);

int PtlNovatelOut_SetIPSTATUSA(char* out, int size, const LogHeaderInfo* hd, const IpStatusRecord* rec,
                               int form);
int PtlNovatelOut_SetCOMCONFIGA(char* out, int size, const LogHeaderInfo* hd, const ComConfigEntry* entries,
                                int count, int form);
int PtlNovatelOut_SetICOMCONFIGA(char* out, int size, const LogHeaderInfo* hd, const IComConfigEntry* entries,
                                 int count, int form);
int PtlNovatelOut_SetCCOMCONFIGA(char* out, int size, const LogHeaderInfo* hd, const CComConfigEntry* entries,
                                 int count, int form);
// Also 0 for a negative count or a missing list.
int PtlNovatelOut_SetDATAOPTLISTA(char* out, int size, const LogHeaderInfo* hd,
                                  const DataOptRequest* requests, int count, const RawDataList* list,
                                  int form);
// count -1: busy or no list (no entries).
int PtlNovatelOut_SetRAWDATALISTA(char* out, int size, const LogHeaderInfo* hd, int count,
                                  const RawDataList* list, int form);
int PtlNovatelOut_SetRefStationA(char* out, int size, const LogHeaderInfo* hd, const double* xyz, int form);
// One piece of a stored file as a binary log: the frame length, -97 when refused.
int PtlNovatelOut_SetKXFILE(uint8_t* out, int size, const LogHeaderInfo* hd, const KxFileChunk* piece);
