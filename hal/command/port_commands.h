// The setters and printers of the port, network, CAN and timing-output
// commands, and their cases of the command table.
//
// Settings live in the HalState (serial, net, ntrip, eth, canPort, dmi,
// transPort, canComPort), in each Stream (interface modes, the WIND flag kept in
// `echo`), in the CAN layer's CanSettings (controllers and nodes) and in the
// board record (frequency outputs and the ADJUST1PPS offset).  The words other
// tasks read while a command changes them (the TRANS pair, the WIND flag, the
// interface modes, the CAN-over-serial port) are written and read through
// std::atomic_ref; the records are written by the receive tasks only.
#pragma once

#include <cstdint>

#include "hal/base/settings_view.h"  // GetEthConfig
#include "hal/command/command_dispatch.h"
#include "ptl/port_commands.h"
#include "ptl/sensor_records.h"

struct Stream;

// ---- serial and network ports ----
int SetComConfig(SerialPortConfig config, char* message);
int SetIComConfig(NetPortConfig config, char* message);
// The console line of a port that listens (an open TCP or UDP server), for
// example "ICOM2: TCP server on port 2222 (address 127.0.0.1 only)\n", into
// text; its length, 0 (text empty) for any other port.
int ProcHal_ServerPortLine(const Stream* stream, int portId, char* text, int size);
int SetNtripConfig(NtripConfig config, char* message);
int SetInterfacemode(uint32_t packed, char* message);
void NovatelSend(SendRequest request);
void NovatelSendHex(SendHexRequest request);
void SetTrans(int on, int port1, int port2);
int SetWind(int on, int port, char* reply);
void SetNmeaTalker(int talker);
void SetNmeaVersion(int version);
int GetNmeaTalker();
int GetNmeaVersion();
void SetComBaud();

int LogComConfig(char* text);
int LogIComConfig(char* text);
int LogNComConfig(char* text);
int LogMComConfig(char* text);
int LogNMEATALKER(char* text);
int LogTrans(char* text);
int LogWind(char* text);
int LogRTCMPTLOUT(char* text, int port);

// ---- Ethernet and network services ----
int SetIPConfig(IpConfig config, char* reply);
int SetDNSConfig(int count, const uint8_t* address);
int SetNFSConfig(const uint8_t* address);
int SetFTPConfig(const uint8_t* address, int port);
int SaveEthernetDataConfig();
int PING(const uint8_t* address, char* reply);
int SetEC20(Ec20Request request);

int LogIPConfig(char* text);
int LogIPStatus(char* text);
int LogDNSConfig(char* text);
int LogNFSConfig(char* text);
int LogFTPConfig(char* text);
int LogEC20(char* text);

// ---- CAN and odometer ----
// The controller (0, 1) a command name (0 CAN1, 1 CAN2) addresses on this board, and back.
int CanNameToController(int name);
int SetCanPortConfig(int port, int bitRate, int enabled);
int SetCanNodeConfig(int node, int bound, int port);
int SetCanComConfig(CanComConfig config, char* message);
int SetDMIConfig(DmiConfig config, char* message);
int DecodeRAWDMI(DmiRecord* record, char* message);
int SetRAWDMI(DmiRecord record, char* message);
int SetCANCOM(int port);

int LogCANConfig(char* text);
int LogJ1939Config(char* text);
int LogCComConfig(char* text);
int LogDMIConfig(char* text);
int LogCANCOM(char* text);

// ---- timing outputs ----
int SetAdjust1PPS(int mode, int offset, char* message);
int SetPPSControl(int sw, int polarity, double period, int pulseWidth, int errorLimit);
int SetFreqOut(FreqOutConfig config, char* message);
int GetAdjust1PPS(Adjust1PpsConfig* config);
int GetPPSStandard();
void Set1PPSRDAR();
void SetPPSStandard();
void SetDefault1PPS();
int Get1PPSRDAR();
int GetDefault1PPS();

int LogAdjust1PPS(char* text);
int LogFreqOut(char* text);

// The LOG configuration groups of these families (rows of m_pMsg); false for
// another group.  `port`: the port RTCMPTLOUT subscribes.
bool PrintPortGroup(int group, int port, char* reply);

// Cases and setter hooks of the command table.
namespace port_rows {
int Com(const CommandCall& c);
int IComConfig(const CommandCall& c);
int NtripConfigRow(const CommandCall& c);
int InterfaceMode(const CommandCall& c);
int Send(const CommandCall& c);
int SendHex(const CommandCall& c);
int Wind(const CommandCall& c);
int CComConfig(const CommandCall& c);
int RawDmi(const CommandCall& c);
int SaveEthernet(const CommandCall& c);
int Trans(const void* r, char* e, char* reply);
int NmeaTalker(const void* r, char* e, char* reply);
int NmeaVersion(const void* r, char* e, char* reply);
int IpConfigRow(const void* r, char* e, char* reply);
int Dns(const void* r, char* e, char* reply);
int Nfs(const void* r, char* e, char* reply);
int Ftp(const void* r, char* e, char* reply);
int Ping(const void* r, char* e, char* reply);
int Ec20(const void* r, char* e, char* reply);
int CanConfig(const void* r, char* e, char* reply);
int J1939Config(const void* r, char* e, char* reply);
int DmiConfigRow(const void* r, char* e, char* reply);
int CanCom(const void* r, char* e, char* reply);
int Adjust1Pps(const void* r, char* e, char* reply);
int PpsControl(const void* r, char* e, char* reply);
int FreqOut(const void* r, char* e, char* reply);
}  // namespace port_rows
