// Time systems, leap-second table, time text and system clock.
#include "gnss/gtime.h"

#include <sys/time.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>

#include "gnss/records.h"
#include "runtime/trace.h"

namespace {

constexpr double kPi = 3.141592653589793;

// First day of each month in day-of-year terms.
constexpr int kDoy[12] = {1, 32, 60, 91, 121, 152, 182, 213, 244, 274, 305, 335};

// Month lengths of the four-year cycle that starts at 1970 (common, common, leap, common).
constexpr int kMday[48] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31, 31, 28, 31, 30,
                           31, 30, 31, 31, 30, 31, 30, 31, 31, 29, 31, 30, 31, 30, 31, 31,
                           30, 31, 30, 31, 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};

// The program-wide leap-second table and the lock every access holds.
std::mutex g_leapLock;
// Each row is a UTC date and time followed by UTC minus GPS time in seconds. The newest row must
// come first, because the conversions take the first row whose date has been reached; a row with
// year zero ends the search.
double leaps[LEAP_ROWS][LEAP_COLS] = {
    {2017, 1, 1, 0, 0, 0, -18}, {2015, 7, 1, 0, 0, 0, -17}, {2012, 7, 1, 0, 0, 0, -16},
    {2009, 1, 1, 0, 0, 0, -15}, {2006, 1, 1, 0, 0, 0, -14}, {1999, 1, 1, 0, 0, 0, -13},
    {1997, 7, 1, 0, 0, 0, -12}, {1996, 1, 1, 0, 0, 0, -11}, {1994, 7, 1, 0, 0, 0, -10},
    {1993, 7, 1, 0, 0, 0, -9},  {1992, 7, 1, 0, 0, 0, -8},  {1991, 1, 1, 0, 0, 0, -7},
    {1990, 1, 1, 0, 0, 0, -6},  {1988, 1, 1, 0, 0, 0, -5},  {1985, 7, 1, 0, 0, 0, -4},
    {1983, 7, 1, 0, 0, 0, -3},  {1982, 7, 1, 0, 0, 0, -2},  {1981, 7, 1, 0, 0, 0, -1},
};

std::atomic<int> m_gpsrefweek{2048};
std::atomic<double> timeoffset_{0.0};

// Truncation toward zero of a double that may be out of the integer range or NaN.
int64_t trunc64(double x) {
    // Converting NaN or an out-of-range double to an integer is undefined, so NaN becomes 0 and
    // large magnitudes stop just inside the 64-bit range.
    if (!(x == x)) return 0;
    if (x > 9.0e18) return INT64_C(9000000000000000000);
    if (x < -9.0e18) return -INT64_C(9000000000000000000);
    return static_cast<int64_t>(x);
}

// Calendar fields are bounded so that their sums cannot overflow.
int64_t field(double x) {
    if (!(x == x)) return 0;
    // Even 1e12 days times 86400 is 8.64e16, far below the 64-bit limit of about 9.2e18, so the
    // sum in epoch2time fits.
    if (x > 1e12) return INT64_C(1000000000000);
    if (x < -1e12) return -INT64_C(1000000000000);
    return static_cast<int64_t>(x);
}

// Differences and sums of whole seconds wrap instead of overflowing on absurd inputs.
int64_t sub64(int64_t a, int64_t b) {
    return static_cast<int64_t>(static_cast<uint64_t>(a) - static_cast<uint64_t>(b));
}
int64_t add64(int64_t a, int64_t b) {
    return static_cast<int64_t>(static_cast<uint64_t>(a) + static_cast<uint64_t>(b));
}

// Rounds down for a positive b, where plain division rounds toward zero: one second before 1970,
// floordiv(-1, 86400) gives day -1, not day 0.
int64_t floordiv(int64_t a, int64_t b) {
    int64_t q = a / b;
    return (a % b != 0 && a < 0) ? q - 1 : q;
}

// epoch is the start of week 0 in seconds since 1970. NaN or seconds beyond 1e9 in magnitude count
// as 0. The whole part is cut toward zero, so -0.5 leaves a fraction of -0.5.
GnssTime weektime(int64_t epoch, int week, double sec) {
    if (!(sec >= -1e9 && sec <= 1e9)) sec = 0.0;
    GnssTime t{};
    int64_t whole = static_cast<int64_t>(sec);
    t.time = add64(epoch + static_cast<int64_t>(week) * WEEK_SEC, whole);
    t.sec = sec - static_cast<double>(whole);
    return t;
}

