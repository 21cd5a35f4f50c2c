// LOG, UNLOG and UNLOGALL: the log subscriptions of the ports, kept in FreqLink,
// and the logs answered at the moment LOG names them.
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "gnss/gtime.h"
#include "gnss/records.h"
#include "gnss/satno.h"
#include "hal/command/command_dispatch.h"
#include "hal/command/command_helpers.h"
#include "hal/command/command_settings.h"
#include "hal/command/port_commands.h"
#include "hal/command/hooks.h"
#include "hal/command/state.h"
#include "hal/output/schedule.h"
#include "hal/output/status_pack.h"
#include "ipc/kxipc.h"
#include "platform/os.h"
#include "platform/settings.h"
#include "ptl/command_tables.h"
#include "ptl/log_command.h"
#include "hal/output/pack.h"
#include "hal/output/send.h"
#include "hal/output/solution_pack.h"
#include "ptl/log_records.h"
#include "runtime/dlink.h"
#include "runtime/trace.h"
#include "platform/task_block.h"

namespace {

using command_helpers::Reply;

// Rows of the almanac table reach up to 63 satellites, and SendAlmanacs packs them all into one
// log, so this buffer has to grow with that list. The other immediate logs are built one at a time
// in the same memory.
constexpr int kImmediateOut = 16384;                   // holds the longest almanac list
constexpr double kEphemerisWindow = 7200;              // seconds either side of the epoch time
constexpr char kNoDataYet[] = "No data received yet";  // a navigation log asked ONCE before its data came

// Holds the list's semaphore from construction to the end of the enclosing block, early returns
// included. With a null list it neither takes nor gives anything.
class ListLock {
  public:
    explicit ListLock(DBLink* list) : list_(list) {
        if (list_ && semTake(list_->lock, WAIT_FOREVER) != OK) consolePerror("semTake fail");
    }
    ~ListLock() {
        if (list_ && semGive(list_->lock) != OK) consolePerror("semGive fail");
    }
    // A copy would give the semaphore a second time when it is destroyed.
    ListLock(const ListLock&) = delete;
    ListLock& operator=(const ListLock&) = delete;

