// The setter hooks and the cases of the receiver-settings rows of the command
// table: each takes the record its parser filled.
#include <cstring>

#include "hal/command/command_dispatch.h"
#include "hal/command/command_helpers.h"
#include "hal/command/command_settings.h"
#include "rcv/bias_corr.h"

namespace {
using command_helpers::As;
using command_helpers::Reply;

// The hooks get their record as an untyped pointer, so a table row must pair a hook that uses Word
// with a parser that fills a WordRecord; nothing here can detect a mismatch.
int Word(const void* r) {
    return As<WordRecord>(r).value;
}
double Number(const void* r) {
    return As<NumberRecord>(r).value;
}
}  // namespace

namespace settings_rows {

int Elevation(const void* r, char*, char*) {
    SetElvThreshold(Number(r));
    return eNvtOK;
}
int ElevationF(const void* r, char*, char*) {
    // Ends in the same setter as Elevation but reads an ElevationCutoffRecord, so the hooks of the
    // two rows cannot be swapped.
    SetElvThreshold(static_cast<double>(As<ElevationCutoffRecord>(r).angle));
    return eNvtOK;
}
int Snr(const void* r, char*, char*) {
    SetSnrThreshold(Number(r));
    return eNvtOK;
}
// Returns the setter's own result and hands it the error text, so a refusal reaches the caller.
// Hooks around void setters return eNvtOK instead, because those setters have no way to refuse.
int AssignAllRow(const void* r, char* e, char*) {
    const auto& a = As<AssignRecord>(r);
    return AssignAll(a.system, a.state, e);
}
int AssignRow(const void* r, char*, char*) {
    return Assign(&As<AssignRecord>(r));
}
int UnAssignRow(const void* r, char*, char*) {
    return UnAssign(Word(r));
}
int UnAssignAllRow(const void* r, char*, char*) {
    return UnAssignAll(Word(r));
}
int LockOutRow(const void* r, char* e, char*) {
    return SetLockOut(Word(r), e);
}
int UnLockOutRow(const void* r, char* e, char*) {
    return SetUnLockOut(Word(r), e);
}
int LockOutSysRow(const void* r, char* e, char*) {
    return SetLockOutSys(Word(r), e);
}
int UnLockOutSysRow(const void* r, char* e, char*) {
    return SetUnLockOutSys(Word(r), e);
}
int Fix(const void* r, char* e, char*) {
    return SetFix(&As<FixRecord>(r), e);
}
int FixPosDatum(const void* r, char* e, char*) {
    return SetFixPosDatum(&As<FixRecord>(r), e);
}
int RefWeek(const void* r, char*, char*) {
    SetCtlGPSRefWeek(Word(r));
    return eNvtOK;
}
int IonoArgs(const void* r, char*, char*) {
    SetIonoArgs(As<IonoArgsRecord>(r).v);
    return eNvtOK;
}
// Lets a row accept a well-formed command that changes nothing: the parsed record is ignored and
// success is returned.
int NoEffect(const void*, char*, char*) {
    return eNvtOK;
}
int RtkType(const void* r, char*, char*) {
    SetRTKType(Word(r));
    return eNvtOK;
}
// The stored flag has the opposite sense to the command's word: word 0 stores 1, and any other
// word stores 0.
int DualAnt(const void* r, char*, char*) {
    SetSingleAntMode(Word(r) == 0 ? 1 : 0);  // OFF: the master antenna alone
    return eNvtOK;
}
int RtkTimeOut(const void* r, char*, char*) {
    // The setter takes 16 bits, so the word is reduced modulo 65,536: 60 stays 60, and 65,596
    // would also arrive as 60.
    SetRTKTimeOut(static_cast<uint16_t>(Word(r)));
    return eNvtOK;
}
int GloModear(const void* r, char*, char*) {
    SetGloModear(Word(r));
    return eNvtOK;
}
int BaseLine(const void* r, char*, char*) {
    SetBaseLine(&As<BaseLineRecord>(r));
    return eNvtOK;
}
int CheckClkBias(const void* r, char*, char*) {
    SetCheckClkBias(Word(r));
    return eNvtOK;
}
int PosMode(const void* r, char*, char*) {
    SetPosMode(Word(r));
    return eNvtOK;
}
int PosSmooth(const void* r, char*, char*) {
    // The cast drops the fraction toward zero, so 2.9 is stored as 2. AvrSmooth and FixDelay
    // convert the same way, while VelSmooth keeps the fraction.
    SetPosSmooth(static_cast<int>(Number(r)));
    return eNvtOK;
}
int AvrSmooth(const void* r, char*, char*) {
    SetAvrSmooth(static_cast<int>(Number(r)));
    return eNvtOK;
}
int VelSmooth(const void* r, char*, char*) {
    SetVelSmooth(Number(r));
    return eNvtOK;
}
int FixDelay(const void* r, char*, char*) {
    SetOutputFixDelay(static_cast<int>(Number(r)));
    return eNvtOK;
}
int OutputSource(const void* r, char*, char*) {
    SetOutputSource(Word(r));
    return eNvtOK;
}
int HeadingOffset(const void* r, char*, char*) {
    const auto& h = As<HeadingOffsetRecord>(r);
    SetHeadingOffset(h.heading, h.pitch);
    return eNvtOK;
}
int HeadingVel(const void* r, char*, char*) {
    SetHeadingVel(Number(r));
    return eNvtOK;
}
int EnuThreshold(const void* r, char*, char*) {
    SetEnuResetThreshold(Number(r));
    return eNvtOK;
}
int DgpsTxId(const void* r, char* e, char*) {
    const auto& d = As<DgpsTxIdRecord>(r);
    return SetDGPSTXID(d.type, d.id, e);
}
int Cors(const void* r, char*, char*) {
    return SetCors(&As<CorsRecord>(r));
}
int Set(const void* r, char* e, char*) {
    return SetPara(As<SetParaRequest>(r), e);
}
// The setter writes into the reply, not the error text, so this hook passes its third argument on.
int BoardInfoRow(const void* r, char*, char* reply) {
    return SetBoardInfo(&As<BoardInfo>(r), reply);
}

}  // namespace settings_rows

