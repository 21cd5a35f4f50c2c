// Start-up defaults, factory presets and the IMU centre lever arm and axes.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "hal/base/board_identity.h"
#include "hal/base/settings_view.h"
#include "ipc/config_block.h"
#include "ptl/command_settings.h"
#include "hal/storage/state.h"
#include "hal/vehicle/can_converter.h"
#include "ptl/can_vehicle.h"
#include "ptl/rnss_sentence.h"
#include "ptl/mcu_frames.h"
#include "hal/storage/config_file.h"
#include "ipc/kxipc.h"
#include "platform/settings.h"
#include "ptl/command_tables.h"
#include "ptl/log_command.h"
#include "ptl/port_commands.h"
#include "rcv/glo_bias.h"
#include "runtime/dlink.h"
#include "runtime/trace.h"
#include "source/board_state.h"
#include "stream/can.h"

namespace {

// The preset addresses of the Ethernet defaults (settings eth.preset_address and eth.preset_gateway).
void PresetAddress(const char* key, const char* fallback, uint8_t* out) {
    // A board setting can replace the built-in address. The fallback gets no range check of its
    // own, so callers must pass a valid dotted quad.
    const std::string text = platformSetting(key, fallback);
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (std::sscanf(text.c_str(), "%u.%u.%u.%u", &a, &b, &c, &d) != 4 || a > 255 || b > 255 || c > 255 ||
        d > 255)
        std::sscanf(fallback, "%u.%u.%u.%u", &a, &b, &c, &d);
    out[0] = static_cast<uint8_t>(a), out[1] = static_cast<uint8_t>(b);
    out[2] = static_cast<uint8_t>(c), out[3] = static_cast<uint8_t>(d);
}

// Replaces the whole entry, so a rate change made through here also resets the other three line
// parameters to their defaults.
void SetSerial(HalStorageState* hal, int index, uint32_t baud) {
    hal->serial[index] = SerialPortSetting{baud, 8, 1, 0};
}

// Rebuilds the four network port entries from blank ones, which drops an old remote address. The
// end points have the ":port" form, one of the two that ProcIni_CheckEndPoint accepts.
void SetNet(HalStorageState* hal) {
    static const char* const kEnd[4] = {":1111", ":2222", ":3333", ":4444"};
    for (int i = 0; i < 4; ++i) {
        hal->net[i] = NetPortSetting{};
        hal->net[i].protocol = 1;
        std::snprintf(hal->net[i].endPoint, sizeof hal->net[i].endPoint, "%s", kEnd[i]);
    }
}

// The slot is not range checked; callers pass fixed slot numbers or a loop index below
// HAL_STREAM_NUM.
void SetMode(HalState* hal, int slot, int rx, int tx) {
    hal->streams[slot].rxMode = rx;
    hal->streams[slot].txMode = tx;
}

// Shared by ProcIni_Default and ProcIni_HalPara_Default, so start-up and a factory preset give the
// same frequency outputs.
void FreqOutDefaults(HalState* hal) {
    for (auto& f : hal->board->freqOut) f = FreqOutSetting{1000000000u, 1000000u, 1, 1, {0, 0}};
}

// The first two numbers are the WGS 84 ellipsoid: semi-major axis in metres and inverse
// flattening.
void GaussDefaults(HalStorageState* hal) {
    hal->projection = ProjectionSetting{6378137.0, 298.257223563, 0, 0, 0, 500000.0, 1.0, 0};
}

// A preset log set: "<port> <log>" entries, each ONTIME with the period given.
struct PresetLog {
    // Port name, spelled as the LOG command takes it.
    const char* port;
    const char* log;
    // In seconds, since it is printed straight into the ONTIME clause of the command.
    double period;
};

// Turns preset entries into subscriptions by writing each one as a LOG command and parsing that,
// so a preset passes the same parser as a typed command. Everything is built before the list lock
// is taken, which keeps the lock hold down to the appends. Existing subscriptions stay, so callers
// run EmptyLogs first.
void AppendLogs(const std::vector<PresetLog>& logs) {
    std::vector<LogSubscription> built;
    for (const PresetLog& p : logs) {
        // The cap counts accepted entries; a skipped one uses up no place.
        if (built.size() >= 32) break;
        char line[128], error[512] = "";
        // The entry {"COM2", "RTCM1006", 5} becomes "LOG COM2 RTCM1006 ONTIME 5", closed by the CR
        // LF of a command line. %g prints 0.2 as "0.2", without trailing zeros.
        const int n = std::snprintf(line, sizeof line, "LOG %s %s ONTIME %g\r\n", p.port, p.log, p.period);
        LogRequest r{};
        // An entry the parser refuses, or one that parses to some other kind of request, is left
        // out and the rest of the set still goes in.
        if (NVTGetLOG(line, n, &r, error) == -2 || (r.kind != kLogKindLog && r.kind != kLogKindPort))
            continue;
        LogSubscription s{};
        s.active = 1;
        s.port = static_cast<uint16_t>(r.port);
        s.logIndex = static_cast<uint16_t>(r.logIndex);
        s.format = r.format;
        s.trigger = static_cast<uint8_t>(r.trigger);
        // The parsed request holds seconds, while the subscription list works in milliseconds.
        s.period = NVTSecondsToMs(r.period);
        s.offset = 0;
        s.hold = 0;
        built.push_back(s);
    }
    // Without a lock object there is nothing to take. The flag records a successful take, so the
    // give below runs only when this task really holds the lock.
    const bool locked = FreqLink.lock && semTake(FreqLink.lock, WAIT_FOREVER) == 0;
    if (FreqLink.lock && !locked) std::perror("semTake fail");
    for (const LogSubscription& s : built) dlink_append_last(&FreqLink, &s);
    if (locked && semGive(FreqLink.lock) != 0) std::perror("semGive fail");
}

// Clears the subscription list under its own lock hold. AppendLogs takes the lock again later, so
// another task can see an empty list between the two calls.
void EmptyLogs() {
    const bool locked = FreqLink.lock && semTake(FreqLink.lock, WAIT_FOREVER) == 0;
    if (FreqLink.lock && !locked) std::perror("semTake fail");
    dlink_emptyFF(&FreqLink);
    if (locked && semGive(FreqLink.lock) != 0) std::perror("semGive fail");
}

// The row starts at 0, so if the lookup leaves it alone the result matches none of the board cases
// tested in this file.
int BoardModelRow() {
    int row = 0;
    ProcHal_GetBoardModelType(&row);
    return row;
}

}  // namespace

