// The command dispatcher: one text command line in, an action and a reply out.
//
// The command table holds one row per command, in the order of the command
// names (ptl/command_tables.h): the row's shape says how the dispatcher runs it
// (a setting with parser, setter and printer; an action; an action without a
// reply; a command accepted without effect; a refusal; the LOG family; a case
// of its own) and its flags say whether it runs on a restricted port and where a
// refusing setter's message goes.  Rows of the command families that are not
// built yet answer like KAVEX.
//
// The dispatcher keeps no state: everything lives in the caller's reply buffer
// and the stack of the calling task, so two receive tasks may dispatch at once.
#pragma once

#include <cstdint>

#include "hal/receive/receive_task.h"  // kReplySize, the receive task's reply buffer
#include "ptl/command_parse.h"
#include "ptl/command_tables.h"

constexpr int kReplyMin = 8320;       // smallest reply buffer the dispatcher takes
constexpr int kCommandRecord = 4096;  // room for one command's parsed record

// Reply kinds of respondInstruct.
constexpr int kRespondOk = 0;
constexpr int kRespondError = -1;
constexpr int kRespondPrompt = 2;

struct HalCommandState;

// One dispatched line.
struct CommandCall {
    const char* line;
    int length;
    int port;    // port id of the line
    int target;  // output target of the reply
    char* reply;
    int replySize;
    char* error;           // kNvtErrorText bytes
    int row;               // command row
    HalCommandState* hal;  // the receiver state (null before start-up)
};

enum CommandShape : uint8_t {
    kShapePending = 0,   // family not built yet: answers like KAVEX
    kShapeSetting,       // parser, then setter (arguments) or printer (none)
    kShapeAction,        // action, then OK (ERROR with its text when it fails); result -2
    kShapeSilentAction,  // action without any reply; result -2
    kShapeNoEffect,      // parser checks, then OK
    kShapeRefused,       // ERROR with an empty text; result -2
    kShapeLogFamily,     // LOG, UNLOG, UNLOGALL
    kShapeCustom,        // a case of its own
};

struct CommandEntry {
    const char* name = "";  // the command's name, as in m_pCommandName
    CommandShape shape = kShapePending;
    uint8_t restrictedOk = 0;      // carried out on a port whose input mode is NONE, RTCM or RTCMV3
    uint8_t setterMsgInReply = 0;  // a refusing setter writes its message after the prompt
    // -1 done, -2 refused (message in the error text), -4 no argument.
    int (*parser)(const char* line, int length, void* record, char* error) = nullptr;
    // -1 applied, -2 refused (message in the error text, or in the reply).
    int (*setter)(const void* record, char* error, char* reply) = nullptr;
    // Writes the current setting into the reply; its length.
    int (*printer)(char* reply) = nullptr;
    // Actions (0 or -1 done, -2 failed with a message), the LOG family and
    // custom cases (the dispatcher's result).
    int (*action)(const CommandCall& call) = nullptr;
};

extern const CommandEntry kCommandTable[kCommandNum];

// -1 done; -2 refused or not carried out; -3 no final LF on a line below 128
// bytes; -4 a setting printed.  `restricted`: the port's input mode is NONE,
// RTCM or RTCMV3.
int decode_novatelCmd(const char* line, int length, int port, int target, char* reply, int replySize,
                      int restricted);
// The same over another table (the tests' table of shapes).
int decode_novatelCmdWith(const CommandEntry* table, const char* line, int length, int port, int target,
                          char* reply, int replySize, int restricted);

// Puts the prompt of the kind (0 OK, -1 ERROR with `text`, 2 PROMPT with
// `text`) in front of what the reply (at least 8,320 bytes) holds; the prompt
// alone when both reach 8,320 bytes; another kind leaves it unchanged.
void respondInstruct(char* reply, int kind, int port, const char* text);
void OutputRespond();

// The LOG family's cases (hal/command/command_log.cpp).
int ProcCmd_Log(const CommandCall& call);
int ProcCmd_Unlog(const CommandCall& call);
int ProcCmd_UnlogAll(const CommandCall& call);
