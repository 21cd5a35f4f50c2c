// The reboot the RESET, REBOOT and FRESET commands and the watchdog end with:
// a notice on every port, three seconds, then the board's reboot.
#pragma once

// Sends the notice to every open port, waits three seconds at the highest
// priority, then reboots the board (the module process ends with the board's
// reboot status).
[[noreturn]] void ProcHal_SysReboot(const char* cause);
// Builds the reboot notice into text (1,024 bytes); its length.
int ProcHal_RebootNotice(const char* cause, char* text);
