// The three numberings of the ports and the module's fixed counts.
//
//   slot  port          family code        port id
//   0     FPGA          16                 11
//   1     IMU           17                 12
//   2-5   COM1-COM4     1 (index 0-3)      1-4
//   6-9   ICOM1-ICOM4   4 (index 0-3)      5-8
//   10-11 NCOM1-NCOM2   7 (index 0-1)      9-10
//   12-15 CCOM1-CCOM4   15 (index 0-3)     13-16
//   16-21 MCOM1-MCOM6   14 (index 0-5)     17-22
// Port id 24 means no port.  Output targets: below 22 a slot; the clients of a
// TCP server slot have the targets 22 + 32 x slot + client (client 0-31).
#pragma once

constexpr int HAL_STREAM_NUM = 22;
constexpr int HAL_PORT_NONE = 24;        // port id of no port
constexpr int HAL_CLIENTS_PER_SVR = 32;  // clients of one TCP server slot
// The output target of client 0-31 of the TCP server in a slot: after the slots' own.
constexpr int HalClientTarget(int slot, int client) {
    return HAL_STREAM_NUM + HAL_CLIENTS_PER_SVR * slot + client;
}
constexpr int HAL_TARGET_MAX = HalClientTarget(HAL_STREAM_NUM - 1, HAL_CLIENTS_PER_SVR - 1);  // 725

// Family codes of the port table (the stream types that serve each family by default).
constexpr int HAL_FAMILY_SERIAL = 1;
constexpr int HAL_FAMILY_NET = 4;
constexpr int HAL_FAMILY_NTRIP = 7;
constexpr int HAL_FAMILY_MEM = 14;
constexpr int HAL_FAMILY_CAN = 15;
constexpr int HAL_FAMILY_FPGA = 16;
constexpr int HAL_FAMILY_IMU = 17;

constexpr int HAL_SOLUTION_COPY_SIZE = 688;  // leading part of MainApp's solution record
constexpr int HAL_SOL_HISTORY = 100;
constexpr int HAL_NAV_BLOCK_SIZE = 65880;
constexpr int HAL_ALMANAC_NUM = 198;
constexpr int HAL_ALMANAC_SIZE = 112;

// Port numbering conversions.
int ProcHal_StreamIndex2Type(int slot, int* index);
int ProcHal_ComIndex2Type(int index, int family);
int ProcHal_TypeId2Stream(int portId);
int ProcHal_UUID2Stream(int target, int* client);
// Output target of a port: the slot, or 22 + 32 x slot + client for a TCP server
// (type 3); -1 for other types, a slot outside 0-21 or a client outside 0-31.
int ProcHal_Stream2UUID(int streamType, int slot, int client);