// Puts the receiver state at its start-up values, before the configuration file is laid over them.
// It leaves the log subscriptions alone. Many values are repeated in the ProcIni_*_Default presets
// below, and some differ on purpose of the call, such as imuType and the CAN rate, so check both
// places when changing one.
void ProcIni_Default(HalState* state) {
    HalStorageState* hal = StorageState(state);
    if (!hal) return;
    // The configuration area: the settings this file carries.
    std::memset(hal->serial, 0, sizeof hal->serial);
    std::memset(hal->net, 0, sizeof hal->net);
    std::memset(hal->ntrip, 0, sizeof hal->ntrip);
    std::memset(hal->canPort, 0, sizeof hal->canPort);
    hal->eth = EthSetting{};
    HalConfigBlock& c = hal->config;
    // Clears the block only up to imuType. That member and whatever follows it, in declaration
    // order, keep their contents, so moving a member across imuType changes whether it is reset
    // here.
    std::memset(&c, 0, offsetof(HalConfigBlock, imuType));
    hal->diffStationId = 0;
    std::memset(hal->datumShift, 0, sizeof hal->datumShift);
    hal->headingOffset = hal->pitchOffset = hal->headingVel = 0;
    hal->outputSource = 0;
    hal->testMode = hal->testModePort = 0;
    hal->fixDelay = 0;
    hal->rawImuOut = hal->probeOutput = hal->imuFilterOn = 0;
    hal->autoSelfCheck = 0;
    hal->autoSelfCheckLevel = 0;
    hal->storageDevice = 0;
    hal->shift2Mid = 0;
    hal->shift2MidOffset = 0;
    hal->lastPos = LastPosition{};
    std::memset(hal->exsat, 0, sizeof hal->exsat);
    hal->ec20Mode = 0;
    hal->canComPort = 0;
    hal->insFile = InsFileSettings{};
    // Must follow the reset of insFile above, which would wipe it.
    hal->insFile.alignVel = 2.0;

    GaussDefaults(hal);
    hal->board->ppsOffsetNs = -800;
    hal->enuResetThreshold = 0.1;
    for (int i = 0; i < 3; ++i) SetSerial(hal, i, 115200);
    SetNet(hal);
    // Every slot is switched off first and the four automatic ones are enabled afterwards; in the
    // other order this loop would undo them.
    for (int slot = 0; slot < HAL_STREAM_NUM; ++slot) SetMode(hal, slot, kModeNone, kModeNone);
    for (int slot : {2, 3, 4, 9}) SetMode(hal, slot, kModeAuto, kModeAuto);
    // Mode 1 is the value ProcIni_EthConfig_Default uses for DHCP, which is why no address is
    // preset here, only the netmask and gateway.
    hal->eth.mode = 1;
    hal->eth.netmask[0] = hal->eth.netmask[1] = 255;
    PresetAddress("eth.preset_gateway", "192.168.1.1", hal->eth.gateway);
    // Without a CAN settings object the controller and node defaults are skipped, but the canPort
    // entries below are still set.
    if (CanSettings* s = CAN_GetSettings()) {
        s->controller[0] = CanControllerSetting{1, 250000};
        s->controller[1] = CanControllerSetting{0, 250000};
        s->node[0] = CanNodeSetting{1, 0};
        for (int n = 1; n < CAN_NODE_NUM; ++n) s->node[n] = CanNodeSetting{0, 0};
    }
    hal->canPort[0] = CanComSetting{0, 126720, 0xFE, 7, 1, 2};
    hal->canPort[1] = CanComSetting{-1, 0xEF00, 0xFF, 6, 1, 2};
    hal->canPort[2] = CanComSetting{-1, 0, 0, 0, 0, 0};
    hal->canPort[3] = CanComSetting{-1, 0, 0, 0, 0, 0};
    c.posInterval = 1.0;
    c.obsInterval = 0.5;
    // The combined words have to be in place before DecomposeAllSys runs.
    // ProcIni_RtkConfig_Default goes the other way: it fills the master and slave tables and then
    // calls ComposeAllSys.
    c.freq.combined[0] = 22523;
    c.freq.combined[1] = 0;
    DecomposeAllSys(&c, 0);
    DecomposeAllSys(&c, 1);
    c.gpsRefWeek = 2048;
    c.navSys = 255;
    c.posMode[0] = 2;
    c.elevationMask = 5;
    c.snrMask = 20;
    c.rtkTimeout = 30;
    c.qualityCheck = 1;
    c.clkBiasCheck = 1;
    c.qualityLevel = 1;
    c.velSmooth = 1.0;
    // Copied as raw bytes, so ionoArgs must have room for four doubles.
    const double iono[4] = {0.2, 12, 17, 1};
    std::memcpy(c.ionoArgs, iono, sizeof iono);
    // Needs its own assignment because the partial clear above stops just before this member. The
    // INS preset uses 0 instead of -1.
    c.imuType = -1;
    // Rate and interval describe the same thing, 10 per second being 0.1 s apart, so change them
    // together.
    hal->rawRate = 10;
    hal->rawInterval = 0.1;
    FreqOutDefaults(hal);
    // Without a file the receiver searches every system but SBAS, as the
    // loader's fallback and FRESET give.
    hal->trackSys = 0x7D;
    hal->rcv.nfreq = 3;
    kavex_getdefaultifb(&hal->rcv.gloIfbTable, 1);
}

