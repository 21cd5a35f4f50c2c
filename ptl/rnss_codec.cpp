// Record codecs of the sentence module.
#include "ptl/rnss_codec.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "ptl/asc_codec.h"
#include "runtime/trace.h"

namespace {

// Degrees per radian: RnssRmc keeps the course in radians while the sentence carries degrees.
constexpr double kR2D = 180.0 / 3.14159265358979323846;
constexpr int kTakenChars = 256;  // what the field reader takes of a line
const char* const kSource = "ptl/PtlRNSS";

// ---- reading ----

// Starts a parse of a line given with its length: checks and the bounded copy the
// field reader works on (never past the caller's length).  0 to go on, or the result.
int Open(const char* text, int length, const void* rec, const char* nullTrace = nullptr) {
    // The field helpers take no handle, so the reader's position lives between calls: a parser
    // must open first, then read in sentence order, then close. The null test comes before the
    // length tests, so a null text with length 5000 gives -1, not -5.
    if (!text || !rec) {
        if (nullTrace) OruLogTrace(0, kSource, __LINE__, nullTrace);
        return -1;
    }
    if (length > kRnssParseMax) return -5;
    if (length < 0) return -1;
    char copy[kTakenChars + 1];
    // A length of 300 copies 256 characters; the field reader never sees the rest, so fields
    // beyond that point count as missing. The array's extra element holds the terminator.
    const int n = length < kTakenChars ? length : kTakenChars;
    std::memcpy(copy, text, static_cast<size_t>(n));
    copy[n] = 0;
    Asc_GetInit(copy);
    return 0;
}

// A line given without its length (NUL-terminated).
int OpenText(const char* text, const void* rec) {
    // strnlen stops at 256, so a longer text is cut as in Open and nothing past that point is
    // touched.
    if (!text || !rec) return -1;
    char copy[kTakenChars + 1];
    const size_t n = strnlen(text, kTakenChars);
    std::memcpy(copy, text, n);
    copy[n] = 0;
    Asc_GetInit(copy);
    return 0;
}

// Parsers read their fields without testing each one and ask for the reader's status here, once,
// at the end. A parser that skips this call cannot tell a short line from a full one.
int Close() {
    if (Asc_GetStatus()) return 0;
    OruLogTrace(0, kSource, __LINE__, "Asc_GetStatus()");
    return -1;
}

// I, D, C and T each consume the next field of the line, so the order of calls in a parser is the
// field order of its sentence. Removing or adding one call shifts every later field.
void I(int32_t* v) {
    Asc_GetOruTypeS32(v, 0);
}
void D(double* v) {
    Asc_GetOruTypeF64(v, 2);
}
void C(char* v) {
    Asc_GetOruTypeCHR(v, 3);
}
void T(char* buf) {  // buf: kAscBufSize bytes
    Asc_GetOruTypeSTR(buf, 4);
}
// Reads the field as text so that any content passes, and drops it. It still consumes a field, so
// the parser fails when that field is missing.
void Skip() {
    char dummy[kAscBufSize];
    T(dummy);
}
void Time(int32_t* h, int32_t* m, double* s) {
    double x = 0;
    D(&x);
    // A missing, non-finite or huge value leaves the caller's hour, minute and seconds as they
    // were; the bound also keeps the integer conversions below in range.
    if (!Asc_GetStatus() || !std::isfinite(x) || std::fabs(x) > 1e9) return;
    // For 123519.50, w is 123519: hour 12, minute 3519 / 100 = 35, seconds 123519.5 - 120000 -
    // 3500 = 19.5. The seconds come from x, not w, to keep the fraction.
    const long w = static_cast<long>(std::floor(x));
    *h = static_cast<int32_t>(w / 10000);
    *m = static_cast<int32_t>(w % 10000 / 100);
    *s = x - 10000.0 * *h - 100.0 * *m;
}
// Same scheme with one split: 3112.5 gives 31 degrees and 3112.5 - 3100 = 12.5 minutes. The sign
// of the hemisphere is not applied here.
void Angle(int32_t* deg, double* min) {
    double y = 0;
    D(&y);
    if (!Asc_GetStatus() || !std::isfinite(y) || std::fabs(y) > 1e9) return;
    *deg = static_cast<int32_t>(static_cast<long>(std::floor(y)) / 100);
    *min = y - 100.0 * *deg;
}
// A text field read as a number after its first three characters ("EHT+12.5").
void After3(double* v, int32_t* geoidHeight = nullptr) {
    char buf[kAscBufSize];
    T(buf);
    if (!Asc_GetStatus()) return;
    // The flag tells the two kinds of height apart: 1 for the prefix "GHT", 0 for any other. A
    // text of three characters or fewer has no number and gives 0.
    if (geoidHeight) *geoidHeight = std::strncmp(buf, "GHT", 3) == 0 ? 1 : 0;
    *v = std::strlen(buf) > 3 ? std::atof(buf + 3) : 0.0;
}

// Latitude and longitude (ddmm.mm, dddmm.mm), each followed by its hemisphere
// letter, read into the record or passed over.
template <bool kLetters, typename R>
void LatLon(R* r) {
    // The choice is made at compile time, so a record without ns and ew can use the false form.
    // That form still consumes both letters, or the longitude would be read from the wrong field.
    Angle(&r->latDeg, &r->latMin);
    if constexpr (kLetters)
        C(&r->ns);
    else
        Skip();
    Angle(&r->lonDeg, &r->lonMin);
    if constexpr (kLetters)
        C(&r->ew);
    else
        Skip();
}

// Altitude and geoid separation, each followed by its unit.
template <typename R>
void AltGeoid(R* r) {
    // The unit fields are consumed but not compared with anything; both values are stored as they
    // stand in the line.
    D(&r->alt);
    Skip();
    D(&r->geoid);
    Skip();
}

// ---- writing ----

template <typename R>
void WriteLatLon(const R* r) {
    // No comma follows the degrees, so they run into the minutes: 31 and 5.5 become
    // "3105.5000000". The minutes need their two-digit integer part, or 5.5 would read back as a
    // different angle.
    RnssInt(r->latDeg, "%02d", 0);
    RnssDbl(r->latMin, 7, 1, 2);
    RnssChr(r->ns);
    // Longitude degrees take three digits, so 8 degrees is written "008".
    RnssInt(r->lonDeg, "%03d", 0);
    RnssDbl(r->lonMin, 7, 1, 2);
    RnssChr(r->ew);
}

void Text(const char* s, size_t size, int comma) {
    // A field filled to its last byte has no NUL, so the text is ended here in a local copy. The
    // size must stay below 32; the largest version field has 17 bytes.
    char buf[32];
    const size_t n = strnlen(s, size);
    std::memcpy(buf, s, n);
    buf[n] = 0;
    RnssStr(buf, comma);
}

}  // namespace

