// The parsers of LOG, UNLOG and UNLOGALL, shared by the command dispatcher and
// the configuration-file loader (which replays "LOG %s\r\n" lines).  Stateless:
// every call parses its own copy of the line.
#pragma once

#include <cstdint>

// A parsed LOG line (every field zero before parsing).
struct LogRequest {
    int32_t port;      // port id named by the first argument; 0 when none
    int32_t kind;      // -1 a log; 1-30 a configuration group (27 also a port word); 0 NULL
    int32_t logIndex;  // row of the log table after the A/B rule
    uint8_t format;    // 0 none, 1 A, 2 B
    int32_t trigger;   // row of the trigger table; -1 for REFSTATION(INFO) without one
    double period;     // seconds, ONTIME only
    double offset;     // seconds
    uint8_t hold;      // 1 HOLD
};

constexpr double kLogPeriodMin = 0.0025;  // seconds
constexpr double kLogPeriodMax = 65.535;  // seconds: the 16-bit millisecond field
constexpr int kLogKindLog = -1;
constexpr int kLogKindPort = 27;

// Seconds to whole milliseconds for the 16-bit period and offset fields,
// rounded to the nearest millisecond and held within 0..65,535.
uint16_t NVTSecondsToMs(double seconds);

// The A/B rule: the base row of an A (B) row whose name is the base row's name
// and one more character, found one (two) rows before it; else the row itself.
// `minRowForB` is the smallest row number that may take the B test.
int NVTApplyABRule(int row, int minRowForB);

// -1 accepted, -2 refused with a message in `error` (or an empty message).
int NVTGetLOG(const char* line, int length, LogRequest* request, char* error);
// Fills port, kind (27 a port named, -1 not), log index and format.
int NVTGetUNLOG(const char* line, int length, LogRequest* request, char* error);
// Port 0 when none is named, the remove-held flag 1 only for TRUE; `portNamed`
// (optional) tells whether a port word was given, so that THISPORT can be told
// from no port at all.
int NVTGetUNLOGALL(const char* line, int length, int* port, int* removeHeld, char* error,
                   int* portNamed = nullptr);