  private:
    DBLink* list_;
};

// Removes every subscription of the log, on every port.
void RemoveLogEverywhere(DBLink* list, int logIndex) {
    ListLock hold(list);
    // Counting down keeps the indices still to visit valid when an entry goes: with matches at 1
    // and 2, entry 2 is removed first and entry 1 has not moved.
    for (int i = dlink_size(list) - 1; i >= 0; --i) {
        const LogSubscription* s = dlink_get(list, i);
        // Only the log index is compared, so subscriptions of any port, format and trigger go.
        if (s && s->logIndex == logIndex) dlink_delete(list, i);
    }
}

// What the immediate senders need for one LOG request. sub and head are references, so a Sender
// must not outlive the SendImmediate call that built it.
struct Sender {
    HalCommandState* hal;
    Stream* stream;
    const LogSubscription& sub;
    const LogHeaderInfo& head;
    char* out;
    // Takes the length a packager returned. Zero or less means that nothing was built: nothing is
    // sent and the log is not counted. The result does not tell whether the stream took the bytes.
    int Send(int n) const {
        // The stream's number is its distance from the start of hal->streams, so stream must point
        // into that very array.
        if (n > 0) ProcPackDist_Send2Stream(hal, static_cast<int>(stream - hal->streams), -1, out, n, 0);
        return n > 0 ? 1 : 0;
    }
};

using EphPackager = int (*)(const LogSubscription*, uint8_t*, LogHeaderInfo*, const Ephemeris*);

// Packagers for navigation data write to uint8_t, the send call reads char; both use the one
// buffer.
uint8_t* Bytes(char* out) {
    return reinterpret_cast<uint8_t*>(out);
}

// Each sender gives the number of logs it sent.
int SendEphemerides(const Sender& s, int system, int firstPrn, int lastPrn, EphPackager pack) {
    int sent = 0;
    for (int prn = firstPrn; prn <= lastPrn; ++prn) {
        const int sat = satno(system, prn);
        Ephemeris eph;
        // A satellite is skipped when it has no number, when the channel gives no record, or when
        // the record carries another satellite's number. The number is checked first, so that an
        // invalid one is never used as an index.
        if (sat <= 0 || ProcSHM_Pop_Msg(SHM_CH_NAV, sat, &eph, sizeof eph) != 1 || eph.sat != sat) continue;
        // The distance counts in both directions and the limit itself still passes: an ephemeris
        // 7200 s before or after the epoch is sent, one 7201 s away is not.
        if (std::fabs(timediff(eph.toe, s.hal->epochTime)) > kEphemerisWindow) continue;
        // The packager gets a copy it may write to, so nothing it changes in the header carries
        // over to the next satellite's log.
        LogHeaderInfo head = s.head;
        sent += s.Send(pack(&s.sub, Bytes(s.out), &head, &eph));
    }
    return sent;
}

// Differs from SendEphemerides in the record type and in the index: the channel is asked by slot
// number, while the record is still checked against the satellite number.
int SendGloEphemerides(const Sender& s) {
    int sent = 0;
    for (int slot = 1; slot <= 27; ++slot) {
        const int sat = satno(SYS_GLO, slot);
        GloEphemeris eph;
        if (sat <= 0 || ProcSHM_Pop_Msg(SHM_CH_NAV, slot, &eph, sizeof eph) != 1 || eph.sat != sat) continue;
        if (std::fabs(timediff(eph.toe, s.hal->epochTime)) > kEphemerisWindow) continue;
        LogHeaderInfo head = s.head;
        sent += s.Send(PtlNovatelPackage_GLOEPHEM(&s.sub, Bytes(s.out), &head, &eph));
    }
    return sent;
}

int SendIonUtc(const Sender& s) {
    // One record for each thread, kept off the task's stack. Two receive tasks that dispatch at
    // once therefore do not share it.
    static thread_local TaskBlock<IonUtcRecord> held;
    if (!held.get()) return 0;
    IonUtcRecord& record = *held.get();
    // A count of 0 here is what lets a request asked ONCE end in the no-data answer.
    if (ProcSHM_Pop_Msg(SHM_CH_NAV, 0, &record, static_cast<int>(sizeof record)) != 1) return 0;
    // The packager builds nothing before the log's data came.
    LogHeaderInfo head = s.head;
    return s.Send(PtlNovatelPackage_IONUTC(&s.sub, Bytes(s.out), &head, &record));
}

// The NTRIP password words of "ntrip_<n>_config" lines (the sixth word of the
// value: mode, v1, end point, mount point, user, password) become "********".
std::string MaskNtripPasswords(const std::string& text) {
    // The text is rebuilt line by line. Lines that do not match are copied unchanged, and a last
    // line without a line feed stays without one.
    std::string out;
    out.reserve(text.size());
    size_t pos = 0;
    while (pos < text.size()) {
        size_t eol = text.find('\n', pos);
        std::string line = text.substr(pos, eol == std::string::npos ? std::string::npos : eol - pos);
        pos = eol == std::string::npos ? text.size() : eol + 1;
        const size_t eq = line.find('=');
        if (eq != std::string::npos) {
            std::string key = line.substr(0, eq);
            // Blanks around the key are cut off. A key of blanks only becomes empty, because
            // substr must not be called with npos as its start.
            size_t a = key.find_first_not_of(" \t"), b = key.find_last_not_of(" \t");
            key = a == std::string::npos ? "" : key.substr(a, b - a + 1);
            // Lower case makes the match below independent of how the key is written in the file.
            for (char& c : key) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            int n = -1;
            char tail[8] = "";
            // Two conversions prove that the key runs through to the final g. Rebuilding the key
            // from the number then rejects whatever follows it, so ntrip_1_configs is left alone.
            if (std::sscanf(key.c_str(), "ntrip_%d_confi%1[g]", &n, tail) == 2 &&
                key == "ntrip_" + std::to_string(n) + "_config") {
                size_t p = eq + 1;
                // Each pass skips blanks and then one word, so p ends just behind the fifth word:
                // in "1 0 host mount user pw" it stands after user, and the next word is pw. A
                // line with fewer words leaves p at its end, at npos or on the carriage return.
                for (int word = 0; word < 5 && p < line.size(); ++word) {
                    p = line.find_first_not_of(" \t", p);
                    if (p == std::string::npos) break;
                    p = line.find_first_of(" \t\r", p);
                    if (p == std::string::npos) p = line.size();
                }
                const size_t start = p < line.size() ? line.find_first_not_of(" \t", p) : std::string::npos;
                // On a line with CR LF ends that has no sixth word the search stops at the
                // carriage return, which must not be taken for a password.
                if (start != std::string::npos && line[start] != '\r') {
                    const bool cr = !line.empty() && line.back() == '\r';
                    // Everything from the sixth word to the end of the line is replaced, so no
                    // part of a password with a blank in it stays behind. The carriage return is
                    // put back to keep the line end.
                    line = line.substr(0, start) + "********" + (cr ? "\r" : "");
                }
            }
        }
        out += line;
        if (eol != std::string::npos) out += '\n';
    }
    return out;
}

// Appends the file's bytes unchanged to data. Returns false only when the file cannot be opened;
// an empty file gives true and adds nothing.
bool ReadBoardFile(const char* boardPath, std::string* data) {
    std::FILE* f = std::fopen(platformMapPath(boardPath).c_str(), "rb");
    if (!f) return false;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) data->append(buf, n);
    std::fclose(f);
    return true;
}