// ---- field writers ----

int PtlRN_SetGGA(char* out, const void*, const RnssGga* r) {
    // Pattern of all the writers: a null argument gives 0 with nothing written, then begin, fields
    // and end run in one go, because the sentence under construction is kept in the shared writer
    // and reaches out only at the end. The unnamed argument is ignored.
    if (!out || !r) return 0;
    // With the last argument 0, talker 4 is written as "$GN" rather than "$GA".
    RnssBeginTalker(r->talker, "GGA", 0);
    RnssTime(r->hour, r->minute, r->sec);
    WriteLatLon(r);
    RnssInt(r->quality, "%d");
    RnssInt(r->sats, "%02d");
    RnssDbl(r->hdop, 1);
    RnssDbl(r->alt, 4);
    RnssStr("M");
    RnssDbl(r->geoid, 3);
    RnssStr("M");
    RnssDbl(r->age, 3);
    // The last field goes without a comma, since the checksum tail follows directly.
    RnssInt(r->stationId, "%04d", 0);
    return RnssEndXor(out);
}

int PtlRN_SetRMC(char* out, const void*, const RnssRmc* r) {
    if (!out || !r) return 0;
    RnssBeginTalker(r->talker, "RMC", 0);
    RnssTime(r->hour, r->minute, r->sec);
    RnssChr(r->status);
    WriteLatLon(r);
    // Kilometres per hour to knots: 18.52 is written as 10.000. PtlRN_GetRMC does the reverse, so
    // both must change together.
    RnssDbl(r->speed / 1.852, 3);
    RnssDbl(r->course * kR2D, 1);
    // Day and month carry no comma, so the three numbers form one ddmmyy field: 5 March 2024
    // becomes "050324". Two digits for the year need a year from 2000 to 2099.
    RnssInt(r->day, "%02d", 0);
    RnssInt(r->month, "%02d", 0);
    RnssInt(r->year - 2000, "%02d");
    RnssDbl(r->magVar, 1);
    RnssChr(r->magEw);
    RnssChr(r->mode, 0);
    return RnssEndXor(out);
}