// 00:00:00 of the UTC/GPS date of t, and the seconds of that day.
GnssTime dayof(GnssTime t, double* sod) {
    double ep[6];
    time2epoch(t, ep);
    if (sod) *sod = ep[3] * 3600.0 + ep[4] * 60.0 + ep[5];
    ep[3] = ep[4] = ep[5] = 0.0;
    return epoch2time(ep);
}

}  // namespace

GnssTime epoch2time(const double* ep) {
    GnssTime t{};
    if (!ep) return t;
    // Anything outside 1970 to 2099, or NaN, gives the zero time. The upper limit keeps the
    // four-year leap rule below valid, since 2100 is not a leap year.
    if (!(ep[0] >= 1970.0 && ep[0] < 2100.0) || !(ep[1] >= 1.0 && ep[1] < 13.0)) return t;
    int64_t year = static_cast<int64_t>(ep[0]);
    int mon = static_cast<int>(ep[1]);
    // (year - 1969) / 4 counts the leap days of earlier years; the last term adds this year's from
    // March on. The -2 allows for day of year and day of month both starting at 1. For 2000-03-01:
    // 10950 + 7 + 60 + 1 - 2 + 1 = 11017.
    int64_t days = (year - 1970) * 365 + (year - 1969) / 4 + kDoy[mon - 1] + field(ep[2]) - 2 +
                   ((year % 4 == 0 && mon >= 3) ? 1 : 0);
    int64_t whole = field(ep[5]);
    t.time = days * 86400 + field(ep[3]) * 3600 + field(ep[4]) * 60 + whole;
    t.sec = ep[5] - static_cast<double>(whole);
    return t;
}

void time2epoch(GnssTime t, double* ep) {
    if (!ep) return;
    int64_t days = floordiv(t.time, 86400);
    int64_t sod = t.time % 86400;
    // The remainder takes the sign of t.time, so times before 1970 need a day added to match the
    // day floordiv chose.
    if (sod < 0) sod += 86400;
    // A four-year cycle has 1461 days, the sum of kMday, so the walk below ends with mon under 48.
    // Day 365 uses up 12 months and becomes 1 January of the cycle's second year.
    int64_t cycles = floordiv(days, 1461);
    int64_t day = days - cycles * 1461;
    int mon = 0;
    for (; mon < 48; mon++) {
        if (day >= kMday[mon]) {
            day -= kMday[mon];
        } else {
            break;
        }
    }
    ep[0] = static_cast<double>(1970 + cycles * 4 + mon / 12);
    ep[1] = mon % 12 + 1;
    ep[2] = static_cast<double>(day + 1);
    ep[3] = static_cast<double>(sod / 3600);
    ep[4] = static_cast<double>(sod % 3600 / 60);
    ep[5] = static_cast<double>(sod % 60) + t.sec;
}

GnssTime gpst2time(int week, double sec) {
    return weektime(GPST0_SEC, week, sec);
}
GnssTime gst2time(int week, double sec) {
    return weektime(GST0_SEC, week, sec);
}
GnssTime bdt2time(int week, double sec) {
    return weektime(BDT0_SEC, week, sec);
}

double time2gpst(GnssTime t, int* week) {
    // Before the GPS epoch week is left untouched, so a caller that reads it must set it first, as
    // adj_almweek does.
    if (t.time < GPST0_SEC) return 0.0;
    int64_t s = sub64(t.time, GPST0_SEC);
    int64_t w = s / WEEK_SEC;
    if (week) *week = static_cast<int>(w);
    return static_cast<double>(s - w * WEEK_SEC) + t.sec;
}

double time2gst(GnssTime t, int* week) {
    int64_t s = sub64(t.time, GST0_SEC);
    int64_t w = s / WEEK_SEC;
    if (week) *week = static_cast<int>(w);
    return static_cast<double>(s - w * WEEK_SEC) + t.sec;
}

double time2bdt(GnssTime t, int* week) {
    int64_t s = sub64(t.time, BDT0_SEC);
    if (s < 0) {
        if (week) *week = 0;
        return static_cast<double>(s) + t.sec;
    }
    int64_t w = s / WEEK_SEC;
    if (week) *week = static_cast<int>(w);
    return static_cast<double>(s - w * WEEK_SEC) + t.sec;
}

