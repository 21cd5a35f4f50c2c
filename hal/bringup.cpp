/*
 * Turns an allocated receiver state into a running receiver and takes it apart again.
 * ProcHal_InitOpt fills the configuration from defaults and files and derives further settings
 * from it. ProcHal_StreamInit then hands the state to the board layer, opens the streams, loads
 * the basebands once their stream is open and starts the timing and sensor services, while
 * ProcHal_INS_Init builds the inertial engine from the same configuration block. The stages share
 * one HalModuleState, so the configuration must be in place before the streams and the engine read
 * it. ProcHal_DeInit releases what they hold and deletes the record last.
 */
#include "hal/bringup.h"
#include "platform/os.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "gnss/geoid.h"
#include "gnss/projection.h"
#include "gnss/rtcm.h"
#include "gnss/satno.h"
#include "platform/board.h"
#include "platform/gpio.h"
#include "hal/console.h"
#include "hal/base/data_queue.h"
#include "runtime/dlink.h"
#include "hal/hal_state.h"
#include "hal/storage/navfiles.h"
#include "hal/board/board_test.h"
#include "hal/board/status_led.h"
#include "ins/imu_temp.h"
#include "source/baseband_bringup.h"
#include "source/baseband_protocol.h"
#include "source/board_periph.h"
#include "source/bus_access.h"
#include "source/clock_steering.h"
#include "source/event_timer.h"
#include "source/imu.h"
#include "source/imu_chips.h"
#include "source/rf_chips.h"
#include "hal/command/command_settings.h"
#include "hal/command/port_commands.h"
#include "hal/command/maint_commands.h"
#include "ptl/command_tables.h"
#include "hal/storage/config_file.h"
#include "hal/storage/file_task.h"
#include "hal/storage/firmware_update.h"
#include "hal/receive/odometer.h"
#include "ins/igt_config.h"
#include "ins/ins_context.h"
#include "ins/ins_engine.h"
#include "ins/post_proc.h"
#include "hal/output/schedule.h"
#include "hal/output/rtcm_out.h"
#include "hal/receive/imu_task.h"
#include "runtime/os_wrap.h"
#include "hal/startup.h"
#include "runtime/trace.h"
#include "ipc/kxipc.h"
#include "stream/can.h"
#include "stream/netcfg.h"
#include "platform/task_block.h"

// Indexed by stream slot in step with kDefaultStreamPaths, so a row is changed in both tables
// together.
const int kDefaultStreamKinds[22] = {16, 17, 1,  1,  1,  1,  3,  3,  4,  4,  7,
                                     10, 15, 15, 15, 15, 14, 14, 14, 14, 14, 14};
// An entry of 128 characters or more would make ProcHal_StreamInit skip its slot. That function
// also compares the opened path with the text of slot 0 to start the baseband bring-up, so this
// text cannot be changed here alone.
const char* const kDefaultStreamPaths[22] = {
    "/spiflash1",
    "/dev/spidev0.0:",
    "",
    "/tyCo/1:115200:8:N:1:N",
    "/tyCo/2:115200:8:N:1:N",
    "/tyCo/3:115200:8:N:1:N",
    ":6666",
    "",
    "",
    "",
    "",
    "",
    "CCOM1 1 J1939 126720 7 FE",
    "",
    " ",
    "",
    "log.txt::1000000",
    "kxRaw.bin::1000000",
    "kxAsc.asc::1000000",
    "kxWeb::100000",
    "kxBin.bin::1000000",
    "EC20::10000",
};