int PtlRN_SetGSA(char* out, const void*, const RnssGsa* r) {
    if (!out || !r) return 0;
    RnssBeginTalker(r->talker, "GSA", 0);
    RnssChr(r->mode);
    RnssInt(r->fixType, "%d");
    for (int32_t prn : r->prn) {
        // A PRN of 0 marks an unused slot. It is written as an empty field, keeping twelve slots
        // so that the DOP values stay in place.
        if (prn == 0)
            RnssStr("");
        else
            RnssInt(prn, "%02d");
    }
    RnssDbl(r->pdop, 6);
    RnssDbl(r->hdop, 6);
    RnssDbl(r->vdop, 6);
    RnssDbl(r->fourth, 3, 0);
    return RnssEndXor(out);
}

int PtlRN_SetGSV(char* out, const void*, const RnssGsv* r) {
    if (!out || !r) return 0;
    // Checked before the writer is started, since the index selects array elements below.
    if (r->curIndex < 0 || r->curIndex >= MAX_GSV_NUM) {
        OruLogTrace(0, kSource, __LINE__, "pGsv->nCurIndex < MAX_GSV_NUM");
        return -1;
    }
    RnssBeginTalker(r->talker, "GSV", 0);
    // With curIndex 2 and count 10, first is 8 and last is 10, so this line carries two
    // satellites. The cap on last keeps k inside the 64-element arrays even when count is larger.
    const int first = 4 * r->curIndex;
    int last = first + 4 < r->count ? first + 4 : r->count;  // slots of this line
    if (last > 4 * MAX_GSV_NUM) last = 4 * MAX_GSV_NUM;
    RnssInt(r->total, "%d");
    RnssInt(r->curIndex + 1, "%d");
    // The comma depends on whether satellites follow: with none on this line the count is the
    // final field.
    RnssInt(r->count, "%d", last > first);
    for (int k = first; k < last; ++k) {
        RnssInt(r->prn[k], "%d");
        RnssDbl(r->elev[k], 2);
        RnssDbl(r->az[k], 2);
        RnssDbl(r->snr[k], 2, k + 1 < last);
    }
    return RnssEndXor(out);
}

int PtlRN_SetZDA(char* out, const void*, const RnssZda* r) {
    if (!out || !r) return 0;
    RnssBeginTalker(r->talker, "ZDA", 0);
    RnssTime(r->hour, r->minute, r->sec);
    RnssInt(r->day, "%02d");
    RnssInt(r->month, "%02d");
    RnssInt(r->year, "%d");
    // The local zone fields of ZDA are constants, 8 hours and 0 minutes, whatever the record
    // holds; PtlRN_GetZDA passes over them.
    RnssInt(8, "%d");
    RnssInt(0, "%d", 0);
    return RnssEndXor(out);
}

int PtlRN_SetDOP(char* out, const void*, const RnssDop* r) {
    if (!out || !r) return 0;
    RnssBeginTalker(r->talker, "DOP", 0);
    RnssTime(r->hour, r->minute, r->sec);
    // Only the fifth value, k = 4, goes without a comma.
    for (int k = 0; k < 5; ++k) RnssDbl(r->v[k], 2, k < 4);
    return RnssEndXor(out);
}

