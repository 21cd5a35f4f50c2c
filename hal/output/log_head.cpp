/*
 * Fills the header facts of one outgoing log from its log index, port and time, together with the
 * receiver's present load and firmware number.
 */
#include <cmath>

#include "gnss/gtime.h"
#include "hal/base/board_identity.h"
#include "hal/base/settings_view.h"
#include "ipc/config_block.h"
#include "ptl/command_settings.h"
#include "ptl/maint_commands.h"
#include "hal/output/state.h"
#include "hal/output/schedule.h"
#include "runtime/dlink.h"
#include "hal/output/pack.h"
#include "ptl/command_tables.h"

void SetLogHead(int port, LogHeaderInfo* hd, int logIndex, GnssTime t) {
    if (!hd) return;
    hd->messageId = static_cast<uint16_t>(getComID(logIndex));
    hd->port = static_cast<uint8_t>(port);
    int week = 0;
    double sec = time2gpst(t, &week);
    // A time less than a millisecond before the week's end moves to the next week: week 2300 at
    // 604,799.9995 s becomes week 2301 at 0 s.
    if (604800.0 - sec > 0.0 && 604800.0 - sec < 0.001) {
        sec = 0.0;
        ++week;
    }
    hd->week = static_cast<uint16_t>(week);
    hd->seconds = sec;
    const HalOutputState* hal = OutputState(GetGlobalHal());
    hd->idle = static_cast<float>(GetCpuIdlt());
    const int load = GetTickLoadFlag();
    // Load flags up to 1 give 0, 2 gives 3, and higher ones give 9.
    hd->timeStatus = load <= 1 ? 0 : (load == 2 ? 3 : 9);
    hd->rxStatus = 0;
    hd->swVersion = hal ? hal->firmwareNumber : 0;
}
