// The simulated board's IMU chips on SPI devices 5-10, behind the bus model
// (sim/board_bus.h).  One chip is attached at a time (an ST chip may have a
// second one on the next device); an attached device answers as the chip,
// others stay plain register files.  Devices 5 and 9 present big-endian 16-bit
// words: the two bytes of every word of a transfer are exchanged on the wire.
//
//   ADIS: 16-bit registers; product id at 0x72; 0x60 and 0x64 read back what was
//     written; the 32-byte burst at 0x1C: temperature, time stamp, 0, counter,
//     then gyro X, Y, Z and accelerometer X, Y, Z as low/high word pairs.
//   Epson: page register 0x7E; page 1 holds the product text at 0x6A (8 bytes)
//     and the set-up registers; the 32-byte burst at 0x0A (page 0): counter,
//     0, temperature, gyro, accelerometer as high/low word pairs.  The counter
//     is in 16 us units since the last whole second of true GPS time (where the
//     1 Hz sync of event output 0 falls).
//   ST: byte registers; who-am-I 107 at 0x0F; the FIFO at 0x78 of 7-byte tagged
//     words (tag 0x09 gyro, 0x11 accelerometer: even parity), 16 per read, from
//     queued batches or else 8 gyro and 8 accelerometer words of the motion;
//     temperature at 0x20.
//   Packet chip: takes 20-byte command transfers at address 0 ("$$" frames),
//     answers read (0x11, 17 bytes) and write (0x12, 10-byte acknowledge)
//     commands with GPIO 22 high until the reply is read; after 0x27 a read at
//     address 0 without a pending reply gives a 46-byte stream packet.  Register
//     0 holds device id 234.
//   Epson burst (type 14): a read at address 0 gives the 42-byte burst.
//
// The chips' data-ready edges are made with BoardSim_InjectEvent (wired with
// BoardSim_SetEventWiring to the IMU's line and event input), so that every
// edge also latches.  Thread-safe: one lock inside; called by the bus under its
// own lock, never the other way round.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

enum class SimImuChip { None, Adis, Epson, St, Packet, EpsonBurst };

struct SimImuConfig {
    SimImuChip chip = SimImuChip::None;
    int device = 5;         // SPI device 5-10
    bool secondSt = false;  // a second ST chip on device + 1
    uint16_t adisId = 16467;
    std::string epsonText = "G365PDF1";  // 8 bytes of product text (zero padded)
    // Motion as raw words: constant rates and accelerations (static: gravity on Z).
    int32_t gyro[3] = {0, 0, 0};
    int32_t accel[3] = {0, 0, 0};
    int32_t temperature = 0;
    uint16_t timeStamp = 0;  // ADIS time-stamp register
    uint32_t auxStatus = 0;  // Epson burst second word
};

// Attaches a chip (chip None: detaches); resets its registers and counters.
void BoardSim_ImuAttach(const SimImuConfig& config);
SimImuConfig BoardSim_ImuConfig();
// The motion's raw words from now on (registers and counters stay).  Such a
// chip's data counter (ADIS and Epson burst) counts its reads: one new sample a
// read.
void BoardSim_ImuSetMotion(const int32_t gyro[3], const int32_t accel[3]);
// The chip's sample number `number` with its raw words: from then on its data
// counter is the number of the newest sample made (16 bits), so a sample the
// board skipped still counts, as the chip made it, and a read twice counts
// once.  Until the next attach.  Tells whether the sample it replaces was never
// read, and whether the thread that reads the chip was kept off the host's
// processor meanwhile (it waited runnable, or for the bus the board's own
// thread held, over half the time the sample stood, or is runnable now having
// run less than a quarter of it).  For one replaced Unread, readerWait (when
// given) receives what that thread waited on then (simThreadWait's text), and
// after ", dispatcher " what the interrupt dispatcher that wakes it waited on.
// The sample replaced is judged with the chip free for reads: one that takes it
// meanwhile leaves it read (None).
enum class SimImuOverwrite { None, ReaderKeptOff, Unread };
SimImuOverwrite BoardSim_ImuSetSample(const int32_t gyro[3], const int32_t accel[3], long number,
                                      std::string* readerWait = nullptr);
// Tests: a step run while BoardSim_ImuSetSample judges the sample it replaces,
// with the chip free for reads (none: empty).
void BoardSim_ImuSetJudgeHook(std::function<void()> hook);

// ST: the next FIFO reads take these 16 words (7 bytes each) instead of the
// motion's batch, one batch per read.
using SimStWord = std::array<uint8_t, 7>;
SimStWord BoardSim_StWord(int kind, int16_t x, int16_t y, int16_t z,
                          bool badParity = false);  // kind 1 gyro, 2 accel
void BoardSim_ImuQueueStBatch(const std::vector<SimStWord>& words);
// ST register value (test view).
uint8_t BoardSim_StReg(int chip, uint8_t reg);

// Packet chip: the command frames received (each the 20 bytes of its transfer).
std::vector<std::vector<uint8_t>> BoardSim_ImuTakeFrames();
bool BoardSim_ImuStreaming();

// Faults of the next reply, packet or burst: the byte at offset set to value
// (each call adds one byte); an acknowledge with a non-zero code; no reply at all.
void BoardSim_ImuCorruptNext(int offset, uint8_t value);
void BoardSim_ImuAckError(uint8_t code);
void BoardSim_ImuSilent(bool silent);

// Page-1 Epson register or ADIS register word as last written (test view).
uint16_t BoardSim_ImuReg(int page, uint8_t reg);

// The processor clock's error against the board's true time (ppm; the setting
// "cpu_clock_ppm" at reset, default 0): positive runs the tick fast.
void BoardSim_SetCpuClockPpm(double ppm);