int PtlRN_SetORI(char* out, const void*, const RnssOri* r) {
    if (!out || !r) return 0;
    RnssBeginTalker(r->talker, "ORI", 0);
    RnssTime(r->hour, r->minute, r->sec);
    RnssInt(r->quality, "%d");
    RnssDbl(r->length, 6);
    // Three integer digits give headings a fixed width: 45.5 is written as "045.5000000".
    RnssDbl(r->heading, 7, 1, 3);
    RnssDbl(r->pitch, 7, 1, 3);
    RnssDbl(r->x, 6);
    RnssDbl(r->y, 6);
    RnssDbl(r->z, 7, 0);
    return RnssEndXor(out);
}

int PtlRN_SetAWS(char* out, const void*, const RnssAws* r) {
    if (!out || !r) return 0;
    // RnssBegin adds no comma, so the head brings its own. This sentence has a fixed head and no
    // talker in its record.
    RnssBegin("$BDAWS,");
    RnssInt(r->kind, "%d");
    for (int k = 0; k < 3; ++k) RnssDbl(r->v[k], 3, k < 2);
    return RnssEndXor(out);
}

int PtlRN_SetVER(char* out, int, const RnssVersion* r) {
    if (!out || !r) return 0;
    RnssBegin("$BDVER,");
    Text(r->firmware, sizeof r->firmware, 1);
    Text(r->fpga, sizeof r->fpga, 1);
    Text(r->arm, sizeof r->arm, 1);
    Text(r->baseband, sizeof r->baseband, 1);
    Text(r->positioning, sizeof r->positioning, 1);
    Text(r->kernel, sizeof r->kernel, 1);
    Text(r->webServer, sizeof r->webServer, 1);
    Text(r->webSocket, sizeof r->webSocket, 1);
    // Last of the nine texts, hence no comma; an added text must go before it or take over the 0.
    Text(r->bootRom, sizeof r->bootRom, 0);
    return RnssEndXor(out);
}

// ---- parsers ----

int PtlRN_GetAVR(const char* text, int length, RnssAvr* r) {
    // A refusal by Open is returned unchanged, before any field of the record is touched.
    if (int e = Open(text, length, r)) return e;
    D(&r->heading);
    D(&r->pitch);
    D(&r->length);
    I(&r->pdop);
    I(&r->ns);
    return Close();
}

int PtlRN_GetHDT(const char* text, int length, RnssHdt* r) {
    if (int e = Open(text, length, r)) return e;
    D(&r->heading);
    // One more field must follow the heading for the result to be 0, though its content is not
    // kept.
    Skip();
    return Close();
}

int PtlRN_GetORI(const char* text, int length, RnssOri* r) {
    if (int e = Open(text, length, r)) return e;
    Time(&r->hour, &r->minute, &r->sec);
    I(&r->quality);
    // The list order is the field order and matches PtlRN_SetORI; reordering it would swap values
    // silently, as all are doubles.
    for (double* v : {&r->length, &r->heading, &r->pitch, &r->x, &r->y, &r->z}) D(v);
    // After the last value comes the checksum field, so a line that ends before it is refused with
    // -1.
    Skip();
    return Close();
}

int PtlRN_GetGSA(const char* text, int length, RnssGsa* r) {
    if (int e = Open(text, length, r)) return e;
    C(&r->mode);
    I(&r->fixType);
    // An empty slot reads as 0, which PtlRN_SetGSA writes as an empty field again.
    for (int32_t& p : r->prn) I(&p);
    for (double* v : {&r->pdop, &r->hdop, &r->vdop, &r->fourth}) D(v);
    return Close();
}

