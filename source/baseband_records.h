// Records carried by the data queues whose fields the queue code itself reads, and
// the record sizes of every queue (the other records' layouts belong to their
// producers; the queues only copy them).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

constexpr int kObsChannels = 288;  // channel records per half of an observation block

// One baseband channel record: fifteen 32-bit words, numbered 1 to 15 (words[0] is word 1).
struct ObsChannelRecord {
    uint32_t words[15];
};
static_assert(sizeof(ObsChannelRecord) == 60 && std::is_standard_layout_v<ObsChannelRecord>);

// Header of an observation block, filled to 32 bytes.
struct ObsBlockHeader {
    uint32_t week;      // BeiDou week
    uint32_t second;    // whole second of the BeiDou week
    uint32_t fraction;  // fraction of the second, units of 0.1 ms
    uint32_t status;
    uint32_t count;  // channels used, in the master and in the slave half
    uint32_t timeCorrection;
    uint32_t reserved[2];
};
static_assert(sizeof(ObsBlockHeader) == 32);

// The baseband's observation block (queue 1000; two of them in a queue-1001 record).
struct ObsBlock {
    ObsBlockHeader header;
    ObsChannelRecord master[kObsChannels];
    ObsChannelRecord slave[kObsChannels];
};
static_assert(sizeof(ObsBlock) == 34592 && std::is_standard_layout_v<ObsBlock>);
static_assert(offsetof(ObsBlock, master) == 32 && offsetof(ObsBlock, slave) == 32 + 288 * 60);

// A parsed observation record of the baseband, laid over the same 60 bytes as an
// ObsChannelRecord (ObsRecordStore / ObsRecordLoad copy between the two).
struct ObsRecord {
    int32_t channel;        // position 0-287 of the raw record in the block
    int32_t satellite;      // number within its system
    int32_t signalType;     // 0-17; 255 for a signal index outside the table
    int32_t lockCount;      // lock counter in the high 16 bits, low 16 bits 0
    uint32_t power;         // signal power
    uint32_t codeFraction;  // 1/65536 of a code unit
    uint32_t codeWhole;     // whole code units
    uint32_t milliseconds;  // millisecond count
    uint32_t reserved32;
    uint32_t carrierFraction;  // 1/65536 cycle
    int32_t carrierWhole;      // whole carrier cycles
    int32_t doppler;           // Doppler word
    uint32_t aux;              // auxiliary word
    uint32_t noise;
    uint16_t flags;  // 0-3 raw flag bits, 4-7 and 12-15 from the status half-word, 8-11 tracking state
    uint16_t reserved58;
};
static_assert(sizeof(ObsRecord) == 60 && std::is_standard_layout_v<ObsRecord>);
static_assert(offsetof(ObsRecord, carrierFraction) == 36 && offsetof(ObsRecord, aux) == 48 &&
              offsetof(ObsRecord, flags) == 56);

inline void ObsRecordStore(ObsChannelRecord* to, const ObsRecord& from) {
    std::memcpy(to, &from, sizeof from);
}
inline ObsRecord ObsRecordLoad(const ObsChannelRecord& from) {
    ObsRecord r;
    std::memcpy(&r, &from, sizeof r);
    return r;
}

// The baseband's navigation message of one channel: 13 little-endian words
// (PRN at byte 4, message type at byte 7).
struct NavMessage {
    uint32_t words[13];
};
static_assert(sizeof(NavMessage) == 52 && std::is_standard_layout_v<NavMessage>);

// Record sizes of the queues.
constexpr int kObsBlockSize = 34592;        // 1000
constexpr int kRawObsRecordSize = 69192;    // 1001: 64-bit read tick, master and slave ObsBlock
constexpr int kNavMessageSize = 52;         // 1002, 1003, 1004
constexpr int kInsPvaRecordSize = 840;      // 1005, 1006
constexpr int kFileWriteRequestSize = 140;  // 1007
constexpr int kImuSampleSize = 112;         // 1008, 1009
constexpr int kRawImuRecordSize = 96;       // 1010
constexpr int kCorrImuRecordSize = 64;      // 1011
constexpr int kInsResultSize = 1728;        // 1012
constexpr int kInsOutputSize = 168;         // 1013
constexpr int kCanProbeRecordSize = 520;    // 1014
constexpr int kDmiRecordSize = 112;         // 1015
constexpr int kEventMarkSize = 24;          // 1016
static_assert(kRawObsRecordSize == 8 + 2 * kObsBlockSize);

// The GPS time of week (double) inside an INS result record.
constexpr size_t kInsResultTowOffset = 8;
