// What the command layer asks of the rooms above it, through one table that
// start-up registers (hal/seams.cpp): the console move of REDIRECTCONSOLE, the
// summary file of the KXFILE log, and the board test of BOARDTEST.  An entry
// left null answers as a failure (-1; the board test eNvtERR).
#pragma once

struct BoardTestRequest;

struct CmdHooks {
    // Filled with ProcHal_RedirectConsole (hal/console.cpp).
    int (*redirectConsole)(int index);
    // Filled with ProcHal_GenSummaryInfoFile (hal/console.cpp).
    int (*summaryInfoFile)();
    // Filled with ProcBoardTest_Processing (hal/board/board_test.cpp).
    int (*boardTest)(const BoardTestRequest* request, char* reply);
};

void ProcCmd_RegisterHooks(const CmdHooks* hooks);
// The registered table; every entry null while none is registered.
const CmdHooks& ProcCmd_Hooks();