// Sends one board file as a series of numbered chunks, each a log of its own. The whole file is
// read first, because every chunk carries the total count. A file that cannot be opened sends
// nothing.
void SendFile(const Sender& s, LogPacker file) {
    struct FileRow {
        LogPacker file;
        const char* path;
        uint32_t type;
    };
    static constexpr FileRow kFiles[] = {
        {.file = LogPacker::kKxFileCfg, .path = "/ram0/cnf.ini", .type = 21},
        {.file = LogPacker::kKxFileEph, .path = "/ram0/eph.dat", .type = 22},
        {.file = LogPacker::kKxFileAlm, .path = "/ram0/alm.dat", .type = 23},
        {.file = LogPacker::kKxFileSumInfo, .path = "/ram0/SummaryInfo.txt", .type = 32},
    };
    const FileRow* f = nullptr;
    // A packer without a row leaves f null, and the function ends without output.
    for (const FileRow& r : kFiles) f = r.file == file ? &r : f;
    if (!f) return;
    const auto summary = ProcCmd_Hooks().summaryInfoFile;
    // The summary is read only after its hook has returned 0; without a hook, or with another
    // result, nothing is sent.
    if (file == LogPacker::kKxFileSumInfo && (!summary || summary() != 0)) return;
    std::string data;
    if (!ReadBoardFile(f->path, &data)) return;
    // The configuration file goes out with its NTRIP passwords masked.
    if (file == LogPacker::kKxFileCfg) data = MaskNtripPasswords(data);
    static thread_local TaskBlock<KxFileChunk> held;
    if (!held.get()) return;
    KxFileChunk& chunk = *held.get();
    // There is at least one chunk, so an empty file still goes out as chunk 1 of 1 with length 0.
    // A file of two and a half chunks gives 3; one of exactly two chunks also gives 3, the last of
    // them empty.
    const uint32_t count = static_cast<uint32_t>(data.size() / kKxFileChunk + 1);
    for (uint32_t i = 0; i < count; ++i) {
        const size_t at = static_cast<size_t>(i) * kKxFileChunk;
        // Every chunk but the last is full; the last takes the remainder, which may be 0.
        const size_t len = i + 1 < count ? kKxFileChunk : data.size() - at;
        chunk.fileType = f->type;
        chunk.chunkCount = count;
        chunk.chunkNumber = i + 1;
        chunk.length = static_cast<uint32_t>(len);
        std::memcpy(chunk.data, data.data() + at, len);
        s.Send(PtlNovatelPackage_KXFILE(&chunk, &s.sub, s.out, &s.head));
    }
}