// Port part of a factory preset. Unlike ProcIni_Default it does not switch the other stream slots
// off first, so a slot missing from the list below keeps its current mode.
void ProcIni_PortConfig_Default(HalState* state) {
    HalStorageState* hal = StorageState(state);
    if (!hal) return;
    for (int i = 0; i < 3; ++i) SetSerial(hal, i, 115200);
    SetNet(hal);
    for (int i = 0; i < 2; ++i) {
        hal->ntrip[i] = NtripConfig{};
        // The two clients get ports 9 and 10.
        hal->ntrip[i].port = static_cast<uint8_t>(9 + i);
    }
    for (int slot : {2, 3, 4, 6, 7, 8, 9, 12}) SetMode(hal, slot, kModeAuto, kModeAuto);
    // Only the transmit side of slot 19 is set; its receive mode stays as it was. The mode number
    // is looked up by name rather than written here.
    hal->streams[19].txMode = ExtractInterfaceMode("KAVEX");
    if (CanSettings* s = CAN_GetSettings()) {
        s->controller[0] = CanControllerSetting{1, 500000};
        s->controller[1] = CanControllerSetting{0, 500000};
        s->node[0] = CanNodeSetting{1, 0};
        for (int n = 1; n < CAN_NODE_NUM; ++n) s->node[n] = CanNodeSetting{0, 0};
    }
    hal->canPort[0] = CanComSetting{0, 0, 0x18, 6, 1, 0};
    for (int i = 1; i < 4; ++i) hal->canPort[i] = CanComSetting{-1, 0, 0, 0, 0, 0};
}

