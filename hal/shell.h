// The module shell: a small line interpreter that runs only the module's shell
// entries, never a system shell.  Entries: "Hal", "HalExit", "StrShow <slot>"
// (also written "StrShow(<slot>)") and "help".  Each shell is a task reading
// lines from its input descriptor and writing replies to its output descriptor.
#pragma once

#include "platform/os.h"

struct ModuleShell;

// Makes a shell task on the descriptors.  `owns` closes them when the shell
// ends (sockets); a console shell leaves them to their owner.  Null on failure.
ModuleShell* ShellCreate(int fdIn, int fdOut, bool owns, const char* taskName);
// Asks the shell to end and waits for its task (at most 2 s).
void ShellTerminate(ModuleShell* shell);
TASK_ID ShellTaskGet(const ModuleShell* shell);
// The first shell made in the program (the standard-input shell of the module
// executable); null when there is none.
ModuleShell* shellFirst();
// Runs one line as the shell would; the reply text is written to fdOut.
// 1 when the line was an entry (or empty), 0 for an unknown one.
int ShellExecLine(const char* line, int fdOut);
// Whether the shell's task has ended (input closed or terminated).
bool ShellEnded(const ModuleShell* shell);
// Releases an ended shell's record.
void ShellRelease(ModuleShell* shell);

// Shell entry: traces the state text of stream i (0-21) of the global state at level 0.
void StrShow(int index);
