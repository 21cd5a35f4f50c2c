#include "hal/command/command_dispatch.h"

#include <cstdio>
#include <cstring>

#include "runtime/trace.h"

// Row by row in the order of the command names.  The rows of the command
// families built later stay pending (they answer like KAVEX) until then; the
// comment names each row's family.
const CommandEntry kCommandTable[kCommandNum] = {
    {.name = "LOG", .shape = kShapeLogFamily, .restrictedOk = 1, .action = ProcCmd_Log},  // 0
    {.name = "UNLOG", .shape = kShapeLogFamily, .action = ProcCmd_Unlog},  // 1
    {.name = "UNLOGALL", .shape = kShapeLogFamily, .action = ProcCmd_UnlogAll},  // 2
    {.name = "RESET", .shape = kShapePending},  // 3: maintenance
    {.name = "FRESET", .shape = kShapePending},  // 4: maintenance
    {.name = "ADJUST1PPS", .shape = kShapePending},  // 5: PPS and frequency output
    {.name = "ASSIGN", .shape = kShapePending},  // 6: satellite selection
    {.name = "ASSIGNALL", .shape = kShapePending},  // 7: satellite selection
    {.name = "", .shape = kShapePending},  // 8: reserved, matches no word
    {.name = "AVRSMOOTH", .shape = kShapePending},  // 9: RTK and solution
    {.name = "BDSECUTOFF", .shape = kShapePending},  // 10: satellite selection
    {.name = "BESTVELTYPE", .shape = kShapePending},  // 11: accepted without effect
    {.name = "CHECKCLKBIAS", .shape = kShapePending},  // 12: RTK and solution
    {.name = "CNOUPDATE", .shape = kShapePending},  // 13: accepted without effect
    {.name = "COM", .shape = kShapePending},  // 14: ports
    {.name = "DATADECODESIGNAL", .shape = kShapePending},  // 15: accepted without effect
    {.name = "DATUM", .shape = kShapePending},  // 16: position and models
    {.name = "DGPSEPHEMDELAY", .shape = kShapePending},  // 17: accepted without effect
    {.name = "DGPSTXID", .shape = kShapePending},  // 18: RTK and solution
    {.name = "DIFFCODEBIASCONTROL", .shape = kShapePending},  // 19: accepted without effect
    {.name = "DHCPCONFIG", .shape = kShapePending},  // 20: accepted without effect
    {.name = "DLLTIMECONST", .shape = kShapePending},  // 21: position and models
    {.name = "DNSCONFIG", .shape = kShapePending},  // 22: network services
    {.name = "DUALANTENNAALIGN", .shape = kShapePending},  // 23: accepted without effect
    {.name = "DUALANTENNAPOWER", .shape = kShapePending},  // 24: RTK and solution
    {.name = "DYNAMICS", .shape = kShapePending},  // 25: accepted without effect
    {.name = "ECHO", .shape = kShapePending},  // 26: accepted without effect
    {.name = "ECUTOFF", .shape = kShapePending},  // 27: satellite selection
    {.name = "ELEVATIONCUTOFF", .shape = kShapePending},  // 28: satellite selection
    {.name = "ENURESETTHRESHOLD", .shape = kShapePending},  // 29: RTK and solution
    {.name = "EXTERNALCLOCK", .shape = kShapePending},  // 30: accepted without effect
    {.name = "FIX", .shape = kShapePending},  // 31: position and models
    {.name = "FIXPOSDATUM", .shape = kShapePending},  // 32: position and models
    {.name = "FORCEGLOL2CODE", .shape = kShapePending},  // 33: accepted without effect
    {.name = "FORCEGPSL2CODE", .shape = kShapePending},  // 34: position and models
    {.name = "FREQUENCYOUT", .shape = kShapePending},  // 35: PPS and frequency output
    {.name = "GENERATEDIFFCORRECTIONS", .shape = kShapePending},  // 36: accepted without effect
    {.name = "GENERATERTKCORRECTIONS", .shape = kShapePending},  // 37: RTK and solution
    {.name = "GGAQUALITY", .shape = kShapePending},  // 38: accepted without effect
    {.name = "GLIDEINITIALIZATIONPERIOD", .shape = kShapePending},  // 39: accepted without effect
    {.name = "GLOECUTOFF", .shape = kShapePending},  // 40: satellite selection
    {.name = "GLOMODEAR", .shape = kShapePending},  // 41: RTK and solution
    {.name = "GPSREFWEEK", .shape = kShapePending},  // 42: position and models
    {.name = "HDTOUTTHRESHOLD", .shape = kShapePending},  // 43: accepted without effect
    {.name = "HEADINGOFFSET", .shape = kShapePending},  // 44: RTK and solution
    {.name = "HEADINGVEL", .shape = kShapePending},  // 45: RTK and solution
    {.name = "ICOMCONFIG", .shape = kShapePending},  // 46: ports
    {.name = "INTERFACEMODE", .shape = kShapePending, .restrictedOk = 1},  // 47: ports
    {.name = "IOCONFIG", .shape = kShapePending},  // 48: accepted without effect
    {.name = "IONOCONDITION", .shape = kShapePending},  // 49: accepted without effect
    {.name = "IPCONFIG", .shape = kShapePending},  // 50: network services
    {.name = "LEDCONFIG", .shape = kShapePending},  // 51: accepted without effect
    {.name = "LOCKOUT", .shape = kShapePending},  // 52: satellite selection
    {.name = "LOCKOUTSYSTEM", .shape = kShapePending},  // 53: satellite selection
    {.name = "MAGVAR", .shape = kShapePending},  // 54: accepted without effect
    {.name = "MODEL", .shape = kShapePending},  // 55: accepted without effect
    {.name = "MOVINGBASESTATION", .shape = kShapePending},  // 56: accepted without effect
    {.name = "NFSCONFIG", .shape = kShapePending},  // 57: network services
    {.name = "FTPCONFIG", .shape = kShapePending},  // 58: network services
    {.name = "NMEATALKER", .shape = kShapePending},  // 59: ports
    {.name = "NMEAVERSION", .shape = kShapePending},  // 60: ports
    {.name = "NTRIPCONFIG", .shape = kShapePending},  // 61: ports
    {.name = "NTRIPSOURCETABLE", .shape = kShapePending},  // 62: accepted without effect
    {.name = "NVMRESTORE", .shape = kShapePending},  // 63: maintenance
    {.name = "OUTPUTFIXDELAY", .shape = kShapePending},  // 64: RTK and solution
    {.name = "OUTPUTSOURCE", .shape = kShapePending},  // 65: RTK and solution
    {.name = "PDPFILTER", .shape = kShapePending},  // 66: accepted without effect
    {.name = "PDPMODE", .shape = kShapePending},  // 67: accepted without effect
    {.name = "PDPVELOCITYOUT", .shape = kShapePending},  // 68: accepted without effect
    {.name = "POSAVE", .shape = kShapePending},  // 69: accepted without effect
    {.name = "POSMODE", .shape = kShapePending},  // 70: RTK and solution
    {.name = "POSSMOOTH", .shape = kShapePending},  // 71: RTK and solution
    {.name = "POSTIMEOUT", .shape = kShapePending},  // 72: accepted without effect
    {.name = "PPSCONTROL", .shape = kShapePending},  // 73: PPS and frequency output
    {.name = "PPSCONTROL2", .shape = kShapePending},  // 74: PPS and frequency output
    {.name = "PROFILE", .shape = kShapePending},  // 75: accepted without effect
    {.name = "PSRDIFFSOURCE", .shape = kShapePending},  // 76: accepted without effect
    {.name = "QUALITYCHECK", .shape = kShapePending},  // 77: RTK and solution
    {.name = "QUALITYLEVEL", .shape = kShapePending},  // 78: maintenance
    {.name = "QZSSECUTOFF", .shape = kShapePending},  // 79: satellite selection
    {.name = "REBOOT", .shape = kShapePending},  // 80: maintenance
    {.name = "REDIRECTCONSOLE", .shape = kShapePending},  // 81: maintenance
    {.name = "RTKCOMMAND", .shape = kShapePending},  // 82: accepted without effect
    {.name = "RTKDYNAMICS", .shape = kShapePending},  // 83: RTK and solution
    {.name = "RTKELEVMASK", .shape = kShapePending},  // 84: accepted without effect
    {.name = "RTKQUALITYLEVEL", .shape = kShapePending},  // 85: RTK and solution
    {.name = "RTKTIMEOUT", .shape = kShapePending},  // 86: RTK and solution
    {.name = "RTKTYPE", .shape = kShapePending},  // 87: RTK and solution
    {.name = "SAVECONFIG", .shape = kShapePending, .restrictedOk = 1},  // 88: maintenance
    {.name = "SAVEETHERNETDATA", .shape = kShapePending},  // 89: network services
    {.name = "SAVEEPHDATA", .shape = kShapePending},  // 90: maintenance
    {.name = "SBASECUTOFF", .shape = kShapePending},  // 91: satellite selection
    {.name = "SBASTIMEOUT", .shape = kShapePending},  // 92: accepted without effect
    {.name = "SELECTCHANCONFIG", .shape = kShapePending},  // 93: accepted without effect
    {.name = "SEND", .shape = kShapePending},  // 94: ports
    {.name = "SENDHEX", .shape = kShapePending},  // 95: ports
    {.name = "SERIALCONFIG", .shape = kShapePending},  // 96: ports
    {.name = "SETAPPROXPOS", .shape = kShapePending},  // 97: position and models
    {.name = "SETAPPROXTIME", .shape = kShapePending},  // 98: position and models
    {.name = "SETBASERECEIVERTYPE", .shape = kShapePending},  // 99: position and models
    {.name = "SETBASELINE", .shape = kShapePending},  // 100: RTK and solution
    {.name = "SETBESTPOSCRITERIA", .shape = kShapePending},  // 101: accepted without effect
    {.name = "SETGLOIFB", .shape = kShapePending},  // 102: position and models
    {.name = "SETGNSSIFB", .shape = kShapePending},  // 103: position and models
    {.name = "SETIONOARGS", .shape = kShapePending},  // 104: position and models
    {.name = "SETIONOTYPE", .shape = kShapePending},  // 105: position and models
    {.name = "SETROVERID", .shape = kShapePending},  // 106: accepted without effect
    {.name = "SETTESTMODE", .shape = kShapePending},  // 107: maintenance
    {.name = "SETCHECKMODE", .shape = kShapePending},  // 108: maintenance
    {.name = "SETPROBEOUT", .shape = kShapePending},  // 109: maintenance
    {.name = "SETAUTOSELFCHECK", .shape = kShapePending},  // 110: maintenance
    {.name = "SETTROPOMODEL", .shape = kShapePending},  // 111: position and models
    {.name = "SETUTCLEAPSECONDS", .shape = kShapePending},  // 112: position and models
    {.name = "SNRCUTOFF", .shape = kShapePending},  // 113: satellite selection
    {.name = "TRACKSV", .shape = kShapePending},  // 114: accepted without effect
    {.name = "TRACELEVEL", .shape = kShapePending},  // 115: maintenance
    {.name = "UNASSIGN", .shape = kShapePending},  // 116: satellite selection
    {.name = "UNASSIGNALL", .shape = kShapePending},  // 117: satellite selection
    {.name = "UNLOCKOUT", .shape = kShapePending},  // 118: satellite selection
    {.name = "UNLOCKOUTALL", .shape = kShapePending},  // 119: satellite selection
    {.name = "UNLOCKOUTSYSTEM", .shape = kShapePending},  // 120: satellite selection
    {.name = "USERDATUM", .shape = kShapePending},  // 121: accepted without effect
    {.name = "USEREXPDATUM", .shape = kShapePending},  // 122: accepted without effect
    {.name = "VELSMOOTH", .shape = kShapePending},  // 123: RTK and solution
    {.name = "WORKFREQS", .shape = kShapePending},  // 124: rates and SET
    {.name = "CANCONFIG", .shape = kShapePending},  // 125: CAN and odometer
    {.name = "J1939CONFIG", .shape = kShapePending},  // 126: CAN and odometer
    {.name = "CCOMCONFIG", .shape = kShapePending},  // 127: CAN and odometer
    {.name = "DMICONFIG", .shape = kShapePending},  // 128: CAN and odometer
    {.name = "RAWDMI", .shape = kShapePending},  // 129: CAN and odometer
    {.name = "SETINSTRANSLATION", .shape = kShapePending},  // 130: INS
    {.name = "SETINSROTATION", .shape = kShapePending},  // 131: INS
    {.name = "SETALIGNMENTVEL", .shape = kShapePending},  // 132: INS
    {.name = "INSCALIBRATE", .shape = kShapePending},  // 133: INS
    {.name = "SETINSPROFILE", .shape = kShapePending},  // 134: INS
    {.name = "INSSELFCHECK", .shape = kShapePending},  // 135: INS
    {.name = "INSAUTOMEASURE", .shape = kShapePending},  // 136: INS
    {.name = "SETINSUPDATE", .shape = kShapePending},  // 137: INS
    {.name = "SETINSTYPE", .shape = kShapePending},  // 138: INS
    {.name = "SETALIGNMENTMODE", .shape = kShapePending},  // 139: INS
    {.name = "SETINSAXIS", .shape = kShapePending},  // 140: INS
    {.name = "SETINSCENTER", .shape = kShapePending},  // 141: INS
    {.name = "SETCALIBRATIONVEL", .shape = kShapePending},  // 142: INS
    {.name = "INSTHRESHOLDS", .shape = kShapePending},  // 143: INS
    {.name = "RAWIMUOUT", .shape = kShapePending},  // 144: INS
    {.name = "INSIGNOREGNSS", .shape = kShapePending},  // 145: INS
    {.name = "INSZUPT", .shape = kShapePending},  // 146: INS
    {.name = "INSCALIREADY", .shape = kShapePending},  // 147: INS
    {.name = "INSRESET", .shape = kShapePending},  // 148: INS
    {.name = "KAVEX", .shape = kShapeRefused},  // 149
    {.name = "BITINVERSE", .shape = kShapePending},  // 150: position and models
    {.name = "CORS", .shape = kShapePending},  // 151: RTK and solution
    {.name = "TRANS", .shape = kShapePending},  // 152: ports
    {.name = "SET", .shape = kShapePending},  // 153: rates and SET
    {.name = "SETSTORAGEDEV", .shape = kShapePending},  // 154: maintenance
    {.name = "GETNFSFILE", .shape = kShapePending},  // 155: maintenance
    {.name = "WIND", .shape = kShapePending},  // 156: ports
    {.name = "SETBOARDINFO", .shape = kShapePending},  // 157: board information
    {.name = "BOARDTEST", .shape = kShapePending},  // 158: maintenance
    {.name = "PING", .shape = kShapePending},  // 159: network services
    {.name = "SHIFT2MID", .shape = kShapePending},  // 160: maintenance
    {.name = "DATAOPT", .shape = kShapePending},  // 161: maintenance
    {.name = "FTPC", .shape = kShapePending},  // 162: maintenance
    {.name = "BIST", .shape = kShapePending},  // 163: maintenance
    {.name = "SETIMUFILTER", .shape = kShapePending},  // 164: maintenance
    {.name = "EC20", .shape = kShapePending},  // 165: network services
    {.name = "CANCOM", .shape = kShapePending},  // 166: CAN and odometer
};