GnssTime timeadd(GnssTime t, double sec) {
    double x = t.sec + sec;
    // The floor keeps the fraction from going negative: 0.2 - 0.5 = -0.3 gives floor -1 and
    // fraction 0.7.
    double f = std::floor(x);
    if (!(f > -9.0e18 && f < 9.0e18)) return t;  // not a number or beyond any representable time
    t.time = add64(t.time, static_cast<int64_t>(f));
    t.sec = x - f;
    return t;
}

double timediff(GnssTime t1, GnssTime t2) {
    // Whole seconds are subtracted as integers first, because a double holding seconds since 1970
    // would lose digits of the fraction.
    return static_cast<double>(sub64(t1.time, t2.time)) + t1.sec - t2.sec;
}

double time2sec(GnssTime t, GnssTime* day) {
    double sod = 0.0;
    GnssTime d = dayof(t, &sod);
    if (day) *day = d;
    return sod;
}

double time2doy(GnssTime t) {
    double ep[6];
    time2epoch(t, ep);
    ep[1] = ep[2] = 1.0;
    ep[3] = ep[4] = ep[5] = 0.0;
    return timediff(t, epoch2time(ep)) / 86400.0 + 1.0;
}

// ---------------------------------------------------------------- scale shifts

GnssTime gpst2utc(GnssTime t) {
    std::lock_guard<std::mutex> lock(g_leapLock);
    for (int i = 0; i < LEAP_ROWS && leaps[i][0] > 0.0; i++) {
        // Row dates are UTC, so the time is shifted before it is compared. With the -18 row, GPS
        // time 2017-01-01 00:00:18 becomes 00:00:00 and matches; 00:00:17 falls a second short and
        // takes the -17 row.
        GnssTime u = timeadd(t, leaps[i][6]);
        if (timediff(u, epoch2time(leaps[i])) >= 0.0) return u;
    }
    return t;
}

double gpst2utcleaps(GnssTime t) {
    std::lock_guard<std::mutex> lock(g_leapLock);
    for (int i = 0; i < LEAP_ROWS && leaps[i][0] > 0.0; i++) {
        GnssTime u = timeadd(t, leaps[i][6]);
        if (timediff(u, epoch2time(leaps[i])) >= 0.0) return leaps[i][6];
    }
    return 0.0;
}

GnssTime utc2gpst(GnssTime t) {
    std::lock_guard<std::mutex> lock(g_leapLock);
    for (int i = 0; i < LEAP_ROWS && leaps[i][0] > 0.0; i++) {
        // t is already UTC and compares directly with the row dates. The stored offset is
        // negative, so negating it moves the time forward.
        if (timediff(t, epoch2time(leaps[i])) >= 0.0) return timeadd(t, -leaps[i][6]);
    }
    return t;
}

GnssTime gpst2bdt(GnssTime t) {
    return timeadd(t, -14.0);
}
GnssTime bdt2gpst(GnssTime t) {
    return timeadd(t, 14.0);
}

// tod is a time of day on a clock three hours ahead of UTC, and ref supplies the date. Near
// midnight that date can be off by one, so a result more than 12 hours from ref is moved by a day.
GnssTime glot2gpst(GnssTime ref, double tod) {
    GnssTime d = dayof(gpst2utc(ref), nullptr);
    GnssTime t = utc2gpst(timeadd(d, tod - 10800.0));
    double diff = timediff(ref, t);
    if (diff > 43200.0) {
        t = timeadd(t, 86400.0);
    } else if (diff < -43200.0) {
        t = timeadd(t, -86400.0);
    }
    return t;
}

// day counts from 1 within a four-year block that opens with a leap year, and interval picks the
// block: interval 7 starts in 2020, so its day 367 is 1 January 2021. Out-of-range arguments leave
// the zero time in out.
void GetGloNavTime(GnssTime* out, unsigned int tk, int day, int interval, int count) {
    if (!out) return;
    *out = GnssTime{};
    if (tk > 86400 || day < 1 || day > 1461 || interval < 1 || interval > 31 || count < 1 || count > 15) {
        return;
    }
    int year = 1992 + 4 * interval;
    int offset;
    if (day <= 366) {
        offset = day - 1;
    } else if (day <= 731) {
        year += 1;
        offset = day - 367;
    } else if (day <= 1096) {
        year += 2;
        offset = day - 732;
    } else {
        year += 3;
        offset = day - 1097;
    }
    // The 10802 s below are three hours plus 2 s, so count 1 shifts nothing and each further count
    // adds 2 s.
    double ep[6] = {static_cast<double>(year), 1, 1, 0, 0, 0};
    *out = timeadd(epoch2time(ep), static_cast<double>(tk) + 2.0 * count + offset * 86400.0 - 10802.0);
}