namespace {

// Working copy first, backup second. ProcHal_InitOpt copies in either direction, depending on
// whether the working copy loads.
constexpr const char* kRestored[3][2] = {
    {"/ram0/cnf.ini", "/tffs1/cnf.ini"},
    {"/ram0/eph.dat", "/tffs1/eph.dat"},
    {"/ram0/alm.dat", "/tffs1/alm.dat"},
};

// Loads one baseband processor, with one retry; true when loaded.
bool loadProcessor(Stream* fpga, int processor) {
    if (LoadFpgaIni(fpga, processor) >= 0) return true;
    trace(0, "PB:     Retry\n");
    return LoadFpgaIni(fpga, processor) >= 0;
}

// Each step depends on the one before, and a failure simply returns: the caller gets no result,
// and pbLoaded is what tells later code whether both processors run.
void basebandBringUp(HalState* hal, Stream* fpga) {
    FPGA_GetStream(hal->board);
    if (Corvel_Init() != 0) return;
    ZervaReset_Hard();
    ZervaReset_Soft(fpga);
    BoardStatus* st = GB_GetStatus();
    if (!loadProcessor(fpga, 0)) return;
    if (st->pbLoaded) {
        // Cleared before the second load, so a non-zero value afterwards was set since then and is
        // not left over from processor 0.
        st->pbLoaded = 0;
        if (!loadProcessor(fpga, 1)) return;
        if (st->pbLoaded) {
            st->pbLoaded = 0;
            if (ZervaReset_AfterLoad(fpga) != 0) return;
            if (Zerva_WaitPBRuning(fpga, 0) != 0 || Zerva_WaitPBRuning(fpga, 1) != 0) return;
            // Set again only after the post-load reset and after both processors report running. A
            // return above leaves the flag at 0, which also keeps the power-on reset line below
            // untouched.
            st->pbLoaded = 1;
        }
    }
    if (st->pbLoaded && (hal->boardType == 9 || hal->boardType == 10)) ProcHal_SET_FPGA_PS_POR(1);
}

void readTemperature(HalModuleState* hal) {
    hal->thermalFd = ::open(BoardDevicePath("/thermal-sensor"), O_RDONLY | O_CLOEXEC);
    // Descriptor 0 counts as a failure here too, but it is a real open file and has to be closed.
    // Storing -1 keeps ProcHal_StreamDeInit from closing it a second time.
    if (hal->thermalFd < 1) {
        if (hal->thermalFd == 0) ::close(hal->thermalFd);
        hal->thermalFd = -1;
        trace(1, "open thermal sensor err\n");
        SetBoardTemperature(hal, 0.0);
        return;
    }
    SetBoardTemperature(hal, ProcHal_GetARMTemp());
}

}  // namespace

// Later steps override earlier ones: defaults, then the restored files, then the loaded
// configuration, then the values derived from it. The result is 0 even for a null state, so it
// says nothing about success.
int ProcHal_InitOpt(HalState* state) {
    HalModuleState* hal = ModuleState(state);
    if (!hal) return 0;
    ProcIni_Default(hal);
    for (const auto& f : kRestored) {
        if (LoadRomFile(f[0]) >= 1) {
            // The backup is rewritten only when the checksums differ, so an unchanged file costs
            // no write at each start.
            if (CheckSumFile(f[0], 0) != CheckSumFile(f[1], 0)) {
                ProcHal_CopyFile(f[0], f[1]);
                trace(1, "backup %s\n", f[0]);
            }
        } else {
            ProcHal_CopyFile(f[1], f[0]);
            trace(1, "load %s fail, use backup now\n", f[0]);
        }
    }
    ProcIni_Load(hal);
    HalConfigBlock& c = hal->config;
    // Set after the load, so a value from the configuration file cannot survive.
    c.insHwOption = 2;
    if (hal->boardType == 16) hal->board->antennaMode = 1;
    kavex_setgloifb_rtcm1230(&hal->rcv.own_glo_bias, nullptr, 2, 1);
    // In this mode the interval and antenna mode are forced. A base position at the origin or a
    // zero station id is only traced; start-up goes on.
    if (c.rtkMode == 1) {
        c.obsInterval = 0.5;
        hal->board->antennaMode = 1;
        double len = std::sqrt(c.basePos[0] * c.basePos[0] + c.basePos[1] * c.basePos[1] +
                               c.basePos[2] * c.basePos[2]);
        if (len < 1e-6) trace(1, "no refstation.\n");
        if (hal->diffStationId == 0) trace(1, "no staid.\n");
    }
    // False northing, false easting and scale of the stored projection.
    const ProjectionSetting& pj = hal->projection;
    // Both values must be positive: invF is a divisor, and a projection that was not filled in
    // leaves the current parameters alone.
    if (pj.a > 0.0 && pj.invF > 0.0) {
        SetCoordinatePara(0, pj.a, 1.0 / pj.invF, pj.n0, pj.e0, pj.scale);
    }
    uint32_t mask = c.freq.master[6];
    if (GetHardwareMode() == 1) mask |= c.freq.slave[6];
    uint8_t codes[3];
    // Picks three codes from the frequency bits. With bits 0, 14 and 15 set (0xC001) the result is
    // 40, 24, 27; with bit 15 alone (0x8000) it is 0, 27, 42. Code 27 therefore sits in the second
    // place when bit 15 stands alone and in the third when bit 14 is set as well.
    codes[0] = (mask & 1u) ? 40 : (mask & (1u << 13)) ? 47 : 0;
    const bool b15 = mask & (1u << 15), b14 = mask & (1u << 14);
    codes[1] = (b15 && !b14) ? 27 : 24;
    codes[2] = (b15 && b14) ? 27 : 42;
    setsyscode(255, codes);
    std::memcpy(c.bdsObsCodes, codes, 3);
    // An imuType of -1 means no IMU. With one, bit 1 of qualityCheck is cleared, so 3 becomes 1;
    // without one, output source 2 falls back to 1.
    if (c.imuType != -1) {
        c.qualityCheck &= static_cast<uint8_t>(~2u);
    } else if (hal->outputSource == 2) {
        hal->outputSource = 1;
    }
    c.veskSource = hal->outputSource == 3 ? 1 : 0;
    return 0;
}