int PtlRN_GetRMC(const char* text, int length, RnssRmc* r) {
    if (int e = Open(text, length, r)) return e;
    Time(&r->hour, &r->minute, &r->sec);
    C(&r->status);
    LatLon<true>(r);
    double knots = 0;
    D(&knots);
    // Speed and course pass through locals so that a missing field leaves the record's value alone
    // instead of overwriting it with a converted 0.
    if (Asc_GetStatus()) r->speed = knots * 1.852;  // the record keeps km/h
    double course = 0;
    D(&course);
    if (Asc_GetStatus()) r->course = course / kR2D;
    char date[kAscBufSize];
    T(date);
    unsigned d = 0, m = 0, y = 0;
    // Fixed widths split the text: "050324" gives 5, 3 and 24, stored as 2024. An empty date does
    // not match all three, so the record keeps its former date.
    if (Asc_GetStatus() && std::sscanf(date, "%2u%2u%2u", &d, &m, &y) == 3) {
        r->day = static_cast<int32_t>(d);
        r->month = static_cast<int32_t>(m);
        r->year = static_cast<int32_t>(y) + 2000;
    }
    D(&r->magVar);
    C(&r->magEw);
    C(&r->mode);
    return Close();
}

int PtlRN_GetGSV(const char* text, int length, RnssGsv* r) {
    if (int e = Open(text, length, r)) return e;
    int32_t total = 0, index = 0, count = 0;
    I(&total);
    I(&index);
    I(&count);
    // Stops before the index and count are used for array positions, and lets Close do the
    // tracing.
    if (!Asc_GetStatus()) return Close();
    r->total = total;
    r->count = count;
    // The upper limit keeps 4 * (index - 1) + k at 63 or below. Total and count are already
    // stored, so a refusal here can leave them changed.
    if (total < index || index < 1 || index > MAX_GSV_NUM) return -1;
    r->curIndex = index - 1;
    const int slots = count < 4 * index ? (count > 0 ? count % 4 : 0) : 4;
    for (int k = 0; k < slots; ++k) {
        const int at = 4 * (index - 1) + k;
        int32_t prn = 0;
        I(&prn);
        // An empty or zero PRN is stored as -1, unlike in PtlRN_GetGSA, where it stays 0.
        r->prn[at] = prn == 0 ? -1 : prn;
        D(&r->elev[at]);
        D(&r->az[at]);
        D(&r->snr[at]);
    }
    return Close();
}

int PtlRN_GetENU(const char* text, int length, RnssEnu* r) {
    if (int e = Open(text, length, r)) return e;
    Time(&r->hour, &r->minute, &r->sec);
    // The line holds six groups of east, north, up and flag in turn, while the record keeps one
    // array for each.
    for (int k = 0; k < 6; ++k) {
        D(&r->e[k]);
        D(&r->n[k]);
        D(&r->u[k]);
        I(&r->flag[k]);
    }
    I(&r->quality);
    I(&r->sats);
    D(&r->age);
    return Close();
}

int PtlRN_GetGGA(const char* text, int length, RnssGga* r) {
    if (int e = Open(text, length, r)) return e;
    Time(&r->hour, &r->minute, &r->sec);
    // The hemisphere letters are passed over, so ns and ew keep whatever the caller had in them.
    LatLon<false>(r);
    I(&r->quality);
    I(&r->sats);
    D(&r->hdop);
    AltGeoid(r);
    D(&r->age);
    I(&r->stationId);
    return Close();
}

int PtlRN_GetSPI(const char* text, int length, RnssSpi* r) {
    if (int e = Open(text, length, r)) return e;
    Time(&r->hour, &r->minute, &r->sec);
    LatLon<false>(r);
    D(&r->a);
    D(&r->b);
    D(&r->c);
    // The height field has a three-character prefix, so it cannot be read with D.
    After3(&r->height);
    Skip();
    D(&r->d);
    Skip();
    for (double& v : r->v) D(&v);
    I(&r->i1);
    I(&r->i2);
    D(&r->last);
    return Close();
}

int PtlRN_GetZDA(const char* text, int length, RnssZda* r) {
    if (int e = Open(text, length, r)) return e;
    char t[kAscBufSize];
    T(t);
    unsigned h = 0, m = 0, s = 0;
    // The time is split by width and the scan ends at the decimal point: "123519.50" gives 12, 35
    // and 19.
    if (Asc_GetStatus() && std::sscanf(t, "%2u%2u%2u", &h, &m, &s) == 3) {
        r->hour = static_cast<int32_t>(h);
        r->minute = static_cast<int32_t>(m);
        r->sec = s;
    }
    I(&r->day);
    I(&r->month);
    I(&r->year);
    Skip();
    Skip();
    return Close();
}