double utc2gmst(GnssTime t, double ut1_utc) {
    const GnssTime j2000{J2000_SEC, 0.0};
    double s = 0.0;
    GnssTime d = dayof(timeadd(t, ut1_utc), &s);
    double T = timediff(d, j2000) / 86400.0 / 36525.0;
    // Sidereal seconds at 0h UT1 of the date, with T in Julian centuries from J2000. The next line
    // adds the seconds of the day at the faster sidereal rate, then converts to radians, 43200 s
    // being pi.
    double gmst0 = 24110.54841 + 8640184.812866 * T + 0.093104 * T * T - 6.2e-6 * T * T * T;
    return std::fmod(gmst0 + 1.002737909350795 * s, 86400.0) * kPi / 43200.0;
}

// ---------------------------------------------------------------- week numbers

int GetGpsRefWeek() {
    return m_gpsrefweek.load();
}
void SetGpsRefWeek(int week) {
    m_gpsrefweek.store(week);
}

int adjgpsweek(int week) {
    int64_t ref = m_gpsrefweek.load();
    // Adds the multiple of 1024 that brings week closest to the reference. With reference 2048,
    // week 100 gives 2460 / 1024 = 2 and so 2148; week 600 gives 1 and so 1624.
    return static_cast<int>(week + ((ref - week + 512) / 1024) * 1024);
}

int adj_almweek(GnssTime t, int sys, int week) {
    int cur = 0;
    if (sys == 32) {
        time2bdt(t, &cur);
    } else {
        time2gpst(t, &cur);
    }
    if (week >= 256 || cur <= 0) return week;
    // Takes the high bits from the current week, then moves by 256 if that lands more than 128
    // weeks away. With cur 2300, week 3 gives 2048 + 3 = 2051, below 2172, so 2307 is returned.
    int w = week + (cur & ~0xFF);
    if (w < cur - 128) return w + 256;
    if (w > cur + 128) return w - 256;
    return w;
}

// ---------------------------------------------------------------- leap table

void UpdateLeapTable(const double* src) {
    if (!src) return;
    std::lock_guard<std::mutex> lock(g_leapLock);
    std::memcpy(leaps, src, sizeof(double) * LEAP_COPY_ROWS * LEAP_COLS);
}

void GetLeapTable(double* dst) {
    if (!dst) return;
    std::lock_guard<std::mutex> lock(g_leapLock);
    std::memcpy(dst, leaps, sizeof(double) * LEAP_COPY_ROWS * LEAP_COLS);
}