// Runs on top of ProcIni_PortConfig_Default for preset 3. The lasting difference is the second
// serial port, which drops from 115200 to 19200 baud.
void ProcIni_PortConfig_Default_DL(HalState* state) {
    HalStorageState* hal = StorageState(state);
    if (!hal) return;
    SetSerial(hal, 0, 115200);
    SetSerial(hal, 1, 19200);
    SetSerial(hal, 2, 115200);
    for (int slot : {2, 3, 4}) SetMode(hal, slot, kModeAuto, kModeAuto);
}

// Replaces the subscription list with the factory set. The choice depends on config.rtkMode, so
// that must hold its new value before this call, and for a zero rtkMode also on the board model
// row.
void ProcIni_LogConfig_Default(HalState* hal) {
    if (!hal) return;
    EmptyLogs();
    std::vector<PresetLog> logs;
    // With a non-zero rtkMode, COM2 sends RTCM messages, the five observation messages each second
    // and the two slower ones every 5 and 10 seconds, while COM3 gets a position sentence.
    if (hal->config.rtkMode != 0) {
        for (const char* l : {"RTCM1074", "RTCM1084", "RTCM1094", "RTCM1114", "RTCM1124"})
            logs.push_back({"COM2", l, 1});
        logs.push_back({"COM2", "RTCM1006", 5});
        logs.push_back({"COM2", "RTCM1033", 10});
        logs.push_back({"COM3", "GPGGA", 1});
    } else {
        const int model = BoardModelRow();
        // Adds four logs to a port, or six with the INS pair. Two ports with the pair make 12
        // entries, well below the 32 that AppendLogs accepts.
        auto four = [&](const char* port, bool ins) {
            for (const char* l : {"BESTPOSA", "HEADINGA", "GPGGA", "GPRMC"}) logs.push_back({port, l, 0.2});
            if (ins) {
                logs.push_back({port, "INSPVAXA", 0.2});
                logs.push_back({port, "INSCONFIGA", 60});
            }
        };
        // Rows 1 to 8 use COM3 and ICOM4, with INS logs for 7 and 8 only. The branches below move
        // the first port to COM1. A row in none of the branches, such as 0, 20 or 21, ends up with
        // an empty list.
        if (model >= 1 && model <= 8) {
            four("COM3", model >= 7);
            four("ICOM4", model >= 7);
        } else if (model == 19) {
            four("COM1", false);
            four("ICOM4", false);
        } else if ((model >= 9 && model <= 18) || model == 22) {
            four("COM1", true);
            four("ICOM4", true);
        } else if (model == 29) {
            for (const char* l : {"BESTPOSA", "HEADINGA", "GPGGA"}) logs.push_back({"COM1", l, 0.2});
        }
    }
    AppendLogs(logs);
}

