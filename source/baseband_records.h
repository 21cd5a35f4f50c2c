// Records carried by the data queues whose fields the queue code itself reads, and
// the record sizes of every queue (the other records' layouts belong to their
// producers; the queues only copy them).
#pragma once

#include <cstddef>
#include <cstdint>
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