// Stores the leap-second offset valid at t in nav and adds a row to the shared table when the
// broadcast event is new. Returns 1 only when a row was added; leapSeconds may have changed on a 0
// return too.
int checkutc(GnssTime t, NavData* nav, int sys) {
    if (!nav) return 0;
    const UtcParams* p;
    double shift = 0.0;
    switch (sys) {
        case 1:
            p = &nav->ionUtc.utcGps;
            break;
        case 16:
            p = &nav->ionUtc.utcQzs;
            break;
        case 32:
            p = &nav->ionUtc.utcBds;
            // BeiDou time runs 14 s behind GPS time, so this turns its offsets into GPS offsets.
            shift = 14.0;
            break;
        default:
            return 0;
    }
    double a = p->leapNow + shift, b = p->leapFuture + shift;
    int week = static_cast<int>(std::clamp<int64_t>(trunc64(p->leapWeek), INT32_MIN / 2, INT32_MAX / 2));
    // The change comes at the end of the given day, so both forms name 00:00 of the next one:
    // BeiDou days count from 0, the others from 1.
    GnssTime event =
        sys == 32 ? bdt2time(week, (p->leapDay + 1.0) * 86400.0) : gpst2time(week, p->leapDay * 86400.0);
    // Equal offsets mean no change is pending, so an event that seems to lie ahead is taken as
    // past and moved back 256 weeks (256 * 604800 s).
    if (std::fabs(a - b) < 1e-6 && timediff(event, t) > 0.0) event = timeadd(event, -154828800.0);

    double ep[6];
    time2epoch(event, ep);
    bool monthOk = std::fabs(ep[1] - 1.0) < 1e-6 || std::fabs(ep[1] - 7.0) < 1e-6;
    if (!monthOk || std::fabs(ep[2] - 1.0) >= 1e-6) return 0;
    nav->leapSeconds = static_cast<int32_t>(trunc64(timediff(event, t) > 0.0 ? a : b));

    {
        std::lock_guard<std::mutex> lock(g_leapLock);
        // A new row must be later than the newest one and also raise the offset: with -18 on top,
        // b must exceed 18. This keeps the table newest first.
        if (timediff(event, epoch2time(leaps[0])) <= 0.0) return 0;
        if (!(leaps[0][6] > -b)) return 0;
        double table[LEAP_COPY_ROWS][LEAP_COLS] = {{ep[0], ep[1], ep[2], 0, 0, 0, -b}};
        std::memcpy(table[1], leaps[0], sizeof(double) * (LEAP_COPY_ROWS - 1) * LEAP_COLS);
        std::memcpy(leaps, table, sizeof(table));
        std::memcpy(nav->ionUtc.leapTable, table, sizeof(table));
    }
    if (gettracelevel() >= 1) trace(1, "update leaps: %.0f\n", b);
    return 1;
}

namespace {

int monthOf(const char* name) {
    static const char* const kMonths[12] = {"JAN", "FEB", "MAR", "APR", "MAY", "JUN",
                                            "JUL", "AUG", "SEP", "OCT", "NOV", "DEC"};
    for (int i = 0; i < 12; i++) {
        if (std::strcmp(name, kMonths[i]) == 0) return i + 1;
    }
    return 0;
}

// Rows of "year month day hour minute second utc-gps", newest first.
int readLeapRows(FILE* fp, double (*rows)[LEAP_COLS]) {
    char line[256];
    int n = 0;
    while (n < LEAP_COPY_ROWS && std::fgets(line, sizeof(line), fp)) {
        if (char* p = std::strchr(line, '#')) *p = '\0';
        int v[7];
        if (std::sscanf(line, "%d %d %d %d %d %d %d", v, v + 1, v + 2, v + 3, v + 4, v + 5, v + 6) < 7) {
            continue;
        }
        for (int j = 0; j < LEAP_COLS; j++) rows[n][j] = v[j];
        n++;
    }
    return n;
}

// Lines of "year MON day =JD jd TAI-UTC= dt", oldest first; stored newest first.
int readLeapJdRows(FILE* fp, double (*rows)[LEAP_COLS]) {
    char line[256];
    double tmp[LEAP_COPY_ROWS][LEAP_COLS];
    int n = 0;
    while (n < LEAP_COPY_ROWS && std::fgets(line, sizeof(line), fp)) {
        int year, day;
        char mon[4];
        double jd, tai_utc;
        if (std::sscanf(line, "%d %3s %d =JD %lf TAI-UTC= %lf", &year, mon, &day, &jd, &tai_utc) < 5)
            continue;
        int m = monthOf(mon);
        if (year < 1980 || m == 0) continue;
        // TAI is 19 s ahead of GPS time, so a TAI-UTC of 37 gives 19 - 37 = -18, the sign the
        // table uses.
        double row[LEAP_COLS] = {
            static_cast<double>(year), static_cast<double>(m), static_cast<double>(day), 0, 0, 0,
            std::trunc(19.0 - tai_utc)};
        std::memcpy(tmp[n++], row, sizeof(row));
    }
    for (int i = 0; i < n; i++) std::memcpy(rows[i], tmp[n - 1 - i], sizeof(tmp[0]));
    return n;
}

}  // namespace

int read_leaps(const char* file) {
    if (!file) return 0;
    FILE* fp = std::fopen(file, "r");
    if (!fp) return 0;
    double rows[LEAP_COPY_ROWS][LEAP_COLS] = {};
    int n = readLeapRows(fp, rows);
    if (n == 0) {
        // A month name stops the seven-integer scan, so a file in the other layout yields no rows
        // at first and is read again from its start.
        std::rewind(fp);
        n = readLeapJdRows(fp, rows);
    }
    std::fclose(fp);
    if (n == 0) return 0;
    std::lock_guard<std::mutex> lock(g_leapLock);
    // Reached only with at least one row read, so a failed load keeps the old table. Clearing puts
    // year 0 after the last row, which ends the searches.
    std::memset(leaps, 0, sizeof(leaps));
    std::memcpy(leaps, rows, sizeof(rows[0]) * n);
    return 1;
}

