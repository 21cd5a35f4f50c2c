// tEvent: one EventMark per edge on the event line.
#include <cstring>

#include "hal/base/board_identity.h"
#include "hal/base/data_queue.h"
#include "hal/base/state.h"
#include "hal/receive/odometer.h"
#include "hal/receive/imu_task.h"
#include "hal/base/task_loop.h"
#include "ipc/kxipc.h"
#include "platform/clock.h"
#include "platform/gpio.h"
#include "ptl/sensor_records.h"
#include "runtime/os_wrap.h"
#include "runtime/trace.h"
#include "source/baseband_protocol.h"
#include "source/board_periph.h"
#include "source/event_timer.h"
#include "source/imu.h"

namespace {}  // namespace

// Each pass waits for one edge, re-arms the line, asks the baseband for the edge's time and queues
// the mark; every path returns 0.
int ProcRcv_EventIn_Thread(HalState* hal) {
    EventInInfo* info = GetEventInInfoPtr();
    if (!info || !info->sem) {
        trace(1, "GetEventInfo err, ProcRcv_EventIn exit\n");
        return 0;
    }
    LogAdd(0, 0x4000);
    trace(1, "ProcRcv_EventIn 0x%x\n", static_cast<unsigned>(taskIdSelf()));
    int row = 0;
    ProcHal_GetBoardModelType(&row);
    int pb = 0, input = 1;  // master, input 1
    // Rows 9 to 13 take the event on the slave's input 0 after a pin-mux switch; row 8, for
    // example, stays on the master's input 1.
    if (row >= 9 && row <= 13) {
        trace(0, "EVENT_IN Set to Slave\n");
        VxPinMux_DevPinMuxSet(2, 0);
        pb = 1;
        input = 0;
    }
    while (HalTaskRunning(hal)) {
        if (TakeSemB(info->sem, -1) != 0) {
            HalTaskNap(hal, 10);
            continue;
        }
        // ProcRcv_WakeSensorTasks gives this semaphore too, so without a second look at the run
        // flag a stop would be queued as an event.
        if (!HalTaskRunning(hal)) break;
        // Taken before the re-arm and the baseband reads, whose time would otherwise count as
        // latency.
        const uint32_t latency =
            static_cast<uint32_t>(static_cast<uint64_t>(tickgetus()) - info->tick.load());
        vxbGpioIntEnable(static_cast<uint32_t>(info->line), vxbEventInIsr, info);
        TicTime tic{};
        PtlBp_GetTrueTic(&tic, pb);
        EventMark mark;
        // Clears any padding too, since the record is queued as raw bytes.
        std::memset(&mark, 0, sizeof mark);
        PtlBp_GetEventTime(&mark.time, input, &tic, pb);
        mark.latency = latency;
        if (ProcDATA_Push_Msg(hal->dataQueue, kDataQueueEventId, &mark, sizeof mark) == 1)
            KXIPC_SendSig(0, KXIPC_SIG_PACK, kDataQueueEventId);
        // An odometer counting on the event line owns it from now on.
        if (ProcRcv_IsDMIEnabled(hal, 0)) break;
    }
    EventIn_IntClose(info);
    LogDelete(0);
    trace(1, "Exit Event\n");
    return 0;
}

// Call it once the run flag has fallen: woken earlier, the event task would queue a mark without
// an edge. A null hal still wakes that task.
void ProcRcv_WakeSensorTasks(HalState* hal) {
    if (EventInInfo* info = GetEventInInfoPtr(); info && info->sem) GiveSemB(info->sem);
    if (!hal) return;
    for (int i = 0; i < HAL_STREAM_NUM; ++i) {
        const Stream& s = hal->streams[i];
        if (s.state == 1 && s.type == STR_IMU && s.object) {
            GiveSemB(static_cast<ImuObject*>(s.object)->sem);
            break;
        }
    }
}
