// The data queues through which the module's tasks hand records to each other,
// selected by message id 1000-1017, each with its own mutex, and the raw-data frames
// sent to the ports whose output mode is "FPGA".
//
// Ids 1000-1016 are packet queues: a push onto a full queue first empties it, so a
// slow consumer loses its backlog but gets the newest records.  Id 1017 is a byte
// queue of complete type-13 raw-data frames.
//
// Raw-data frame: 0x01, type (17 observations, 19 navigation message, 13 RTCM), a
// big-endian 16-bit length L counting the 4 head bytes and the payload, the payload,
// the CRC-32 of the first L bytes (least significant byte first), 0x00, 0xFF.
#pragma once

#include <cstdint>

#include "source/baseband_records.h"

struct DataQueue;

// The queues by id, producer to consumer.  A producer that wakes the output
// dispatcher (tPack, tPackNoDelay) sends the id as the signal's value.
constexpr int kDataQueueFirstId = 1000;
constexpr int kDataQueueObsId = 1000;        // decoded epochs (ObsBlock), tOBS to tPack
constexpr int kDataQueueRawObsId = 1001;     // raw baseband blocks, tFPGA to tOBS
constexpr int kDataQueueNavId = 1002;        // navigation messages decoded by tNAV, to tPack
constexpr int kDataQueueBbNavId = 1003;      // navigation messages from the baseband, tFPGA to tNAV
constexpr int kDataQueueSpareNavId = 1004;   // navigation messages: no producer, tPack drops what it finds
constexpr int kDataQueuePvaTimedId = 1005;   // INS position, velocity and attitude, tINSRLT to tPackNoDelay
constexpr int kDataQueuePvaSampleId = 1006;  // the same record at IMU samples, tIMUProcess to tPackNoDelay
constexpr int kDataQueueFileId = 1007;       // FileWriteRequest, the navigation files to tFile
constexpr int kDataQueueImuReadId = 1008;    // IMU samples, tIMURead to tIMUProcess
constexpr int kDataQueueImuOutId = 1009;     // IMU samples with the INS status, tIMUProcess to tPackNoDelay
constexpr int kDataQueueRawImuId = 1010;     // raw IMU records, with 1009
constexpr int kDataQueueCorrImuId = 1011;    // corrected IMU records, with 1009
constexpr int kDataQueueInsResultId = 1012;  // INS results, searched by ProcDATA_Pop_InsResult
constexpr int kDataQueueInsOutputId = 1013;  // INS output records, tIMUProcess to the output post-filter
constexpr int kDataQueueCanProbeId = 1014;   // CAN probe records, to tPack
constexpr int kDataQueueDmiId = 1015;        // odometer records, to tPackNoDelay
constexpr int kDataQueueEventId = 1016;      // event marks, tEvent to tPack
constexpr int kDataQueueRtcmId = 1017;       // raw-data frames of RTCM input, tRecv to tPack
constexpr int kDataQueueLastId = 1017;
constexpr int kRtcmQueueBytes = 131072;
constexpr int kRawObsQueueSlots = 20;  // queue 1001 holds one fewer unread

constexpr int kRawFrameRtcm = 13;
constexpr int kRawFrameObs = 17;
constexpr int kRawFrameNav = 19;
constexpr int kRawFrameExtra = 6;  // bytes of a frame beyond L

// The block of all queues; null when it cannot be made.
DataQueue* ProcDATA_Init();
// 0, or -1 for a block that was never laid out.
int ProcDATA_DeInit(DataQueue* block);

// 1000-1016: 1 stored, -1 for a record of another size.  1017: the bytes stored; a
// frame is stored whole or not at all (0).  -1 for another id or a missing block.
int ProcDATA_Push_Msg(DataQueue* block, int id, const void* record, int length);
// 1000-1016: 1 when a record was copied out, 0 when the queue is empty or the buffer
// smaller than a record.  1017: the length of the frame copied out, or 0.  -1 for
// another id or a missing block.
int ProcDATA_Pop_Msg(DataQueue* block, int id, void* buffer, int size);
// Records held (1000-1016) or bytes held (1017); -1 for another id or a missing block.
int ProcDATA_Num_Msg(DataQueue* block, int id);
// Copies the INS result closest before the given GPS time of week (within the week)
// into the 1,728-byte destination: 1, or 0 when none.  The queue is not changed.
int ProcDATA_Pop_InsResult(DataQueue* block, void* dest, double gpsSow);

// Frame builders: the frame length, 0 when the input is missing or the frame does
// not fit (an observation frame needs a buffer of at least 8,192 bytes).
int ProcDATA_Pack_Obs(const ObsBlock* obs, uint8_t* buffer, int size);
int ProcDATA_Pack_Nav(const NavMessage* nav, uint8_t* buffer, int size);
int ProcDATA_Pack_RTCM(const uint8_t* bytes, int count, uint8_t* buffer, int size);