// Empties the list again, so for preset 3 this set replaces the one ProcIni_LogConfig_Default has
// just built. It takes no account of rtkMode or the board model.
void ProcIni_LogConfig_Default_DL(HalState* hal) {
    if (!hal) return;
    EmptyLogs();
    std::vector<PresetLog> logs;
    for (const char* l : {"GPGGA", "GPRMC", "GPGST", "PTNLAVR"}) logs.push_back({"COM3", l, 0.2});
    for (const char* l : {"BESTPOSA", "HEADINGA", "GPGGA", "GPRMC"}) logs.push_back({"ICOM4", l, 0.2});
    AppendLogs(logs);
}

// With DHCP the address stays as the fresh EthSetting leaves it; otherwise the preset address is
// filled in. Netmask and gateway are written either way.
void ProcIni_EthConfig_Default(HalState* hal, int dhcp) {
    if (!hal) return;
    EthSetting& e = hal->eth;
    e = EthSetting{};
    e.mode = dhcp ? 1 : 2;
    if (!dhcp) PresetAddress("eth.preset_address", "192.168.1.100", e.address);
    e.netmask[0] = e.netmask[1] = 255;
    PresetAddress("eth.preset_gateway", "192.168.1.1", e.gateway);
}

// Resets the positioning options but not rtkMode, which it reads to pick the observation interval.
// A non-zero dhcp also selects a different frequency table, so the argument affects more than the
// network.
void ProcIni_RtkConfig_Default(HalState* state, int dhcp) {
    HalStorageState* hal = StorageState(state);
    if (!hal) return;
    HalConfigBlock& c = hal->config;
    if (c.rtkMode != 0) {
        c.obsInterval = 0.5;
    } else {
        const int model = BoardModelRow();
        // Rows 3, 4 and 6 work at twice the pace of the other boards, 0.1 against 0.2.
        c.obsInterval = (model == 3 || model == 4 || model == 6) ? 0.1 : 0.2;
    }
    c.posInterval = 1.0;
    c.gpsRefWeek = 2079;
    // The trace level is kept in several places: two run-time settings, the configuration block
    // and, through ProcSHM_UpdateTraceLevel, the shared memory. They are zeroed together so that
    // they agree.
    tracelevel(0);
    tracelevelapp(0);
    c.appTraceLevel = 0;
    ProcSHM_UpdateTraceLevel(0);
    hal->lastPos = LastPosition{};
    PtlRnssPackage_SetNMEATALKERID(1);
    hal->rawRate = 10;
    hal->rawInterval = 0.1;
    c.elevationMask = 5;
    c.snrMask = 20;
    c.rtkTimeout = 30;
    c.baseline[0] = c.baseline[1] = 0;
    c.baselineFlag = 0;
    c.qualityLevel = 1;
    c.qualityCheck = 1;
    c.clkBiasCheck = 1;
    c.gloAmbMode = 1;
    c.posMode[0] = 2;
    c.navSys = 255;
    std::memset(c.basePos, 0, sizeof c.basePos);
    c.velSmooth = 1.0;
    const double iono[4] = {0.2, 12, 17, 1};
    std::memcpy(c.ionoArgs, iono, sizeof iono);
    c.posSmooth = c.avrSmooth = 0;
    // The two tables differ at indexes 2, 5 and 6 only. Index 2, for example, is 1536 normally and
    // 0 with DHCP.
    static const uint32_t kMaster[7] = {120, 384, 1536, 88, 3, 4096, 16385};
    static const uint32_t kMasterDhcp[7] = {120, 384, 0, 88, 3, 0, 5};
    int row = 0;
    const int type = GetBoardHWType();
    ProcHal_GetBoardModelType(&row);
    // Needs both hardware type 4 and model row 3 or 4. Only such a board gets non-zero slave
    // entries, and only without DHCP.
    const bool dualBds = type == 4 && (row == 3 || row == 4);
    for (int i = 0; i < 7; ++i) {
        c.freq.master[i] = dhcp ? kMasterDhcp[i] : kMaster[i];
        c.freq.slave[i] = 0;
    }
    if (!dhcp && dualBds) {
        c.freq.slave[2] = 2560;
        c.freq.slave[4] = 5;
        c.freq.slave[6] = 5;
    }
    // Has to come after the last write to the master and slave tables, since it works from their
    // contents.
    ComposeAllSys(&c, 0);
    ComposeAllSys(&c, 1);
}