int ProcHal_GetStrPath(HalState* state, int family, int index, char* path, int* kind) {
    HalModuleState* hal = ModuleState(state);
    if (!hal || !path || !kind) return -1;
    const size_t room = 128;
    switch (family) {
        case HAL_FAMILY_SERIAL: {
            if (index < 0 || index > 3) return -1;
            const SerialPortSetting& s = hal->serial[index];
            if (ProcIni_CheckComConfig(&s) != 0) return -1;
            // Port index 2 is device 4 on board type 9. With 115200 baud, 8 data bits, no parity
            // and 1 stop bit its path reads "/tyCo/4:115200:8:N:1:N".
            int device = (index == 2 && hal->boardType == 9) ? 4 : index;
            char parity = s.parity == 1 ? 'O' : s.parity == 2 ? 'E' : 'N';
            std::snprintf(path, room, "%s%d:%d:%d:%c:%d:N", "/tyCo/", device, static_cast<int>(s.baud),
                          s.dataBits, parity, s.stopBits);
            *kind = STR_SERIAL;
            return 0;
        }
        case HAL_FAMILY_NET: {
            if (index < 0 || index > 3) return -1;
            const NetPortSetting& n = hal->net[index];
            // A protocol other than 1 or 2 still returns 0, with STR_NONE, so ProcHal_StreamInit
            // leaves the port closed instead of falling back to the default path.
            if (ProcIni_CheckEndPoint(n.endPoint) != 0) return -1;
            if (std::snprintf(path, room, "%s", n.endPoint) >= static_cast<int>(room)) return -1;
            const bool server = n.endPoint[0] == ':';
            // Protocol 1 TCP, 2 UDP; a server when the end point names no host (":port").
            *kind = n.protocol == 1   ? (server ? STR_TCPSVR : STR_TCPCLI)
                    : n.protocol == 2 ? (server ? STR_UDPSVR : STR_UDPCLI)
                                      : STR_NONE;
            return 0;
        }
        case HAL_FAMILY_NTRIP: {
            if (index < 0 || index > 1) return -1;
            const NtripConfig& n = hal->ntrip[index];
            if (ProcIni_CheckEndPoint(n.endPoint) != 0) return -1;
            if (std::snprintf(path, room, "%s:%s@%s/%s:", n.user, n.password, n.endPoint, n.mountPoint) >=
                static_cast<int>(room))
                return -1;
            *kind = n.type == 1 ? STR_NTRIPCLI : n.type == 2 ? STR_NTRIPC_S : STR_NONE;  // 1 CLIENT, 2 SERVER
            return 0;
        }
        case HAL_FAMILY_CAN: {
            if (index < 0 || index > 3) return -1;
            CanComSetting& c = hal->canPort[index];
            if (ProcIni_CheckCANComConfig(&c) != 0) return -1;
            // The reference points into the configuration, so this resets the stored setting
            // itself and keeps only the -1.
            if (c.node == -1) {
                c = CanComSetting{};
                c.node = -1;
            }
            std::snprintf(path, room, "CCOM%d %d %s %d %d %x", index + 1, c.node, GetCANPtlName(c.protocol),
                          static_cast<int>(c.pgn), c.priority, c.sourceAddress);
            *kind = STR_CAN;
            return 0;
        }
        default:
            return -1;
    }
}

