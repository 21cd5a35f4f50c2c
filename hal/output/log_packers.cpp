// The packer table: one record of functions per packer the log table's rows name.
// The solution and navigation-data members can be swapped at run time (tests); the
// rest are fixed.
#include "hal/output/log_packers.h"

#include <array>
#include <atomic>
#include <cstring>

#include "gnss/gtime.h"
#include "gnss/records.h"
#include "hal/base/data_queue.h"
#include "hal/output/ins_pack.h"
#include "hal/output/solution_pack.h"
#include "hal/output/status_pack.h"
#include "ipc/kxipc.h"
#include "ptl/can_output.h"
#include "ptl/imu_logs.h"
#include "ptl/log_records.h"
#include "ptl/rnss_family.h"
#include "ptl/rnss_sentence.h"
#include "runtime/dlink.h"
#include "source/imu_sample.h"
#include "platform/task_block.h"

namespace {

char* Text(uint8_t* out) {
    // A view of the same buffer, not a copy: what a text builder writes is already in place for
    // the caller.
    return reinterpret_cast<char*>(out);
}

// ---- solution epoch ----

// A sentence builder (record, text, room).
template <int (*Build)(const SolutionRecord*, char*, int)>
int Sentence(const SolutionRecord* sol, const LogSubscription*, uint8_t* out, LogHeaderInfo*) {
    // The builder gets the full output size as its room. The subscription and the header are taken
    // only so that the function fits the solution member of the table; a sentence uses neither.
    return Build(sol, Text(out), kPackOutSize);
}

// A sentence that carries the epoch's position (or its error, or its baseline to
// the base): none for an epoch without one, where it would say no fix between two
// fixes.  A fixed base always has its position; its sentences of an epoch without
// a computed solution go out empty (they carry the computed solution's quality).
template <int (*Build)(const SolutionRecord*, char*, int)>
int PositionSentence(const SolutionRecord* sol, const LogSubscription*, uint8_t* out, LogHeaderInfo*) {
    // The test comes before the builder runs, so the buffer is left untouched, and the caller gets
    // kPackWaits instead of a length.
    if (!ProcPackDist_HasPosition(sol, true)) return kPackWaits;
    return Build(sol, Text(out), kPackOutSize);
}

// A status, list or configuration log of the receiver state (subscription, text, header).
template <int (*P)(const LogSubscription*, char*, const LogHeaderInfo*)>
int Status(const SolutionRecord*, const LogSubscription* sub, uint8_t* out, LogHeaderInfo* hd) {
    // The solution record is dropped because the log describes the receiver, not the epoch. These
    // builders are given no room, so each has to keep within kPackOutSize by itself.
    return P(sub, Text(out), hd);
}

// The group is a template argument because the table holds plain function pointers, which cannot
// carry an extra value; groups 0, 1 and 2 thus become three separate functions with the common
// signature.
template <int Group>
int TrackStat(const SolutionRecord* sol, const LogSubscription* sub, uint8_t* out, LogHeaderInfo* hd) {
    return PtlNovatelPackage_TRACKSTAT(sol, sub, out, hd, Group);
}

int Time(const SolutionRecord*, const LogSubscription* sub, uint8_t* out, LogHeaderInfo* hd) {
    // One record per thread, kept between calls, so concurrent callers do not share it and it
    // takes no stack at each log.
    static thread_local TaskBlock<IonUtcRecord> held;
    IonUtcRecord* ion = held.get();
    // A null block skips the read. The record may still hold the data of an earlier call, so the
    // result of the read, not the contents, decides whether it is used; without it the packager is
    // called with null and still has its chance to build the log.
    const bool have = ion && ProcSHM_Pop_Msg(SHM_CH_NAV, 0, ion, sizeof *ion) == 1;
    return PtlNovatelPackage_TIME(have ? ion : nullptr, sub, out, hd);
}

// ---- navigation data ----

template <typename Rec, int (*P)(const LogSubscription*, uint8_t*, LogHeaderInfo*, const Rec*)>
int Record(const LogSubscription* sub, uint8_t* out, LogHeaderInfo* hd, const void* record, int) {
    // The record arrives untyped and nothing here checks it: the type named in the table row must
    // be the one the caller passes for that kind of data, such as GloEphemeris for GLONASS and
    // Ephemeris for GPS. The count is ignored, as these logs take one record at a time.
    return P(sub, out, hd, static_cast<const Rec*>(record));
}

// The almanacs come as the receiver state's byte rows: copied into records first.
int AlmanacList(const LogSubscription* sub, uint8_t* out, LogHeaderInfo* hd, const void* record, int count) {
    constexpr int kMaxList = 64;
    Almanac list[kMaxList];
    // A list longer than 64 is refused whole rather than cut, which also keeps the copy within the
    // array. A count of zero passes, and the packager is then called with an empty list.
    if (!record || count < 0 || count > kMaxList) return 0;
    // Copying bytes works at any alignment, whereas reading the rows through an Almanac pointer
    // would need them to be aligned as records.
    std::memcpy(list, record, sizeof(Almanac) * static_cast<size_t>(count));
    return PtlNovatelPackage_ALMANAC(sub, out, hd, list, count);
}

// ---- INS epoch ----

template <int (*P)(const LogSubscription*, uint8_t*, LogHeaderInfo*)>
int InsState(const InsPvaRecord*, const LogSubscription* sub, uint8_t* out, LogHeaderInfo* hd) {
    // The log is built from the receiver's own state, so the record is not passed on.
    // ProcPackDist_Ins still requires one, since it takes the header's time from it.
    return P(sub, out, hd);
}

template <int (*P)(const InsPvaRecord*, char*, int)>
int InsSentence(const InsPvaRecord* rec, const LogSubscription* sub, uint8_t* out) {
    // Functions in the insRaw member are called before ProcPackDist_Ins checks for a solution or
    // fills a header, so the builder also meets records of week 0 and has to deal with them
    // itself.
    if (!sub) return 0;
    return P(rec, Text(out), kPackOutSize);
}

template <int (*P)(const InsPvaRecord*, uint8_t*, int)>
int CanSet(const InsPvaRecord* rec, const LogSubscription*, uint8_t* out) {
    // The same path as the sentences, but the result is a set of binary frames written straight
    // into the byte buffer; the rows that use it also set canFrames.
    return P(rec, out, kPackOutSize);
}

int CanTestSet(const InsPvaRecord* rec, const LogSubscription* sub, uint8_t* out) {
    // A function of its own, since this builder needs the subscription as well, which the
    // signature taken by CanSet has no place for.
    return PtlCAN_Package_Test(rec, sub, out, kPackOutSize);
}

// ---- sensor records ----

GnssTime TimeOf(const ImuSample& r) {
    // The overloads bring the different sensor records to one time type, so that Sensor can fill
    // the header the same way for each of them. This record keeps week and seconds of week and has
    // to be converted.
    return gpst2time(r.week, r.sow);
}
GnssTime TimeOf(const RawImuRecord& r) {
    return gpst2time(r.week, r.sow);
}
GnssTime TimeOf(const CorrImuRecord& r) {
    return gpst2time(r.week, r.sow);
}
GnssTime TimeOf(const DmiRecord& r) {
    // The odometer record already carries a GnssTime, so it goes out unchanged.
    return r.time;
}
GnssTime TimeOf(const EventMark& r) {
    return r.time;
}

// Adapts a typed sensor packager to the untyped sensor member. The record, the subscription and
// the header are used without a check, so the caller must supply them, and the record must come
// from the queue named in the same table row, because that is what makes the cast right.
template <typename Rec, int (*P)(const Rec*, const LogSubscription*, uint8_t*, LogHeaderInfo*)>
int Sensor(const void* record, const LogSubscription* sub, uint8_t* out, LogHeaderInfo* hd) {
    const auto* r = static_cast<const Rec*>(record);
    // The header is stamped with the record's own time, not the time of sending. SetLogHead does
    // not touch isShort, so a short-header mark set by the caller beforehand stays.
    SetLogHead(sub->port, hd, sub->logIndex, TimeOf(*r));
    return P(r, sub, out, hd);
}

int GpImu(const void* record, const LogSubscription*, uint8_t* out, LogHeaderInfo*) {
    // A sentence needs no header, so Sensor and its time stamping are bypassed; the builder is not
    // told the room either.
    return PtlKavexPackage_GPIMU(static_cast<const ImuSample*>(record), Text(out));
}

// For rows without a binary form. A row that names no forms takes the default given where
// LogPackerFns is declared.
constexpr uint8_t kTextForms = kFormPlain | kFormAscii;

using P = LogPacker;
// clang-format off
constexpr LogPackerFns kPackers[] = {
    // sentences of the solution epoch
    {.packer = P::kGga, .solution = PositionSentence<PtlRnssPackage_GGA>},
    {.packer = P::kGsv, .solution = Sentence<PtlRnssPackage_GSV>},
    {.packer = P::kRmc, .solution = PositionSentence<PtlRnssPackage_RMC>},
    {.packer = P::kZda, .solution = Sentence<PtlRnssPackage_ZDA>},
    {.packer = P::kGsa, .solution = Sentence<PtlRnssPackage_GSA>},
    {.packer = P::kDop, .solution = Sentence<PtlRnssPackage_DOP>},
    {.packer = P::kOri, .solution = Sentence<PtlRnssPackage_ORI>},
    {.packer = P::kAvr, .solution = Sentence<PtlRnssPackage_AVR>},
    {.packer = P::kDhv, .solution = Sentence<PtlRnssPackage_DHV>},
    {.packer = P::kVtg, .solution = Sentence<PtlRnssPackage_VTG>},
    {.packer = P::kGsi, .solution = PositionSentence<PtlRnssPackage_GSI>},
    {.packer = P::kFpd, .solution = PositionSentence<PtlRnssPackage_FPD>},
    {.packer = P::kHpd, .solution = PositionSentence<PtlRnssPackage_HPD>},
    {.packer = P::kNtr, .solution = PositionSentence<PtlRnssPackage_NTR>},
    {.packer = P::kTra, .solution = Sentence<PtlRnssPackage_TRA>},
    {.packer = P::kAtr, .solution = Sentence<PtlRnssPackage_ATR>},
    {.packer = P::kHdt, .solution = Sentence<PtlRnssPackage_HDT>},
    {.packer = P::kGst, .solution = PositionSentence<PtlRnssPackage_GST>},
    {.packer = P::kEnu, .solution = PositionSentence<PtlRnssPackage_ENU>},
    {.packer = P::kSpi, .solution = Sentence<PtlRnssPackage_SPI>},
    {.packer = P::kBas, .solution = Sentence<PtlRnssPackage_BAS>},
    {.packer = P::kPsatHpr, .solution = Sentence<PtlRnssPackage_PSATHPR>},
    {.packer = P::kPtnlAvr, .solution = Sentence<PtlRnssPackage_PTNLAVR>},
    {.packer = P::kPtnlPjk, .solution = PositionSentence<PtlRnssPackage_PTNLPJK>},
    {.packer = P::kKsxt, .solution = PositionSentence<PtlRnssPackage_KSXT>},
    // logs of the solution epoch
    {.packer = P::kHeading, .solution = PtlNovatelPackage_HEADING},
    {.packer = P::kHeading2, .solution = PtlNovatelPackage_HEADING2},
    {.packer = P::kRangeCmp, .solution = PtlNovatelPackage_RANGECMP, .forms = kFormBinary},
    {.packer = P::kRangeCmpB1, .solution = PtlNovatelPackage_RANGECMP_1, .forms = kFormBinary},
    {.packer = P::kTrackStat, .solution = TrackStat<0>},
    {.packer = P::kTrackStat1, .solution = TrackStat<1>},
    {.packer = P::kTrackStat2, .solution = TrackStat<2>},
    {.packer = P::kTime, .solution = Time},
    {.packer = P::kSatVis2, .solution = PtlNovatelPackage_SATVIS2},
    {.packer = P::kBestPos, .solution = PtlNovatelPackage_BESTPOS},
    {.packer = P::kBestVel, .solution = PtlNovatelPackage_BESTVEL},
    {.packer = P::kBestXyz, .solution = PtlNovatelPackage_BESTXYZ},
    {.packer = P::kPsrVel, .solution = PtlNovatelPackage_PSRVEL},
    {.packer = P::kEnuAvr, .solution = PtlNovatelPackage_ENUAVR},
    {.packer = P::kBestGnssPos, .solution = PtlNovatelPackage_BESTGNSSPOS},
    {.packer = P::kBestGnssVel, .solution = PtlNovatelPackage_BESTGNSSVEL},
    {.packer = P::kBestUtm, .solution = PtlNovatelPackage_BESTUTM},
    {.packer = P::kRtkDop, .solution = PtlNovatelPackage_RTKDOP},
    {.packer = P::kPsrDop, .solution = PtlNovatelPackage_PSRDOP},
    {.packer = P::kAgric, .solution = PtlVadarodPackage_AGRIC},
    // receiver status, lists and configuration
    {.packer = P::kIoStats, .solution = Status<PtlNovatelPackage_IOSTATS>, .forms = kTextForms},
    {.packer = P::kLogStats, .solution = Status<PtlNovatelPackage_LOGSTATS>, .forms = kTextForms},
    {.packer = P::kVersion, .solution = Status<PtlNovatelPackage_VERSION>, .forms = kFormPlain},
    {.packer = P::kLogList, .solution = Status<PtlNovatelPackage_LOGLIST>},
    {.packer = P::kBConfig, .solution = PtlNovatelPackage_BCONFIG},
    {.packer = P::kKxConfig, .solution = Status<PtlNovatelPackage_KXCONFIG>, .forms = kTextForms},
    {.packer = P::kKxCheck, .solution = PtlNovatelPackage_KXCHECK, .forms = kTextForms},
    {.packer = P::kKxStatus, .solution = PtlNovatelPackage_KXSTATUS, .forms = kTextForms},
    {.packer = P::kRefStation, .solution = Status<PtlNovatelPackage_RefStation>, .forms = kTextForms},
    {.packer = P::kHwMonitor, .solution = Status<PtlNovatelPackage_HWMONITOR>, .forms = kTextForms},
    {.packer = P::kIpStatus, .solution = Status<PtlNovatelPackage_IPSTATUS>, .forms = kTextForms},
    {.packer = P::kComConfig, .solution = Status<PtlNovatelPackage_COMCONFIG>, .forms = kTextForms},
    {.packer = P::kIComConfig, .solution = Status<PtlNovatelPackage_ICOMCONFIG>, .forms = kTextForms},
    {.packer = P::kCComConfig, .solution = Status<PtlNovatelPackage_CCOMCONFIG>, .forms = kTextForms},
    {.packer = P::kDataOptList, .solution = Status<PtlNovatelPackage_DATAOPTLIST>, .forms = kTextForms},
    {.packer = P::kRawDataList, .solution = Status<PtlNovatelPackage_RAWDATALIST>, .forms = kTextForms},
    // stored files
    {.packer = P::kKxFileCfg, .byCommand = true},
    {.packer = P::kKxFileEph, .byCommand = true},
    {.packer = P::kKxFileAlm, .byCommand = true},
    {.packer = P::kKxFileSumInfo, .byCommand = true},
    // navigation data
    {.packer = P::kBdsEph, .record = Record<Ephemeris, PtlNovatelPackage_BDSEPHEM>, .nav = NavKind::kEphemeris, .sys = SYS_CMP},
    {.packer = P::kGpsEph, .record = Record<Ephemeris, PtlNovatelPackage_GPSEPHEM>, .nav = NavKind::kEphemeris, .sys = SYS_GPS},
    {.packer = P::kGloEph, .record = Record<GloEphemeris, PtlNovatelPackage_GLOEPHEM>, .nav = NavKind::kEphemeris, .sys = SYS_GLO},
    {.packer = P::kQzssEph, .record = Record<Ephemeris, PtlNovatelPackage_QZSSEPHEM>, .nav = NavKind::kEphemeris, .sys = SYS_QZS},
    {.packer = P::kGalEph, .record = Record<Ephemeris, PtlNovatelPackage_GALEPHEM>, .nav = NavKind::kEphemeris, .sys = SYS_GAL},
    {.packer = P::kGalInavEph, .record = Record<Ephemeris, PtlNovatelPackage_GALINAVEPHEM>, .nav = NavKind::kEphemeris, .sys = SYS_GAL},
    {.packer = P::kIonUtc, .record = Record<IonUtcRecord, PtlNovatelPackage_IONUTC>, .nav = NavKind::kIonUtc},
    {.packer = P::kBdsAlmanac, .record = AlmanacList, .nav = NavKind::kAlmanac, .sys = SYS_CMP},
    {.packer = P::kGpsAlmanac, .record = AlmanacList, .nav = NavKind::kAlmanac, .sys = SYS_GPS},
    {.packer = P::kGloAlmanac, .record = AlmanacList, .nav = NavKind::kAlmanac, .sys = SYS_GLO},
    {.packer = P::kQzssAlmanac, .record = AlmanacList, .nav = NavKind::kAlmanac, .sys = SYS_QZS},
    {.packer = P::kGalAlmanac, .record = AlmanacList, .nav = NavKind::kAlmanac, .sys = SYS_GAL},
    // logs of the INS epoch
    {.packer = P::kInsPos, .ins = PtlNovatelPackage_INSPOS},
    {.packer = P::kInsPosShort, .ins = PtlNovatelPackage_INSPOS, .shortHeader = true},
    {.packer = P::kInsPosX, .ins = PtlNovatelPackage_INSPOSX},
    {.packer = P::kInsPva, .ins = PtlNovatelPackage_INSPVA},
    {.packer = P::kInsPvaShort, .ins = PtlNovatelPackage_INSPVA, .shortHeader = true},
    {.packer = P::kInsPvaX, .ins = PtlNovatelPackage_INSPVAX},
    {.packer = P::kInsVel, .ins = PtlNovatelPackage_INSVEL},
    {.packer = P::kInsVelShort, .ins = PtlNovatelPackage_INSVEL, .shortHeader = true},
    {.packer = P::kInsVelX, .ins = PtlNovatelPackage_INSVELX},
    {.packer = P::kInsSpd, .ins = PtlNovatelPackage_INSSPD},
    {.packer = P::kInsSpdShort, .ins = PtlNovatelPackage_INSSPD, .shortHeader = true},
    {.packer = P::kInsAtt, .ins = PtlNovatelPackage_INSATT},
    {.packer = P::kInsAttShort, .ins = PtlNovatelPackage_INSATT, .shortHeader = true},
    {.packer = P::kInsAttX, .ins = PtlNovatelPackage_INSATTX},
    {.packer = P::kInsStdev, .ins = PtlNovatelPackage_INSSTDEV},
    {.packer = P::kInsStdevShort, .ins = PtlNovatelPackage_INSSTDEV, .shortHeader = true},
    {.packer = P::kInsCalStatus, .ins = InsState<PtlNovatelPackage_INSCALSTATUS>},
    {.packer = P::kInsUpdateStatus, .ins = PtlNovatelPackage_INSUPDATESTATUS},
    {.packer = P::kInsConfig, .ins = InsState<PtlNovatelPackage_INSCONFIG>},
    {.packer = P::kInsSelfCheck, .ins = InsState<PtlNovatelPackage_INSSELFCHECK>},
    {.packer = P::kPashr, .insRaw = InsSentence<PtlRnssPackage_PASHR>},
    {.packer = P::kYbm, .insRaw = InsSentence<PtlRnssPackage_YBM>},
    {.packer = P::kInsPtnlPjkShort, .ins = PtlNovatelPackage_INSPTNLPJK, .shortHeader = true},
    {.packer = P::kInsCan10, .insRaw = CanSet<PtlCAN_Package_CAN_1_0>, .canFrames = true},
    {.packer = P::kInsCanTest, .insRaw = CanTestSet, .canFrames = true},
    {.packer = P::kImuRatePva, .ins = PtlNovatelPackage_INSPVA},
    {.packer = P::kImuRatePvaShort, .ins = PtlNovatelPackage_INSPVA, .shortHeader = true},
    {.packer = P::kImuRatePvaX, .ins = PtlNovatelPackage_INSPVAX},
    {.packer = P::kInsCanAsensing, .insRaw = CanSet<PtlCAN_Package_Asensing_INS>, .canFrames = true},
    {.packer = P::kKxIns, .insRaw = InsSentence<PtlRnssPackage_KXINS>},
    // logs of the sensor records
    {.packer = P::kRawDmi, .sensor = Sensor<DmiRecord, PtlNovatelPackage_RAWDMI>, .queue = kDataQueueDmiId},
    {.packer = P::kKxRawDmi, .sensor = Sensor<DmiRecord, PtlNovatelPackage_KXRAWDMI>, .queue = kDataQueueDmiId},
    {.packer = P::kMark2Time, .sensor = Sensor<EventMark, PtlNovatelPackage_EventIn_MARKTIME>, .queue = kDataQueueEventId},
    {.packer = P::kCorrImu, .sensor = Sensor<CorrImuRecord, PtlNovatelPackage_CORRIMUDATA>, .queue = kDataQueueCorrImuId},
    {.packer = P::kCorrImuShort, .sensor = Sensor<CorrImuRecord, PtlNovatelPackage_CORRIMUDATA>, .queue = kDataQueueCorrImuId, .shortHeader = true},
    {.packer = P::kRawImu, .sensor = Sensor<RawImuRecord, PtlNovatelPackage_RAWIMU>, .queue = kDataQueueRawImuId},
    {.packer = P::kRawImuShort, .sensor = Sensor<RawImuRecord, PtlNovatelPackage_RAWIMU>, .queue = kDataQueueRawImuId, .shortHeader = true},
    {.packer = P::kRawImuX, .sensor = Sensor<RawImuRecord, PtlNovatelPackage_RAWIMUX>, .queue = kDataQueueRawImuId},
    {.packer = P::kRawImuXShort, .sensor = Sensor<RawImuRecord, PtlNovatelPackage_RAWIMUX>, .queue = kDataQueueRawImuId, .shortHeader = true},
    {.packer = P::kRawImuCanAsensing, .canFrames = true},  // no packer built yet
    {.packer = P::kGpImu, .sensor = GpImu, .queue = kDataQueueImuOutId},
    {.packer = P::kKxRawImu, .sensor = Sensor<ImuSample, PtlKavexPackage_KXRAWIMU>, .queue = kDataQueueImuOutId},
    {.packer = P::kMarkTime, .sensor = Sensor<EventMark, PtlNovatelPackage_EventIn_MARKTIME>, .queue = kDataQueueEventId},
};
// clang-format on

// The entries by packer: every packer of the log table has exactly one.
constexpr std::array<LogPackerFns, kLogPackerNum> ByPacker() {
    // Rows are placed by their packer value, so their order in the list above is free. A slot
    // without a row keeps the default entry, which is how the check below finds a gap. Slot 0 is
    // meant to stay that way and is not offered by the lookups.
    std::array<LogPackerFns, kLogPackerNum> a{};
    for (const LogPackerFns& e : kPackers) a[static_cast<int>(e.packer)] = e;
    return a;
}
// Built at compile time, so a lookup is a plain index with no search, and pointers to its entries
// stay valid for the whole run.
constexpr std::array<LogPackerFns, kLogPackerNum> kByPacker = ByPacker();

constexpr bool EveryPackerOnce() {
    // Count and slots prove the table only together. With the count right, a second row for kGga
    // would overwrite the first and leave some other packer, say kVtg, without a row; that slot
    // would keep the default packer value and fail the comparison. Starting at 1 leaves out slot
    // 0, which is why the expected count is one less than kLogPackerNum.
    if (std::size(kPackers) != kLogPackerNum - 1) return false;
    for (int i = 1; i < kLogPackerNum; ++i)
        if (kByPacker[i].packer != static_cast<LogPacker>(i)) return false;
    return true;
}
// A packer added to the enumeration without a row here stops the build instead of turning up as a
// log that silently never goes out.
static_assert(EveryPackerOnce(), "one packer record for each packer of the log table");

// The swappable members (tests put their own packagers in).
struct Live {
    // These copies stand beside the constant table because the table itself cannot change. Each
    // slot is its own atomic, so one can be replaced while another thread is looking up a
    // packager; a caller that has already loaded the old pointer goes on with it.
    std::atomic<LogPackager> solution[kLogPackerNum];
    std::atomic<RecordPackager> record[kLogPackerNum];
    Live() {
        for (int i = 0; i < kLogPackerNum; ++i) {
            // Every slot starts with the table's own function, so without a swap both lookups
            // agree. Rows of another kind start with null here.
            solution[i].store(kByPacker[i].solution);
            record[i].store(kByPacker[i].record);
        }
    }
};

Live& LiveFns() {
    // Built on the first call, and the language makes that first construction safe between
    // threads. A caller that runs during static initialisation therefore also finds the slots
    // filled.
    static Live live;
    return live;
}

int Slot(int logIndex) {
    // The slot belongs to the packer, not to the log index: if two indexes name the same packer, a
    // swap made through one is seen through the other. An index without a packer gives -1, which
    // the callers turn into null.
    const LogPacker p = GetLogPacker(logIndex);
    return p == LogPacker::kNone ? -1 : static_cast<int>(p);
}

}  // namespace