void ProcIni_TrkConfig_Default(HalState* state) {
    HalStorageState* hal = StorageState(state);
    if (!hal) return;
    std::memset(hal->exsat, 0, sizeof hal->exsat);
    // In binary 0111 1101: bits 0 and 2 to 6 are set and bit 1, SBAS, is clear. ProcIni_Default
    // uses the same value.
    hal->trackSys = 0x7D;
}

void ProcIni_GloIFB_Default(HalState* state) {
    HalStorageState* hal = StorageState(state);
    if (hal) kavex_getdefaultifb(&hal->rcv.gloIfbTable, 1);
}

// Repeats the matching values of ProcIni_Default and also resets antennaMode, which the start-up
// defaults leave alone.
void ProcIni_HalPara_Default(HalState* state) {
    HalStorageState* hal = StorageState(state);
    if (!hal) return;
    GaussDefaults(hal);
    hal->board->antennaMode = 0;
    std::memset(hal->datumShift, 0, sizeof hal->datumShift);
    hal->headingOffset = hal->pitchOffset = hal->headingVel = 0;
    hal->testMode = hal->testModePort = 0;
    hal->outputSource = 0;
    hal->diffStationId = 0;
    FreqOutDefaults(hal);
    hal->enuResetThreshold = 0.1;
    hal->autoSelfCheck = 0;
    hal->autoSelfCheckLevel = 0;
    hal->board->ppsOffsetNs = -800;
}

// Resets the INS part of the configuration. The non-holonomic, wheel and external lever arms are
// not touched, nor are the IMU centre offset and axes, which ProcIni_ImuDefault supplies.
void ProcIni_INSConfig_Default(HalState* state) {
    HalStorageState* hal = StorageState(state);
    if (!hal) return;
    hal->config.imuType = 0;
    ins_config& k = hal->config.insConfig;
    LeverArmConfig& a = k.arms;
    std::memset(a.ant1, 0, sizeof a.ant1), std::memset(a.ant2, 0, sizeof a.ant2);
    std::memset(a.ant1Sd, 0, sizeof a.ant1Sd), std::memset(a.ant2Sd, 0, sizeof a.ant2Sd);
    std::memset(a.user, 0, sizeof a.user);
    a.ant1Frame = a.ant2Frame = a.userFrame = 1;
    a.ant1Source = a.ant2Source = a.userSource = 1;
    VehicleConfig& v = k.vehicle;
    v.rbvSource = 1;
    // The list holds pointers, so the size is spelled out as three doubles; sizeof *p would cover
    // just one.
    for (double* p :
         {v.rbvCommand, v.rbvCommandSd, v.rbvCalibrated, v.rbvCalibratedSd, v.rbvDevice, v.rbvDeviceSd})
        std::memset(p, 0, 3 * sizeof(double));
    v.rbuSource = 1;
    std::memset(v.rbu, 0, sizeof v.rbu);
    hal->insFile.alignVel = 2.0;
    k.process.alignMode = 3;
    // 127 is 0x7F, the seven lowest bits set. ProcIni_Save_INSConfig writes this mask under the
    // key upt_obs.
    k.process.enabledKinds = 127;
    k.process.profile = 1;
    // A zeroed record has a position of length 0, so ProcIni_Save_INSConfig writes no alignment
    // keys unless ProcSHM_LoadSavedAlign fills it first.
    std::memset(hal->config.savedAlign, 0, sizeof hal->config.savedAlign);
}