// What the immediate output of a LOG request leaves to do.
enum class Immediate {
    kStore,     // store the subscription
    kAnswered,  // served: nothing to store (the polled logs asked ONCE)
    kNoData,    // asked ONCE for navigation data the receiver has not received yet
};

// One constellation's almanac log with its PRN range, both ends included.
struct AlmanacRow {
    LogPacker packer;
    int system, firstPrn, lastPrn;
};
constexpr AlmanacRow kAlmanacRows[] = {
    {.packer = LogPacker::kBdsAlmanac, .system = SYS_CMP, .firstPrn = 1, .lastPrn = 63},
    {.packer = LogPacker::kGpsAlmanac, .system = SYS_GPS, .firstPrn = 1, .lastPrn = 32},
    {.packer = LogPacker::kGloAlmanac, .system = SYS_GLO, .firstPrn = 1, .lastPrn = 27},
    {.packer = LogPacker::kQzssAlmanac, .system = SYS_QZS, .firstPrn = 193, .lastPrn = 202},
    {.packer = LogPacker::kGalAlmanac, .system = SYS_GAL, .firstPrn = 1, .lastPrn = 36},
};

// The almanacs of a system held in the receiver state as one log; with `onlyEmpty`
// only the log of none (its count 0), when none is held.
int SendAlmanacs(const Sender& s, const AlmanacRow& r, bool onlyEmpty) {
    // The longest range in the table, 1 to 63, fits. A wider row would be cut at 64 entries by the
    // loop's condition.
    std::array<Almanac, 64> list;
    int count = 0;
    for (int prn = r.firstPrn; prn <= r.lastPrn && count < static_cast<int>(list.size()); ++prn) {
        const int sat = satno(r.system, prn);
        // Satellite numbers start at 1 and the array at 0, so this check keeps sat - 1 inside the
        // almanac array.
        if (sat <= 0 || sat > HAL_ALMANAC_NUM) continue;
        Almanac a;
        // The check and the list both use this copy. A slot whose own number differs from the
        // expected satellite counts as not held.
        std::memcpy(&a, s.hal->almanac[sat - 1], sizeof a);
        if (a.sat == sat) list[count++] = a;
    }
    // Sends in two cases only: onlyEmpty with a count of 0, and not onlyEmpty with a count above
    // 0. With onlyEmpty and 5 almanacs held, true is compared with false and nothing goes out.
    if (onlyEmpty != (count == 0)) return 0;
    LogHeaderInfo head = s.head;
    return s.Send(PtlNovatelPackage_ALMANAC(&s.sub, Bytes(s.out), &head, list.data(), count));
}