// The parser's result picks one of three paths: a bad line answers with the parser's error text, a
// line without values prints the current setting, and anything else is stored. Returning eNvtEMPTY
// after an OK response lets the caller tell a query from a change.
int ProcCmd_QualityCheck(const CommandCall& c) {
    QualityCheckRecord q{};
    const int r = NVTGetQUALITYCHECK(c.line, c.length, &q, c.error);
    if (r == eNvtERR) return Reply(c, kRespondError, c.error, eNvtERR);
    if (r == eNvtEMPTY) {
        LogQualityCheck(&q, c.reply);
        return Reply(c, kRespondOk, "", eNvtEMPTY);
    }
    SetQualityCheck(&q);
    return Reply(c, kRespondOk, "", eNvtOK);
}

int ProcCmd_SetGloIfb(const CommandCall& c) {
    // One entry per thread, kept off the stack. It outlives the call, so it must be cleared before
    // each parse or fields of the previous command would remain in it.
    static thread_local GloIfbEntry e;
    e = GloIfbEntry{};
    const int r = NVTGetSETGLOIFB(c.line, c.length, &e, c.error);
    if (r == eNvtERR) return Reply(c, kRespondError, c.error, eNvtERR);
    if (r == eNvtEMPTY) {
        LogAddGloIFB(c.reply, e.name);
        return Reply(c, kRespondOk, "", eNvtEMPTY);
    }
    // Unlike the quality check, this setter can refuse a line that parsed well, so its error text
    // is answered the same way as a parser error.
    if (SetAddGloIFB(&e, c.error) == eNvtERR) return Reply(c, kRespondError, c.error, eNvtERR);
    return Reply(c, kRespondOk, "", eNvtOK);
}

int ProcCmd_SetGnssIfb(const CommandCall& c) {
    GnssIfbRecord g{};
    const int r = NVTGetSETGNSSIFB(c.line, c.length, &g, c.error);
    if (r == eNvtERR) return Reply(c, kRespondError, c.error, eNvtERR);
    if (r == eNvtEMPTY) {
        kavex_loggnssifb(c.reply);
        return Reply(c, kRespondOk, "", eNvtEMPTY);
    }
    kavex_setgnssifb(g.v);
    return Reply(c, kRespondOk, "", eNvtOK);
}

int ProcCmd_GenerateRtkCorrections(const CommandCall& c) {
    RtkCorrectionsRecord g{};
    // Only eNvtERR is singled out, so there is no query path: a line without values goes on to the
    // setter with whatever the parser left in the zeroed record.
    if (NVTGetGENERATERTKCORRECTIONS(c.line, c.length, &g, c.error) == eNvtERR)
        return Reply(c, kRespondError, c.error, eNvtERR);
    SetRTKCorrections(&g, g.port == 0 ? c.port : g.port);  // THISPORT or none: the line's port
    return Reply(c, kRespondOk, "", eNvtOK);
}

// Calls no Reply, unlike the other cases here; the setter's result goes straight back to the
// caller.
int ProcCmd_UnlockoutAll(const CommandCall&) {
    return SetUnLockOutAll();
}

int ProcCmd_WorkFreqs(const CommandCall& c) {
    WorkFreqsRequest w{};
    const int r = NVTGetWORKFREQS(c.line, c.length, &w, c.error);
    if (r == eNvtERR) return Reply(c, kRespondError, c.error, eNvtERR);
    if (r == eNvtEMPTY) {
        LogPosFreqs(c.reply, 0);
        if (GetHardwareMode() == 1) LogPosFreqs(c.reply, 1);
        return Reply(c, kRespondOk, "", eNvtEMPTY);
    }
    // A mask of 0 skips the check and goes straight to the setter. Any other mask must pass
    // CheckObsFreqs for its system first, and a failure returns before SetPosFreqs, so the old set
    // stays.
    if (w.mask != 0 && CheckObsFreqs(w.mask, w.system, c.error) == 0)
        return Reply(c, kRespondError, c.error, eNvtERR);
    SetPosFreqs(w.system, w.mask, w.baseband);
    return Reply(c, kRespondOk, "", eNvtOK);
}