int PtlRN_GetDOP(const char* text, int length, RnssDop* r) {
    // The extra text makes Open trace a null argument as well as return -1.
    if (int e = Open(text, length, r, "pData && p")) return e;
    Time(&r->hour, &r->minute, &r->sec);
    for (double& v : r->v) D(&v);
    return Close();
}

int PtlRN_GetDHV(const char* text, int length, RnssDhv* r) {
    if (int e = Open(text, length, r)) return e;
    Time(&r->hour, &r->minute, &r->sec);
    for (double& v : r->v) D(&v);
    C(&r->c);
    return Close();
}

int PtlRN_GetBAS(const char* text, int, RnssBas* r) {
    // The length argument is ignored, so the text itself must be NUL-terminated.
    if (int e = OpenText(text, r)) return e;
    D(&r->a);
    D(&r->b);
    D(&r->c);
    return Close();
}

int PtlRN_GetGSI(const char* text, int length, RnssGsi* r) {
    if (int e = Open(text, length, r)) return e;
    Time(&r->hour, &r->minute, &r->sec);
    LatLon<true>(r);
    D(&r->north);
    D(&r->east);
    I(&r->quality);
    I(&r->sats);
    D(&r->vdop);
    AltGeoid(r);
    // Age is an integer field here, while the GGA record keeps it as a double.
    I(&r->age);
    I(&r->stationId);
    D(&r->zero);
    return Close();
}

int PtlRN_GetFPD(const char* text, int length, RnssFpd* r) {
    if (int e = Open(text, length, r)) return e;
    I(&r->week);
    // Latitude and longitude are read as plain numbers, not split into degrees and minutes as in
    // the GGA parser.
    for (double* v : {&r->sow, &r->heading, &r->pitch, &r->roll, &r->lat, &r->lon, &r->height, &r->ve, &r->vn,
                      &r->vu, &r->length})
        D(v);
    I(&r->nSlave);
    I(&r->nMaster);
    I(&r->status);
    return Close();
}

int PtlRN_GetSHR(const char* text, int length, RnssShr* r) {
    if (int e = Open(text, length, r)) return e;
    Time(&r->hour, &r->minute, &r->sec);
    D(&r->heading);
    // The field after the heading is consumed unseen, to reach the roll.
    Skip();
    for (double* v : {&r->roll, &r->pitch, &r->heave, &r->sdRoll, &r->sdPitch, &r->sdHeading}) D(v);
    I(&r->gnssQuality);
    return Close();
}

int PtlRN_GetHPD(const char* text, int length, RnssHpd* r) {
    if (int e = Open(text, length, r)) return e;
    I(&r->week);
    // Starts like the FPD list, but the baseline components stand between height and velocity.
    for (double* v : {&r->sow, &r->heading, &r->pitch, &r->roll, &r->lat, &r->lon, &r->height, &r->be, &r->bn,
                      &r->bu, &r->ve, &r->vn, &r->vu, &r->dve, &r->dvn, &r->dvu, &r->length})
        D(v);
    I(&r->nSlave);
    I(&r->nMaster);
    I(&r->quality);
    return Close();
}

int PtlRN_GetKSXT(const char* text, int length, RnssKsxt* r) {
    if (int e = Open(text, length, r)) return e;
    char t[kAscBufSize];
    T(t);
    unsigned y = 0, mo = 0, d = 0, h = 0, mi = 0;
    float s = 0;
    // Date and time form one run of digits, too long for Time: "20240305123519.50" gives 2024, 3,
    // 5, 12, 35 and 19.5. Unless all six parts match, none is stored.
    if (Asc_GetStatus() && std::sscanf(t, "%4u%2u%2u%2u%2u%f", &y, &mo, &d, &h, &mi, &s) == 6) {
        r->year = static_cast<int32_t>(y);
        r->month = static_cast<int32_t>(mo);
        r->day = static_cast<int32_t>(d);
        r->hour = static_cast<int32_t>(h);
        r->minute = static_cast<int32_t>(mi);
        r->sec = s;
    }
    // Longitude comes before latitude in this sentence.
    D(&r->lon);
    D(&r->lat);
    for (double* v : {&r->height, &r->heading, &r->pitch, &r->course, &r->speed, &r->roll}) D(v);
    I(&r->posQuality);
    I(&r->headingQuality);
    I(&r->headingSats);
    I(&r->posSats);
    for (double* v : {&r->be, &r->bn, &r->bu, &r->ve, &r->vn, &r->vu}) D(v);
    Skip();
    Skip();
    return Close();
}

