// Board services of the receiver state: the console move, the processor
// temperature, the supply-voltage monitor, the reboot with its notice on every
// port, the watchdog fault text, the task-priority list, the summary file and
// the output-state refreshers.
//
// Nothing here acts on the host: the console is the platform's replaceable
// console descriptor (the process's own standard input and output are never
// moved), a power-off and a reboot go to the simulated board.
#pragma once

#include "hal/base/board_identity.h"  // ProcHal_GetARMTemp
#include "hal/command/reboot.h"       // ProcHal_SysReboot, ProcHal_RebootNotice

struct HalState;

extern const char* const kAdcChannelNames[ADC_CHANNELS];

// Moves the console to COM1-COM4 (0-3) or the null device (-1), with a new
// module shell on the port; 0, or -1.
int ProcHal_RedirectConsole(int index);
// Ends the console shell the module made on a serial port (at exit, before the
// port closes).
void ProcHal_ConsoleShellEnd();
void VoltMonitorShow();
int ProcHal_VoltMonitor();
int ProcHal_GetRebootMsg(char* text);
int ProcHal_GenSummaryInfoFile();
void ProcHal_UpdateOutputState();
void ProcHal_UpdateDMIState();