int ProcHal_StreamInit(HalState* state, const int* kinds, const char* const* paths) {
    HalModuleState* hal = ModuleState(state);
    if (!hal || !kinds || !paths) return 0;
    // Comes first because it registers the board record and settings that the board layer works
    // with.
    ProcHal_HandDownBoard(hal);
    ProcBoardTest_OnBoardCheck();
    CANPort_Init();
    CANNode_Init();
    int modelRow = 0;
    ProcHal_GetBoardModelType(&modelRow);
    hal->boardModelRow = modelRow;

    int opened = 0;
    for (int slot = 0; slot < HAL_STREAM_NUM; ++slot) {
        Stream* s = &hal->streams[slot];
        int index = 0;
        int family = ProcHal_StreamIndex2Type(slot, &index);
        const int portId = ProcHal_ComIndex2Type(index, family);
        s->portId = portId;
        Str_Init(s);
        // Set before Str_Init so the id is there during the call, and again here so it holds
        // whatever the call leaves in the record.
        s->portId = portId;
        char path[128];
        int kind = 0;
        if (ProcHal_GetStrPath(hal, family, index, path, &kind) != 0) {
            if (!paths[slot] || std::strlen(paths[slot]) >= 128) continue;
            std::snprintf(path, sizeof path, "%s", paths[slot]);
            kind = kinds[slot];
        }
        if (kind == STR_NONE || path[0] == 0) continue;
        // On these two model rows slot 2 stays closed even when the configuration names a path for
        // it.
        if (slot == 2 && (modelRow == 5 || modelRow == 6)) continue;

        // A result of 0 is a failed open. For the IMU stream of a receiver without an IMU that is
        // expected, so it enables the LEDs instead of tracing an error. One failed slot does not
        // stop the others.
        if (Str_Open(s, kind, STR_MODE_R | STR_MODE_W, path) == 0) {
            if (kind == STR_IMU && hal->config.imuType == -1) {
                std::atomic_ref<uint8_t>(hal->board->ledEnable).store(1);
            } else {
                trace(0, "PORT:   %s Config Err\n", GetEECHOStr(portId));
            }
            Str_Close(s);
            continue;
        }
        ++opened;
        // Runs inside the loop, so the baseband load is attempted before the later slots open. Its
        // failure does not change the returned count.
        if (std::strcmp(path, "/spiflash1") == 0) basebandBringUp(hal, s);
    }
    trace(0, "PORT:   Config Done\n");

    if (hal->eth.mode == 2) SetSysIPAddrMask(hal->eth.address, hal->eth.netmask);
    SetSysGateWay(hal->eth.gateway);
    Reset();
    EventIn_Init();
    readTemperature(hal);
    vxADC_Init();
    VoltMonitorShow();
    SetPPSAdjustStatus(0);
    GB_Set1ppsPulse(0);
    ClkLoopFilterReset(1);
    PtlBp_SetPPSTMCR_Single(46875000u, 0);
    PtlBp_SetPPSTMCR_Single(46875000u, 1);
    GB_GetStatus()->timeHold = 0;
    return opened;
}

void ProcHal_InsDefaults(int type, int hwOption, ins_config* insConfig) {
    DeviceInfo header;
    hardware_etype2info(type, &header, hwOption);
    igt_ins_config(insConfig, type, &header);
    ProcIni_ImuDefault(insConfig, 1, type);
    ProcIni_Load_INSConfig(insConfig, nullptr);
    ProcIni_Load_KFConfig(insConfig, nullptr);
    // These overrides follow the file loaders, so for types 12 and 4 they win over the
    // configuration file.
    if (type == 12) insConfig->process.cacheMode = 10;
    if (type == 4) insConfig->imu.gyroScale = 3.901114878954058e-9;
}

int ProcHal_INS_Init(HalState* state) {
    HalModuleState* hal = ModuleState(state);
    if (!hal) return -1;
    HalConfigBlock& c = hal->config;
    trace(1, "IMU Type: %d\n", c.imuType);
    int type = c.imuType == 3 ? 11 : c.imuType;

    // Working copy of the block; the loaders see it from the IMU-type word to
    // the end of the wheel settings.
    static_assert(offsetof(HalConfigBlock, odoWheel) + sizeof(HalConfigBlock::odoWheel) -
                      offsetof(HalConfigBlock, imuType) ==
                  3696);
    // One block per task, kept between calls; the assignment below wipes what an earlier call left
    // in it.
    static thread_local TaskBlock<HalConfigBlock> held;
    if (!held.get()) return -1;
    HalConfigBlock& working = *held.get();
    working = HalConfigBlock{};
    ins_config& insConfig = working.insConfig;
    DmiWheelConfig& wheel = working.odoWheel;

    ProcHal_InsDefaults(type, c.insHwOption, &insConfig);
    config_dmi_wheel_init(&wheel);
    // Odometer inputs: the DMI kind and the wheel source of each mapped input, else 0.
    for (int i = 0; i < 6; ++i) {
        int32_t mapped[2] = {0, 0};
        if (!hal->dmi[i].on || ProcRcv_DMI_SourceExchange(hal->dmi[i].source, mapped) != 0) {
            // Clears both values again, as a refused exchange may already have written one.
            mapped[0] = mapped[1] = 0;
        }
        insConfig.process.wheelCodes[i] = mapped[0];
        wheel.source[i] = mapped[1];
    }
    if (insConfig.process.profile == 33) insConfig.process.profile = 1;
    insConfig.process.smoothMode = 2;   // output smoothing by time
    insConfig.process.smoothKinds = 7;  // of position, velocity and attitude

    // The shared configuration is changed only here, once the working copy is complete. The engine
    // below is then built from the stored block, not from the task's copy.
    c.insConfig = insConfig;
    std::memcpy(c.insConfig2, working.insConfig2, sizeof c.insConfig2);
    std::memcpy(c.insConfig3, working.insConfig3, sizeof c.insConfig3);
    c.odoWheel = wheel;

    hal->ins = nav_proc_init_ins(&c.insConfig);
    if (!hal->ins) return -1;
    ImuSetTorPara(c.insConfig.imu.interval);
    hal->ins->transfer = static_cast<igt_transfer*>(ProcSHM_GetRng(SHM_CH_IMU));
    igt_transfer_init(hal->ins->transfer);
    ins_set_propagate_sink(ProcRcv_SendPropagate);
    imu_Filter_Init(&hal->imuFilter);
    trace(1, "imu_cali: %d %d\n", hal->imuCalibration, static_cast<int>(hal->imuFilter.window));
    return 0;
}