int PtlRN_GetGST(const char* text, int length, RnssGst* r) {
    if (int e = Open(text, length, r)) return e;
    char t[kAscBufSize];
    T(t);
    unsigned h = 0, m = 0;
    float s = 0;
    // Ending in %f keeps the fraction, so "123519.50" gives 19.5 seconds, where PtlRN_GetZDA drops
    // it.
    if (Asc_GetStatus() && std::sscanf(t, "%2u%2u%f", &h, &m, &s) == 3) {
        r->hour = static_cast<int32_t>(h);
        r->minute = static_cast<int32_t>(m);
        r->sec = s;
    }
    for (double* v : {&r->rms, &r->major, &r->minor, &r->orient, &r->sdLat, &r->sdLon, &r->sdAlt}) D(v);
    return Close();
}

int PtlRN_GetATR(const char* text, int length, RnssAtr* r) {
    if (int e = Open(text, length, r)) return e;
    Time(&r->hour, &r->minute, &r->sec);
    I(&r->quality);
    for (double* v : {&r->length, &r->north, &r->east, &r->up}) D(v);
    I(&r->headingQuality);
    D(&r->heading);
    D(&r->pitch);
    return Close();
}

int PtlRN_GetNTR(const char* text, int length, RnssNtr* r) {
    if (int e = Open(text, length, r)) return e;
    Time(&r->hour, &r->minute, &r->sec);
    I(&r->quality);
    for (double* v : {&r->length, &r->north, &r->east, &r->up}) D(v);
    I(&r->stationId);
    return Close();
}

int PtlRN_GetPJK(const char* text, int length, RnssPjk* r) {
    if (int e = Open(text, length, r)) return e;
    Skip();
    Time(&r->hour, &r->minute, &r->sec);
    int32_t n = 0;
    I(&n);
    // The date is mmddyy read as a number, so a leading zero is lost without harm: 030524 becomes
    // 30524, giving month 3, day 305 % 100 = 5 and year 2024.
    if (Asc_GetStatus()) {
        r->month = n / 10000;
        r->day = n / 100 % 100;
        r->year = n % 100 + 2000;
    }
    D(&r->north);
    C(&r->northLetter);
    D(&r->east);
    C(&r->eastLetter);
    I(&r->quality);
    I(&r->sats);
    D(&r->dop);
    // Also records in geoidHeight which prefix the height carried.
    After3(&r->height, &r->geoidHeight);
    Skip();
    return Close();
}

int PtlRN_GetTRA(const char* text, int length, RnssTra* r) {
    if (int e = Open(text, length, r)) return e;
    Time(&r->hour, &r->minute, &r->sec);
    D(&r->heading);
    D(&r->pitch);
    D(&r->roll);
    I(&r->quality);
    I(&r->sats);
    D(&r->age);
    I(&r->stationId);
    return Close();
}

int GetPTNL_AVR(const char* text, RnssPtnlAvr* r) {
    // Every refusal becomes -1, and the status is not asked for at the end, so a short line still
    // returns 0.
    if (OpenText(text, r) != 0) return -1;
    Skip();
    Time(&r->hour, &r->minute, &r->sec);
    D(&r->yaw);
    Skip();
    D(&r->tilt);
    Skip();
    Skip();
    Skip();
    D(&r->range);
    I(&r->quality);
    D(&r->pdop);
    I(&r->sats);
    return 0;
}

int PtlRN_GetYBM(const char*, int, RnssYbm*) {
    return 0;
}
