// The packer table: what the packing side does for each packer a log row names
// (LogPacker of the log table).  The dispatchers find a row's entry here and call
// the member for the record they hold; a member left empty means the log is not
// built from that record.
#pragma once

#include <cstdint>

#include "hal/output/pack.h"
#include "ptl/command_tables.h"

struct InsPvaRecord;

// The log of an INS epoch record, header facts filled.
using InsPackager = int (*)(const InsPvaRecord*, const LogSubscription*, uint8_t*, LogHeaderInfo*);
// An INS-rate sentence or CAN frame set of an INS epoch record (no header).
using InsRawPackager = int (*)(const InsPvaRecord*, const LogSubscription*, uint8_t*);
// The log of a sensor record (the queue's record type); it fills the header facts
// but the short flag, which the dispatcher sets.
using SensorPackager = int (*)(const void*, const LogSubscription*, uint8_t*, LogHeaderInfo*);

// What a navigation-data packer serves.
enum class NavKind : uint8_t { kNone, kEphemeris, kAlmanac, kIonUtc };

// Forms of a log (bit 1 << format).
constexpr uint8_t kFormPlain = 1, kFormAscii = 2, kFormBinary = 4;

struct LogPackerFns {
    LogPacker packer = LogPacker::kNone;
    LogPackager solution = nullptr;   // from the solution epoch (ProcPackDist_Pack)
    RecordPackager record = nullptr;  // from a navigation-data record or list
    NavKind nav = NavKind::kNone;     // with `record`: what it serves
    int sys = 0;                      // with `record`: the satellite system served
    InsPackager ins = nullptr;        // from an INS epoch record
    InsRawPackager insRaw = nullptr;  // from an INS epoch record, no header
    SensorPackager sensor = nullptr;  // from the sensor record of `queue`
    int queue = 0;                    // with `sensor`
    bool shortHeader = false;         // the log goes out with the short header
    bool canFrames = false;           // a CAN frame set (a CAN port sends it by message id)
    bool byCommand = false;           // the LOG command sends it itself
    uint8_t forms = 0;                // forms built (kForm*), 0 for every form
};

// The entry of a row's packer, null for a row that names none (or outside 0-337).
const LogPackerFns* ProcPackDist_PackerOf(int logIndex);
// The entry of a packer (never null for an entry of LogPacker but kNone and kCount).
const LogPackerFns* ProcPackDist_PackerFns(LogPacker packer);