namespace {

int Error(const CommandCall& c, const char* text) {
    respondInstruct(c.reply, kRespondError, c.port, text);
    return eNvtERR;
}

int RunSetting(const CommandEntry& e, const CommandCall& c) {
    alignas(8) unsigned char record[kCommandRecord] = {};
    if (!e.parser) return Error(c, "");
    const int parsed = e.parser(c.line, c.length, record, c.error);
    if (parsed == eNvtERR) return Error(c, c.error);
    if (parsed == eNvtEMPTY) {
        if (e.printer) e.printer(c.reply);
        respondInstruct(c.reply, kRespondOk, c.port, "");
        return eNvtEMPTY;
    }
    if (e.setter && e.setter(record, c.error, c.reply) == eNvtERR) {
        if (e.setterMsgInReply) {
            respondInstruct(c.reply, kRespondError, c.port, "");
        } else {
            c.reply[0] = 0;
            respondInstruct(c.reply, kRespondError, c.port, c.error);
        }
        return eNvtERR;
    }
    respondInstruct(c.reply, kRespondOk, c.port, "");
    return parsed;
}

}  // namespace

int decode_novatelCmdWith(const CommandEntry* table, const char* line, int length, int port, int target,
                          char* reply, int replySize, int restricted) {
    char error[kNvtErrorText] = {};
    if (!table || !reply || replySize < kReplyMin) return eNvtERR;
    std::memset(reply, 0, static_cast<size_t>(replySize));
    const int row = NVTGetFrameID(line, length, error);
    CommandCall call{line, length, port, target, reply, replySize, error, row};
    if (row < 0) return Error(call, error);
    const CommandEntry& e = table[row];
    if (restricted && !e.restrictedOk) return eNvtERR;
    if (line[length - 1] != '\n') return length < 128 ? eNvtNOLF : eNvtERR;
    // Only the command's name: a line may carry settings such as passwords.
    trace(2, "[Novatel]:%s;", NVTGetFrameStr(row));

    switch (e.shape) {
        case kShapeSetting:
            return RunSetting(e, call);
        case kShapeAction: {
            const int r = e.action ? e.action(call) : eNvtERR;
            if (r == eNvtERR) return Error(call, error);
            respondInstruct(reply, kRespondOk, port, "");
            return eNvtERR;
        }
        case kShapeSilentAction:
            if (e.action) e.action(call);
            return eNvtERR;
        case kShapeNoEffect: {
            alignas(8) unsigned char record[kCommandRecord] = {};
            const int r = e.parser ? e.parser(line, length, record, error) : eNvtOK;
            if (r == eNvtERR) return Error(call, error);
            respondInstruct(reply, kRespondOk, port, "");
            return r;
        }
        case kShapeLogFamily:
        case kShapeCustom:
            return e.action ? e.action(call) : Error(call, "");
        case kShapeRefused:
        case kShapePending:
        default:
            return Error(call, "");
    }
}