// Serves what a LOG request can get at once, and tells ProcCmd_Log whether a subscription is still
// to be stored. It may take the list's lock itself through RemoveLogEverywhere.
Immediate SendImmediate(HalCommandState* hal, Stream* stream, DBLink* list, const LogSubscription& sub) {
    static thread_local TaskBlock<std::array<char, kImmediateOut>> held;
    if (!held.get()) return Immediate::kAnswered;
    char* const out = held.get()->data();
    LogHeaderInfo head{};  // cleared before it is filled: SetLogHead leaves the short flag and the rest
    SetLogHead(sub.port, &head, sub.logIndex, hal->epochTime);
    const Sender s{hal, stream, sub, head, out};
    const bool onChanged = sub.trigger == kTrigOnChanged, once = sub.trigger == kTrigOnce;
    const LogPacker packer = GetLogPacker(sub.logIndex);
    for (const AlmanacRow& r : kAlmanacRows) {
        // Almanac logs are settled inside this loop and never reach the switch below.
        if (r.packer != packer) continue;
        if (onChanged) SendAlmanacs(s, r, false);
        // The list carries its count: asked ONCE before any almanac came, the log of
        // none answers at once (one with almanacs goes out on the next pass).
        if (once && SendAlmanacs(s, r, true) > 0) return Immediate::kAnswered;
        return Immediate::kStore;
    }
    // Stays -1 for logs that are not navigation data, so that 0 can only mean that a navigation
    // log was tried and nothing went out.
    int sent = -1;  // logs of navigation data sent
    switch (packer) {
        case LogPacker::kBdsEph:
            sent = SendEphemerides(s, SYS_CMP, 1, 63, PtlNovatelPackage_BDSEPHEM);
            break;
        case LogPacker::kGpsEph:
            sent = SendEphemerides(s, SYS_GPS, 1, 32, PtlNovatelPackage_GPSEPHEM);
            break;
        case LogPacker::kQzssEph:
            sent = SendEphemerides(s, SYS_QZS, 193, 202, PtlNovatelPackage_QZSSEPHEM);
            break;
        case LogPacker::kGalEph:
            sent = SendEphemerides(s, SYS_GAL, 1, 36, PtlNovatelPackage_GALEPHEM);
            break;
        case LogPacker::kGalInavEph:
            sent = SendEphemerides(s, SYS_GAL, 1, 36, PtlNovatelPackage_GALINAVEPHEM);
            break;
        case LogPacker::kGloEph:
            sent = SendGloEphemerides(s);
            break;
        case LogPacker::kIonUtc:
            sent = SendIonUtc(s);
            break;
        case LogPacker::kIoStats:
        case LogPacker::kLogStats:
        case LogPacker::kVersion:
        case LogPacker::kLogList: {
            // With any other trigger nothing is sent here and the subscription is stored.
            if (sub.trigger != kTrigOnce) break;
            int n = 0;
            if (packer == LogPacker::kIoStats) n = PtlNovatelPackage_IOSTATS(&sub, out, &head);
            if (packer == LogPacker::kLogStats) n = PtlNovatelPackage_LOGSTATS(&sub, out, &head);
            if (packer == LogPacker::kVersion) n = PtlNovatelPackage_VERSION(&sub, out, &head);
            if (packer == LogPacker::kLogList) n = PtlNovatelPackage_LOGLIST(&sub, out, &head);
            // The request counts as answered even when the packager built nothing.
            s.Send(n);
            return Immediate::kAnswered;
        }
        case LogPacker::kKxFileCfg:
        case LogPacker::kKxFileEph:
        case LogPacker::kKxFileAlm:
        case LogPacker::kKxFileSumInfo:
            // Earlier requests for this file are dropped on every port before it is sent. As sent
            // stays -1, ProcCmd_Log then stores the new request.
            RemoveLogEverywhere(list, sub.logIndex);
            SendFile(s, packer);
            break;
        case LogPacker::kEnuAvr:
            RemoveLogEverywhere(list, sub.logIndex);
            // Ends the averaging of an earlier request; ProcCmd_Log starts it again with
            // SmoothEnu_Init before it stores the new subscription.
            SmoothEnu_DeInit();
            break;
        case LogPacker::kInsCalStatus:
            RemoveLogEverywhere(list, sub.logIndex);
            break;
        default:
            break;
    }
    // One log for each satellite, no count to give: asked ONCE with nothing to send, say so.
    return once && sent == 0 ? Immediate::kNoData : Immediate::kStore;
}

// The configuration groups of the settings family (rows of m_pMsg).
void PrintGroup(const LogRequest& req, int port, char* reply) {
    // The port printer is asked first, and a group it handles ends here. A kind that neither it
    // nor the switch knows leaves the reply as it was, and the caller still answers OK.
    if (PrintPortGroup(req.kind, port, reply)) return;
    switch (req.kind) {
        case 1:
            LogPJKPara(reply);
            break;
        case 7:
            LogShitfDatum(reply);
            break;
        case 8:
            LogPosOffset(0);
            break;
        case 9:
            LogDatum(0);
            break;
        case 11:
            LogParaCheck(0);
            break;
        case 12:
            LogInertial(0);
            break;
        case 24:
            LogNAVSYS(reply);
            break;
        case 25:
            LogRTKConfig(reply);
            break;
        case 29:
        case 30:
            // Every negative trigger is passed on as -1.
            LogRefStation(reply, req.trigger < 0 ? -1 : req.trigger);
            break;
        default:
            break;
    }
}

}  // namespace