const LogPackerFns* ProcPackDist_PackerOf(int logIndex) {
    const int i = Slot(logIndex);
    // The entry comes from the constant table, so its solution and record members show the
    // built-in functions even while others are swapped in.
    return i < 0 ? nullptr : &kByPacker[i];
}

const LogPackerFns* ProcPackDist_PackerFns(LogPacker packer) {
    const int i = static_cast<int>(packer);
    // An enumeration value can be cast from any integer, so both ends are checked: 0 and anything
    // from kLogPackerNum up give null instead of reading outside the array.
    return i > 0 && i < kLogPackerNum ? &kByPacker[i] : nullptr;
}

LogPackager ProcPackDist_Packager(int logIndex) {
    const int i = Slot(logIndex);
    // Null has two meanings here: the index has no packer, or its packer has nothing in the
    // solution member, as for a navigation-data row.
    return i < 0 ? nullptr : LiveFns().solution[i].load();
}

LogPackager ProcPackDist_SetPackager(int logIndex, LogPackager packager) {
    const int i = Slot(logIndex);
    // The exchange swaps and reads in one step and gives back the former packager. To undo a swap,
    // call again with the returned pointer. A null argument is stored as it is and leaves the slot
    // empty until the next swap.
    return i < 0 ? nullptr : LiveFns().solution[i].exchange(packager);
}

RecordPackager ProcPackDist_RecordPackager(int logIndex) {
    const int i = Slot(logIndex);
    // Reads the swappable slot, so it gives a replacement while one is in place, unlike
    // ProcPackDist_NavDataRow, which reads the constant table.
    return i < 0 ? nullptr : LiveFns().record[i].load();
}

RecordPackager ProcPackDist_SetRecordPackager(int logIndex, RecordPackager packager) {
    const int i = Slot(logIndex);
    // Works as the solution swap does, on the separate record slots: replacing one member of a
    // packer leaves its other member alone.
    return i < 0 ? nullptr : LiveFns().record[i].exchange(packager);
}

RecordPackager ProcPackDist_NavDataRow(int logIndex) {
    const LogPackerFns* e = ProcPackDist_PackerOf(logIndex);
    // Answers whether a row is a navigation-data log at all. Since the constant entry is read, the
    // answer stays the same while a replacement, even a null one, sits in the swappable slot.
    return e ? e->record : nullptr;
}