int decode_novatelCmd(const char* line, int length, int port, int target, char* reply, int replySize,
                      int restricted) {
    return decode_novatelCmdWith(kCommandTable, line, length, port, target, reply, replySize, restricted);
}

void respondInstruct(char* reply, int kind, int port, const char* text) {
    if (!reply) return;
    char prompt[kReplyMin];
    int n = 0;
    switch (kind) {
        case kRespondOk:
            n = std::snprintf(prompt, sizeof prompt, "<OK\r\n[%s]\r\n", GetEECHOStr(port));
            break;
        case kRespondError:
            n = std::snprintf(prompt, sizeof prompt, "<ERROR:%s\r\n[%s]\r\n", text ? text : "", GetEECHOStr(port));
            break;
        case kRespondPrompt:
            n = std::snprintf(prompt, sizeof prompt, "<PROMPT:%s\r\n[%s]\r\n", text ? text : "", GetEECHOStr(port));
            break;
        default:
            return;
    }
    if (n <= 0) return;
    if (n >= static_cast<int>(sizeof prompt)) n = static_cast<int>(sizeof prompt) - 1;
    const size_t held = strnlen(reply, kReplyMin);
    if (held == 0 || held + static_cast<size_t>(n) >= static_cast<size_t>(kReplyMin)) {
        std::memcpy(reply, prompt, static_cast<size_t>(n));
        reply[n] = 0;
        return;
    }
    std::memmove(reply + n, reply, held + 1);
    std::memcpy(reply, prompt, static_cast<size_t>(n));
}

void OutputRespond() {}
