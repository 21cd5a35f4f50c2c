// What the command layer asks of the rooms above it, through one table that
// start-up registers (hal/seams.cpp): the console move of REDIRECTCONSOLE, the
// summary file of the KXFILE log, the board test of BOARDTEST, and where a line
// for the user goes.  An entry left null answers as a failure (-1; the board
// test eNvtERR; a line then goes to the console alone).
#pragma once

struct BoardTestRequest;

struct CmdHooks {
    // Filled with ProcHal_RedirectConsole (hal/console.cpp).
    int (*redirectConsole)(int index);
    // Filled with ProcHal_GenSummaryInfoFile (hal/console.cpp).
    int (*summaryInfoFile)();
    // Filled with ProcBoardTest_Processing (hal/board/board_test.cpp).
    int (*boardTest)(const BoardTestRequest* request, char* reply);
    // Filled with ProcHal_Announce (hal/startup.cpp).
    void (*announce)(const char* text);
};

void ProcCmd_RegisterHooks(const CmdHooks* hooks);
// The registered table; every entry null while none is registered.
const CmdHooks& ProcCmd_Hooks();
