#include "hal/seams.h"

#include "hal/bringup.h"
#include "hal/command/command_dispatch.h"
#include "hal/command/command_nmea.h"
#include "hal/storage/navfiles.h"
#include "hal/receive/hooks.h"
#include "hal/command/hooks.h"
#include "hal/console.h"
#include "hal/output/hooks.h"
#include "hal/output/rtcm_out.h"
#include "hal/startup.h"
#include "hal/storage/dataopt.h"
#include "hal/storage/firmware_update.h"
#include "hal/hal_state.h"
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
#include "hal/receive/odometer.h"
#include "hal/base/data_queue.h"
#include "ins/post_proc.h"
#include "hal/output/schedule.h"
#include "runtime/dlink.h"
#include "hal/output/send.h"
#include "hal/vehicle/can_converter.h"
#include "ptl/rnss_sentence.h"
#include "ptl/mcu_frames.h"
#include "ptl/can_vehicle.h"
#include "ins/ins_context.h"
#include "ipc/lte_queue.h"
#include "platform/settings.h"
#include "platform/unplugged.h"
#include "rcv/raw_state.h"
#include "ptl/imu_logs.h"
#include "runtime/fbuffer.h"
#include "runtime/trace.h"
#include "source/imu_sample.h"
#include "stream/can.h"
#include "source/board_state.h"
#include "source/bus_access.h"
#include "stream/stream.h"

namespace {

void TraceOut(HalState* state, const char* data, int length) {
    ProcPackDist_Dist(state, LOG_OUTPUT_MODE, data, length, 0);
}

bool TraceRunning(HalState* state) {
    return state && __atomic_load_n(&state->runFlag, __ATOMIC_ACQUIRE) != 0;
}

constexpr TraceSink kTraceSink{
    .output = TraceOut,
    .running = TraceRunning,
    .globalState = GetGlobalHal,
};

constexpr StreamHooks kStreamHooks{
    .initRtcmSta = ProcHal_InitRtcmSta,
    .portName = GetEECHOStr,
};

constexpr CanPortHooks kCanHooks{
    .rcvFilter = PtlCAN_GetRcvFilter,
    .protocolName = GetCANPtlName,
    .protocolExt = GetCANPtlExt,
    .unpack = PtlCAN_UnpackData,
    .wheelSpeed = ProcRcv_DMI_Process,
    .clockPara = GetArmClockPara,
};

void PathRefused(const char* boardPath) {
    trace(1, "path %s refused: not on a board file system\n", boardPath);
}
void BoardUnplugged(const char* text) {
    trace(1, "%s", text);
}

// The INS-processing word of the INS navigation context (-1: no context).
int InsGetProcessing() {
    HalState* hal = GetGlobalHal();
    return hal && hal->ins ? ins_get_processing(hal->ins) : -1;
}
int InsSetProcessing(int on) {
    HalState* hal = GetGlobalHal();
    return hal ? ins_set_processing(hal->ins, on) : -1;
}

constexpr SourceServices kSourceServices{
    .hardwareMode = GetHardwareMode,
    .singleAntMode = GetSingleAntMode,
    .boardModelType = ProcHal_GetBoardModelType,
    .ptimeReset = PTime_Reset,
    .setPPSAdjustStatus = SetPPSAdjustStatus,
    .clkLoopFilterReset = ClkLoopFilterReset,
    .insGetProcessing = InsGetProcessing,
    .insSetProcessing = InsSetProcessing,
};

// The data path's way up: the command layer, the output side's writers, the
// navigation files, the differential LED, the firmware-update decoder.
constexpr RcvHooks kRcvHooks{
    .textCommand = decode_novatelCmd,
    .sentenceCommand = decode_nmeaCmd,
    .writeTarget = ProcPackDist_WriteData,
    .writePort = ProcPackDist_WritePort,
    .holdWrites = ProcPackDist_HoldWakes,
    .saveEph = ProcHal_SaveEph,
    .saveAlm = ProcHal_SaveAlm,
    .setDiffLed = ProcLED_SetDiffLedStatus,
    .updateBytes = ProcUpdate_Update,
};

// What the output side asks of the rooms above it: the recording's list and
// data operations, the LEDs, the board services of the solution step.
constexpr OutHooks kOutHooks{
    .recordingList = ProcUpload_RawDataList,
    .dataOptPop = ProcUpload_DataOpt_Pop,
    .setDiffLed = ProcLED_SetDiffLedStatus,
    .diffLedRoutine = ProcLED_DiffLedRoutine,
    .antLedRoutine = ProcLED_AntLedRoutine,
    .voltMonitor = ProcHal_VoltMonitor,
    .updateOutputState = ProcHal_UpdateOutputState,
    .updateDmiState = ProcHal_UpdateDMIState,
    .resetByWatchDog = ResetByWatchDog,
};

// What the command layer asks of the rooms above it: the console move, the
// summary file, the board test, where a line for the user goes.
constexpr CmdHooks kCmdHooks{
    .redirectConsole = ProcHal_RedirectConsole,
    .summaryInfoFile = ProcHal_GenSummaryInfoFile,
    .boardTest = ProcBoardTest_Processing,
    .announce = ProcHal_Announce,
};

LteSettings* Lte() {
    HalModuleState* hal = ModuleState(GetGlobalHal());
    return hal ? &hal->lte : nullptr;
}

}  // namespace

// The external IMU's "$GPIMU" lines: one complete line of the port's receive
// buffer, taken under the stream lock.
static int PopPortLine(int portId, char* buffer, int size) {
    HalState* hal = GetGlobalHal();
    const int slot = ProcHal_TypeId2Stream(portId);
    if (!hal || slot < 0 || slot >= HAL_STREAM_NUM) return -1;
    Stream* s = &hal->streams[slot];
    if (!s->lock) return -1;
    Str_Lock(s);
    PortIo* io = s->object ? Str_PortIo(s) : nullptr;
    int n = -1;
    if (io && io->rxBuffer)
        n = FBufferHasLine(io->rxBuffer) == 1 ? FBufferPop(io->rxBuffer, buffer, size) : 0;
    Str_Unlock(s);
    return n;
}
static constexpr ImuSentenceOps kGpimuOps{PopPortLine, PtlKavexDepack_GPIMU};

// The post-filter's INS output: popped off the module's data queue 1013.
static int PopInsOutput(ins_output* out) {
    HalState* hal = GetGlobalHal();
    return hal ? ProcDATA_Pop_Msg(hal->dataQueue, kDataQueueInsOutputId, out, sizeof *out) : 0;
}

void HalSeams_Register() {
    Trace_RegisterSink(&kTraceSink);
    Str_RegisterHooks(&kStreamHooks);
    CAN_RegisterHooks(&kCanHooks);
    KXIPC_EC20_RegisterSettings(Lte);
    platformSetPathRefusedHook(PathRefused);
    platformSetUnpluggedHook(BoardUnplugged);

    Source_RegisterServices(&kSourceServices);
    FPGA_RegisterRawDecoder(Raw_DecoderOps());
    PostProc_RegisterInsPop(PopInsOutput);
    Str_RegisterType(STR_FPGA, FPGA_StreamOps());
    Str_RegisterType(STR_IMU, IMU_StreamOps());
    Imu_RegisterSentenceOps(&kGpimuOps);

    // The rooms of the module hand up the same way.
    ProcZLGCAN100IE_SetWheelSpeedSink(ProcRcv_DMI_Process);
    ProcRcv_RegisterHooks(&kRcvHooks);
    ProcOut_RegisterHooks(&kOutHooks);
    ProcCmd_RegisterHooks(&kCmdHooks);
}