// ---------------------------------------------------------------- text

double str2num(const char* s, int i, int n) {
    if (!s || i < 0 || n > 255) return 0.0;
    size_t len = std::strlen(s);
    if (static_cast<size_t>(i) > len) return 0.0;
    char str[256];
    int k = 0;
    // Fortran-style exponents use D, which sscanf does not accept; "1.5D+03" is read as 1500.
    for (const char* p = s + i; *p && k < n; p++) str[k++] = (*p == 'd' || *p == 'D') ? 'E' : *p;
    str[k] = '\0';
    double value;
    return std::sscanf(str, "%lf", &value) == 1 ? value : 0.0;
}

int str2time(const char* s, int i, int n, GnssTime* t) {
    if (!s || i < 0 || i > 255) return -1;
    size_t len = std::strlen(s);
    if (static_cast<size_t>(i) > len) return -1;
    if (n > 255) n = 255;  // the work text holds 255 characters
    char str[256];
    int k = 0;
    for (const char* p = s + i; *p && k < n; p++) str[k++] = *p;
    str[k] = '\0';
    double ep[6];
    if (std::sscanf(str, "%lf %lf %lf %lf %lf %lf", ep, ep + 1, ep + 2, ep + 3, ep + 4, ep + 5) < 6)
        return -1;
    // Two-digit years from 80 belong to the 1900s and lower ones to the 2000s: 98 is 1998, 5 is
    // 2005.
    if (ep[0] < 100.0) ep[0] += ep[0] < 80.0 ? 2000.0 : 1900.0;
    GnssTime r = epoch2time(ep);
    if (t) *t = r;
    return 0;
}

void time2str(GnssTime t, char* s, int n) {
    if (!s) return;
    if (n < 0) n = 0;
    if (n > 12) n = 12;
    // Moves to the next whole second when the fraction would round up to 1, so 59.9996 with n = 3
    // carries into the minute and does not print as 60.000.
    if (1.0 - t.sec < 0.5 / std::pow(10.0, n)) {
        t.time++;
        t.sec = 0.0;
    }
    double ep[6];
    time2epoch(t, ep);
    char buf[128];
    std::snprintf(buf, sizeof(buf), "%04.0f/%02.0f/%02.0f %02.0f:%02.0f:%0*.*f", ep[0], ep[1], ep[2], ep[3],
                  ep[4], n <= 0 ? 2 : n + 3, n <= 0 ? 0 : n, ep[5]);
    // Limits the text to 23 characters, the length of a date and time with three decimals, so s
    // needs at most 24 bytes.
    buf[23] = '\0';
    std::memcpy(s, buf, std::strlen(buf) + 1);
}

char* time_str(GnssTime t, int n) {
    // Each thread has its own buffer, which its next call overwrites; copy the text before calling
    // again.
    thread_local char buff[64];
    time2str(t, buff, n);
    return buff;
}

// ---------------------------------------------------------------- system clock

GnssTime timeget() {
    GnssTime t{};
    struct timeval tv;
    struct tm tt;
    if (gettimeofday(&tv, nullptr) == 0 && gmtime_r(&tv.tv_sec, &tt) && tt.tm_mon >= 0 && tt.tm_mon <= 11 &&
        tt.tm_year + 1900 >= 1970 && tt.tm_year + 1900 <= 2099) {
        double ep[6] = {static_cast<double>(tt.tm_year + 1900), static_cast<double>(tt.tm_mon + 1),
                        static_cast<double>(tt.tm_mday),        static_cast<double>(tt.tm_hour),
                        static_cast<double>(tt.tm_min),         tt.tm_sec + tv.tv_usec * 1e-6};
        t = epoch2time(ep);
    }
    return timeadd(t, timeoffset_.load());
}

void timeset(GnssTime t) {
    // timeget already includes the current offset, so the difference is added to it and does not
    // replace it.
    timeoffset_.fetch_add(timediff(t, timeget()));
}