namespace {

// "<name> not available in this form", naming the forms of the same log that are
// built ("..., use VERSION").
void NotBuiltText(int logIndex, int format, char* error) {
    // The name the line gave: the row of that form (the base row's A or B row).
    int named = logIndex;
    // Looks at the base row and the two behind it. The A/B rule check keeps out a neighbouring row
    // that belongs to another log.
    for (int r = logIndex; r <= logIndex + 2 && r < kLogTableNum; ++r)
        if (m_pCom[r].format == format && NVTApplyABRule(r, 2) == logIndex) named = r;
    const uint16_t id = m_pCom[named].messageId;
    int n = std::snprintf(error, kNvtErrorText, "%s not available in this form", m_pCom[named].name);
    const char* joint = ", use ";
    // snprintf returns the length it wanted to write, so n can pass the buffer size when the text
    // is cut. Stopping there keeps the remaining size positive. A message id of 0 lists no other
    // forms.
    for (int r = 0; id != 0 && r < kLogTableNum && n > 0 && n < kNvtErrorText; ++r) {
        if (r == named || m_pCom[r].messageId != id || !m_pCom[r].name[0] ||
            !ProcPackDist_RowBuilt(NVTApplyABRule(r, 2), m_pCom[r].format))
            continue;
        // The first form found follows ", use " and later ones follow " or ", as in "X not
        // available in this form, use Y or Z".
        n += std::snprintf(error + n, static_cast<size_t>(kNvtErrorText - n), "%s%s", joint, m_pCom[r].name);
        joint = " or ";
    }
}

}  // namespace

// Works in stages: parse the line, print a configuration group, refuse what cannot be built, send
// what is due at once, then store the subscription. eNvtERR is returned only when the parser
// refuses the line; later refusals show in the reply and return eNvtOK.
int ProcCmd_Log(const CommandCall& c) {
    LogRequest req;
    if (NVTGetLOG(c.line, c.length, &req, c.error) == eNvtERR)
        return Reply(c, kRespondError, c.error, eNvtERR);
    if (req.kind != kLogKindLog && req.kind != kLogKindPort) {
        // A configuration group: its family's printer (families not built yet
        // print nothing).
        if (req.kind == kGroupBaseline || req.kind == kGroupDiffAge)
            return Reply(c, kRespondError, "", eNvtOK);
        // The group's text has to be in the reply before Reply is called, since respondInstruct
        // puts the prompt in front of what is already there.
        PrintGroup(req, req.port != 0 ? req.port : c.port, c.reply);
        return Reply(c, kRespondOk, "", eNvtOK);
    }
    // A named THISPORT, and the group word COM, mean the line's port.
    const int port = req.kind == kLogKindPort && req.port != 0 ? req.port : c.port;
    // LOG cannot name all logs at once; it is refused with an empty text.
    if (req.logIndex == kLogIndexAll) return Reply(c, kRespondError, "", eNvtOK);
    // A row nothing builds would be accepted and never heard of again.
    if (!ProcPackDist_RowBuilt(req.logIndex, req.format)) {
        NotBuiltText(req.logIndex, req.format, c.error);
        return Reply(c, kRespondError, c.error, eNvtOK);
    }

    LogSubscription sub{};
    sub.active = 1;
    sub.port = static_cast<uint16_t>(port);
    sub.logIndex = static_cast<uint16_t>(req.logIndex);
    sub.format = req.format;
    sub.trigger = static_cast<uint8_t>(req.trigger);
    // Period and offset matter only to a log sent on time. The other triggers store 0, whatever
    // the parser left in the request.
    sub.period = req.trigger == kTrigOnTime ? NVTSecondsToMs(req.period) : 0;
    sub.offset = req.trigger == kTrigOnTime ? NVTSecondsToMs(req.offset) : 0;
    sub.hold = req.hold;

    DBLink* list = DBLink_Get();
    HalCommandState* hal = c.hal;
    const int slot = ProcHal_TypeId2Stream(port);
    // Before start-up, or for a port without a stream, the immediate output is skipped and the
    // subscription is still stored.
    if (hal && slot >= 0 && slot < HAL_STREAM_NUM) {
        // Runs before the ListLock further down, because SendImmediate may take the same lock to
        // remove older subscriptions.
        const Immediate done = SendImmediate(hal, &hal->streams[slot], list, sub);
        if (done == Immediate::kAnswered) return Reply(c, kRespondOk, "", eNvtOK);
        if (done == Immediate::kNoData) return Reply(c, kRespondError, kNoDataYet, eNvtOK);
    }

    if (GetLogPacker(sub.logIndex) == LogPacker::kEnuAvr) {
        // Asked before SmoothEnu_Init, so a refused request does not start the averaging.
        if (ProcOutCtl_GetOutputEnable(HAL_PORT_NONE, GetPackerRow(LogPacker::kEnuAvr), 0, nullptr))
            return Reply(c, kRespondError, "", eNvtOK);
        SmoothEnu_Init();
    }
    int stored;
    {
        // The lock covers only the append, not the building of the reply.
        ListLock hold(list);
        stored = dlink_append_last(list, &sub);
    }
    if (stored != 0) return Reply(c, kRespondError, "Memory allocated is full!", eNvtOK);
    return Reply(c, kRespondOk, "", eNvtOK);
}