// Clearing the pointer makes a second call harmless, which matters because ProcHal_DeInit calls
// this as well.
int ProcHal_INS_DeInit(HalState* hal) {
    if (hal && hal->ins) {
        nav_proc_deinit_ins(hal->ins);
        hal->ins = nullptr;
    }
    return 0;
}

void ProcHal_StreamDeInit(HalState* hal) {
    if (!hal) return;
    for (Stream& s : hal->streams) {
        // A non-null lock marks a stream that was set up. The stream is closed before its lock
        // goes, and the null stops a repeated call from deleting it twice.
        if (!s.lock) continue;
        Str_Close(&s);
        semDelete(s.lock);
        s.lock = nullptr;
    }
    if (hal->thermalFd >= 0) ::close(hal->thermalFd);
    hal->thermalFd = -1;
    vxADC_DeInit();
}

void ProcHal_DeInit(HalState* shared) {
    HalModuleState* hal = ModuleState(shared);
    if (!hal) return;
    ProcUpdate_Release(hal);  // an update in progress ends with the state it runs on
    ProcHal_StreamDeInit(hal);
    ProcDATA_DeInit(hal->dataQueue);
    hal->dataQueue = nullptr;
    if (hal->stateLock && semDelete(hal->stateLock) != OK) consolePerror("semDelete fail");
    if (hal->handOverLock && semDelete(hal->handOverLock) != OK) consolePerror("semDelete fail");
    DestroySemB(hal->semObs);
    DestroySemB(hal->semNav);
    DestroySemB(hal->semImu);
    DBLinkDeInit(&FreqLink);
    ProcHal_INS_DeInit(hal);
    ProcHal_FreeGeoid();
    if (hal->nullFd >= 0) ::close(hal->nullFd);
    // Each global is cleared only if it still points at this state, so another registered state
    // stays in place. It has to happen before the delete, or the globals would point at freed
    // memory.
    if (GetGlobalHal() == hal) __atomic_store_n(&g_pHal, nullptr, __ATOMIC_RELEASE);
    if (Source_GetRcvState() == hal->board) Source_SetRcvState(nullptr);
    if (Rcv_GetSettings() == &hal->rcv) Rcv_SetSettings(nullptr);
    delete ModuleState(hal);  // ProcHal_Init made the whole record
}

// GPIO line 120: the basebands' power-on reset on board types 9 and 10.
void ProcHal_SET_FPGA_PS_POR(int level) {
    vxbGpioAlloc(120);
    vxbGpioSetDir(120, GPIO_DIR_OUTPUT);
    vxbGpioSetValue(120, level ? 1 : 0);
}

// The board layer gets pointers into this state, not copies, so they are valid only until
// ProcHal_DeInit. The board type, batch and noImu are copied, so a later change needs another
// call.
void ProcHal_HandDownBoard(HalState* state) {
    HalModuleState* hal = ModuleState(state);
    if (!hal) return;
    RcvBoardState& b = *hal->board;
    b.boardType = static_cast<uint32_t>(hal->boardType);
    std::memcpy(b.batch, hal->batchNumber, sizeof b.batch);
    b.config = &hal->config;
    b.streams = hal->streams;
    b.noImu = hal->config.imuType == -1 ? 1 : 0;
    Source_SetRcvState(&b);
    hal->rcv.lock = hal->stateLock;
    hal->rcv.config = &hal->config;
    Rcv_SetSettings(&hal->rcv);
}