// Applies a factory preset to the state in memory; saving it is up to the caller. Presets 0 and 2
// clear rtkMode, 1 sets it and any other number keeps it; 2 also selects DHCP. Settings outside
// the called groups, such as fixDelay, storageDevice and ec20Mode, survive a preset.
void ProcIni_Config_Default(HalState* hal, int preset) {
    if (!hal) return;
    // rtkMode comes first because the log and RTK steps below read it.
    if (preset == 0 || preset == 2) hal->config.rtkMode = 0;
    if (preset == 1) hal->config.rtkMode = 1;
    ProcIni_PortConfig_Default(hal);
    ProcIni_LogConfig_Default(hal);
    ProcIni_EthConfig_Default(hal, preset == 2);
    ProcIni_RtkConfig_Default(hal, preset == 2);
    ProcIni_TrkConfig_Default(hal);
    ProcIni_GloIFB_Default(hal);
    ProcIni_HalPara_Default(hal);
    ProcIni_INSConfig_Default(hal);
    // Must stay last, as these two calls overwrite parts of what the general port and log steps
    // have set.
    if (preset == 3) {
        ProcIni_PortConfig_Default_DL(hal);
        ProcIni_LogConfig_Default_DL(hal);
    }
}

// Fills in the IMU centre lever arm and axis codes. Mode 1 picks the case by board model row, mode
// 0 by IMU type, and any other mode leaves the configuration unchanged.
void ProcIni_ImuDefault(ins_config* config, int mode, int imuType) {
    if (!config) return;
    struct Case {
        double la[3];
        int axes[3];
    };
    static const Case kA = {{0.02352, -0.02758, -0.00128}, {1, 0, 5}};
    static const Case kB = {{-0.00101, -0.03288, 0.00037}, {3, 4, 2}};
    // Same lever arm as kB; only the axis codes differ. It is used for IMU type 14, and only in
    // mode 1.
    static const Case kB14 = {{-0.00101, -0.03288, 0.00037}, {4, 3, 5}};
    static const Case kC = {{0.0104761, -0.0404177, 0.00518}, {0, 4, 5}};
    static const Case kD = {{0.02607, 0.04541, -0.0028}, {3, 4, 2}};
    static const Case kE = {{0.025, 0.0438, -0.005135}, {1, 0, 2}};
    static const Case kZero = {{0, 0, 0}, {0, 1, 2}};
    const Case* c = nullptr;
    if (mode == 1) {
        int row = 0;
        ProcHal_GetBoardModelType(&row);
        if (row == 9 || row == 10)
            c = &kA;
        else if (row == 11 || row == 12 || row == 13 || row == 16 || row == 17 || row == 18)
            c = imuType == 14 ? &kB14 : &kB;
        else if (row == 14 || row == 15)
            c = &kC;
        else if (row == 22)
            c = &kD;
        else if (row == 21)
            c = &kE;
        else
            c = &kZero;
    } else if (mode == 0) {
        // Types 3 and 11 share a case here, just as ProcIni_Save_INSConfig stores type 11 as 3.
        c = (imuType == 3 || imuType == 11) ? &kA : &kB;
    }
    if (!c) return;
    // Raw copies sized by the case table, so centreOffset must hold three doubles and imu.axes
    // three values as wide as int.
    std::memcpy(config->arms.centreOffset, c->la, sizeof c->la);
    std::memcpy(config->imu.axes, c->axes, sizeof c->axes);
}
