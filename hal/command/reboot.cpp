#include "hal/command/reboot.h"

#include <cstdio>
#include <cstring>

#include "hal/base/global_hal.h"
#include "hal/output/send.h"
#include "platform/board.h"
#include "platform/clock.h"
#include "platform/os.h"
#include "runtime/os_wrap.h"
#include "source/board_periph.h"

int ProcHal_RebootNotice(const char* cause, char* text) {
    const double now = static_cast<double>(tickgetus()) / 1e6;
    // Every line ends CR LF, as every reply line does; a cause comes with or
    // without its own line end.
    int n = std::snprintf(text, 1024, "%12.6f:[HAL] System will reboot in 3 secs\r\n", now);
    if (cause && n > 0 && n < 1024) {
        int length = static_cast<int>(strnlen(cause, 512));
        while (length > 0 && (cause[length - 1] == '\n' || cause[length - 1] == '\r')) --length;
        n += std::snprintf(text + n, 1024 - n, "%12.6f:[HAL] Reboot Cause: %.*s\r\n", now, length, cause);
    }
    return n < 1024 ? n : 1023;
}

void ProcHal_SysReboot(const char* cause) {
    char text[1024];
    int n = ProcHal_RebootNotice(cause, text);
    ProcPackDist_Send2AllStream(GetGlobalHal(), text, n);
    SetThreadPri(0);
    taskDelay(3 * sysClkRateGet());
    PMIC_INTBSet(0);
    static char noted[256];  // outlives the call: the board records it at the reboot
    std::snprintf(noted, sizeof noted, "%s", cause ? cause : "");
    BoardNoteRebootCause(cause ? noted : nullptr);
    BoardReboot(2);
}