// Removes a subscription by port, log and format. Without a named port the line's own port is
// meant, so a log on another port has to be named with it.
int ProcCmd_Unlog(const CommandCall& c) {
    LogRequest req;
    if (NVTGetUNLOG(c.line, c.length, &req, c.error) == eNvtERR)
        return Reply(c, kRespondError, c.error, eNvtERR);
    const int port = req.kind == kLogKindPort && req.port != 0 ? req.port : c.port;
    LogSubscription key{};
    key.active = 1;
    key.port = static_cast<uint16_t>(port);
    key.logIndex = static_cast<uint16_t>(req.logIndex);
    key.format = req.format;
    DBLink* list = DBLink_Get();
    int removed;
    {
        ListLock hold(list);
        removed = dlink_deleteFF(list, &key);
    }
    if (removed != 0) return Reply(c, kRespondError, "Requested log does not exist", eNvtOK);
    // Reached only after a removal, so a request for a log that was not there leaves the averaging
    // running.
    if (GetLogPacker(key.logIndex) == LogPacker::kEnuAvr) SmoothEnu_DeInit();
    return Reply(c, kRespondOk, "", eNvtOK);
}

int ProcCmd_UnlogAll(const CommandCall& c) {
    int port = 0, removeHeld = 0, named = 0;
    if (NVTGetUNLOGALL(c.line, c.length, &port, &removeHeld, c.error, &named) == eNvtERR)
        return Reply(c, kRespondError, c.error, eNvtERR);
    if (named && port == 0) port = c.port;  // THISPORT: the line's port; no port word: every port
    DBLink* list = DBLink_Get();
    bool stopEnu = false;
    {
        // The search and the removal share one hold of the lock, so the list cannot change between
        // them. The search comes first, because the entry it reads may be gone afterwards.
        ListLock hold(list);
        // The ENU averaging stops only when its (first) subscription goes.
        for (int i = 0; i < dlink_size(list); ++i) {
            const LogSubscription* s = dlink_get(list, i);
            if (!s || GetLogPacker(s->logIndex) != LogPacker::kEnuAvr) continue;
            // Predicts whether the removal below will take this entry. For all ports with
            // removeHeld 0, an entry with hold 1 gives false and the averaging goes on; with
            // removeHeld 1 it gives true.
            stopEnu = (port == 0 || s->port == port) && (s->hold != 1 || removeHeld);
            break;
        }
        dlink_deleteNode(list, port, removeHeld);
    }
    // Called after the block above has released the list.
    if (stopEnu) SmoothEnu_DeInit();
    return Reply(c, kRespondOk, "", eNvtOK);
}
