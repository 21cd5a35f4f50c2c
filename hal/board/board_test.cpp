// The production board test and the burn-in mode.
#include "hal/board/board_test.h"

#include <array>
#include <sys/ioctl.h>
#include <sys/select.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "hal/base/board_identity.h"
#include "hal/board/status_led.h"
#include "hal/command/port_commands.h"
#include "hal/board/state.h"
#include "platform/board.h"
#include "platform/clock.h"
#include "platform/settings.h"
#include "platform/gpio.h"
#include "platform/os.h"
#include "ptl/command_tables.h"
#include "ptl/maint_commands.h"
#include "runtime/checksum.h"
#include "runtime/fbuffer.h"
#include "runtime/rng.h"
#include "runtime/trace.h"
#include "source/baseband_bringup.h"
#include "source/baseband_protocol.h"
#include "source/board_periph.h"
#include "source/board_state.h"
#include "source/event_timer.h"
#include "source/rf_chips.h"
#include "stream/can.h"
#include "stream/netcfg.h"
#include "stream/serial.h"
#include "stream/tcpip.h"
#include "platform/task_block.h"

namespace {

constexpr int kReplyBound = 8192;  // the dispatcher's reply buffers hold at least this much
// Receives the run number, 0 or 1, before each half of the RAM test.
constexpr uint32_t kRunWord = 0x1FFFC;
// Also the distance between the two halves of the RAM test: 32 * 1024 = 0x8000, the address of run
// 1.
constexpr int kRamBlock = 32 * 1024;
constexpr const char* kBistNum = "/tffs1/BIST.num";
constexpr const char* kBistInfo = "/tffs1/BIST.info";

// 1 once ProcBoardTest_OnBoardCheck has found the fixture; the location and power feedback tests
// touch their lines only then.
std::atomic<int> bTestInit{0};
// Stays -1 until ProcBoardTest_OnBoardCheck picks the line, and InitPPSTest fails while it is -1.
std::atomic<int> m_nPPSTestPin{-1};
// Null outside a PPS test; the interrupt routine then records the time but gives nothing.
std::atomic<SEM_ID> PPS_sem{nullptr};
// Time of the latest edge in microseconds, written by the interrupt routine and read by the test
// task after its semTake.
std::atomic<uint64_t> tPPSTick1{0};
std::mutex g_ppsLock;  // one PPS test at a time
// True from the moment the stale edge is cleared until the measuring ends.
std::atomic<bool> g_ppsArmed{false};
std::atomic<int> g_ppsTaken{0};  // edges the PPS test has read (test seam)

// Guards BoardLockSemb, whose being non-null is the mark that a blink runs.
std::mutex g_lockLock;
SEM_ID BoardLockSemb = nullptr;
std::atomic<bool> g_blinking{false};

// Milliseconds that a borrowed port or a freshly set up signal is given before a test uses it.
std::atomic<int> g_settleMs{1000};
// TASK_ID_ERROR while there is no service task to wait for.
std::atomic<TASK_ID> g_serviceTask{TASK_ID_ERROR};
std::atomic<bool> g_serviceRun{false};

void settle() {
    sleepms(g_settleMs.load());
}

// Appends a formatted text to reply (bounded by kReplyBound).
void appendf(char* reply, const char* format, ...) __attribute__((format(printf, 2, 3)));
void appendf(char* reply, const char* format, ...) {
    // A null reply drops the text, so a test can run for its result alone.
    if (!reply) return;
    // The end is looked up at each call, so successive lines add up; the caller must hand in a
    // terminated string, empty at first.
    const size_t used = std::strlen(reply);
    if (used >= static_cast<size_t>(kReplyBound)) return;
    va_list ap;
    va_start(ap, format);
    // Cuts the text at the bound and still terminates it.
    std::vsnprintf(reply + used, kReplyBound - used, format, ap);
    va_end(ap);
}

// Seals line (in a scratch buffer) and appends it to reply.
void appendLine(char* reply, char* line, int size) {
    // size is that of the scratch line, which needs room for the CRC tail as well as the text.
    BoardTest_Seal(line, size);
    appendf(reply, "%s", line);
}

const char* word(bool ok) {
    return ok ? "OK" : "ERR";
}

// Port id 13 gives slot 12, the first CAN port; an id outside the table gives slot -1 and so null.
Stream* streamOfPort(HalState* hal, int portId) {
    const int slot = ProcHal_TypeId2Stream(portId);
    return slot >= 0 && slot < HAL_STREAM_NUM ? &hal->streams[slot] : nullptr;
}

Stream* basebandStream(HalState* hal) {
    for (Stream& s : hal->streams) {
        // Both tests matter: a slot may be closed, or be open with another stream type.
        if (s.state == 1 && s.type == STR_FPGA) return &s;
    }
    return nullptr;
}

int modelRow() {
    // Row 0 is what callers get when the lookup leaves row untouched.
    int row = 0;
    ProcHal_GetBoardModelType(&row);
    return row;
}

int ppsLineOfModel(int model) {
    static constexpr int kLines[10] = {24, 24, 24, 24, 24, 28, 28, 24, 24, 24};
    return model >= 9 && model <= 18 ? kLines[model - 9] : 28;
}

// Empties a borrowed port's send ring and receive line buffer.
void drainPort(Stream* s) {
    // Callers hold the stream's lock, so the port's tasks cannot refill the rings through it
    // meanwhile.
    PortIo* io = Str_PortIo(s);
    if (!io) return;
    trace(0, "send rng bytes %d\n", io->sendRing ? rngNBytes(io->sendRing) : 0);
    // Bytes left here could go out mixed with the test pattern, and left input could be taken for
    // its echo.
    if (io->sendRing) rngFlush(io->sendRing);
    trace(0, "recv rng bytes %d\n", io->rxBuffer && io->rxBuffer->ring ? rngNBytes(io->rxBuffer->ring) : 0);
    if (io->rxBuffer) FBufferFlush(io->rxBuffer);
}

// Reads up to want bytes from fd in at most ten select rounds of timeoutUs each.
int readBack(int fd, uint8_t* buf, int want, int timeoutUs) {
    int got = 0;
    for (int round = 0; round < 10 && got < want; ++round) {
        fd_set set;
        FD_ZERO(&set);
        FD_SET(fd, &set);
        // Set anew in each round, because select on Linux changes the timeout it is given.
        timeval tv{0, timeoutUs};
        // A timeout or an error costs a round, so a silent line ends the loop after ten waits
        // instead of hanging the test.
        if (select(fd + 1, &set, nullptr, nullptr, &tv) <= 0) continue;
        const ssize_t n = read(fd, buf + got, static_cast<size_t>(want - got));
        if (n > 0) got += static_cast<int>(n);
    }
    return got;
}

void detail(char* text, int got, int want, bool equal) {
    // A full echo of 128 bytes reads "128,128,Match"; a short one of 40 reads "40,128,Mismatch".
    std::sprintf(text, "%d,%d%s", got, want, equal ? ",Match" : ",Mismatch");
}

}  // namespace

// ------------------------------------------------------------------ common

int BoardTest_Seal(char* text, int size) {
    const int n = static_cast<int>(std::strlen(text));
    // An empty text has no leading character to leave out, so it gets no tail.
    if (n < 1) return n;
    const uint32_t crc =
        CalculateBlockCRC32(static_cast<uint32_t>(n - 1), reinterpret_cast<const uint8_t*>(text + 1));
    // The CRC skips the first character, normally the "#". The tail is "*", eight hexadecimal
    // digits and CR LF, 11 characters, so text needs 12 spare bytes with the terminator. The
    // result is the length with the tail.
    return n + std::snprintf(text + n, static_cast<size_t>(size - n), "*%08x\r\n", crc);
}

void BoardTest_SetSettleMs(int ms) {
    g_settleMs = ms;
}

int BoardTest_PpsEdgesTaken() {
    return g_ppsTaken.load();
}

bool BoardTest_PpsArmed() {
    return g_ppsArmed.load();
}

bool BoardTest_BlinkRunning() {
    return g_blinking.load();
}

int ProcBoardTest_OnBoardCheck() {
    const int model = modelRow();
    // Chosen before the early return below, so the PPS test has its line on models without the
    // fixture check too.
    m_nPPSTestPin = ppsLineOfModel(model);
    HalState* hal = GetGlobalHal();
    const int type = hal ? hal->boardType : 0;
    const bool modelOk = model == 1 || model == 2 || model == 3 || model == 4 || model == 7 || model == 8;
    if (!modelOk || type == 7 || type == 9 || type == 10) {
        // Cleared explicitly, so a repeated check cannot keep an earlier positive answer.
        bTestInit = 0;
        return 0;
    }
    vxbGpioAlloc(30);
    vxbGpioSetDir(30, GPIO_DIR_INPUT);
    const bool low = vxbGpioGetValue(30) == 0;
    bTestInit = low ? 1 : 0;
    if (low) {
        if (hal) {
            for (Stream& s : hal->streams) {
                // Port ids 1 to 4 are the serial family, whichever slots they occupy.
                if (s.portId >= 1 && s.portId <= 4) s.rxMode = s.txMode = 0;
            }
        }
        trace(1, "Onboard Test Init\n");
    }
    return bTestInit;
}

// ------------------------------------------------------------------ test 0

int GetBoardLocation(BoardLocation* loc) {
    if (!loc) return -1;
    *loc = BoardLocation{};
    // Outside the fixture the lines are left alone, and the caller still gets 0 with the location
    // just reset.
    if (!bTestInit) return 0;
    // The multiplexer must be switched before the lines are read as inputs. Setting 13 and LED pin
    // 1 are put back to 1 before returning, so a return added in between would leave them
    // switched.
    VxPinMux_DevPinMuxSet(13, 0);
    VxPinMux_DevPinMuxSet(11, 0);
    VxPinMux_DevPinMuxSet(15, 0);
    ProcLED_PinCtl(1, 0);
    int v[4] = {};
    constexpr uint32_t kLines[4] = {42, 23, 27, 26};
    for (int i = 0; i < 4; ++i) {
        vxbGpioAlloc(kLines[i]);
        vxbGpioSetDir(kLines[i], GPIO_DIR_INPUT);
        v[i] = vxbGpioGetValue(kLines[i]) ? 1 : 0;
    }
    loc->position = (v[0] | v[1] << 1 | v[2] << 2 | v[3] << 3) + 1;
    vxbGpioAlloc(30);
    vxbGpioSetDir(30, GPIO_DIR_INPUT);
    loc->fixture = vxbGpioGetValue(30) == 0 ? 1 : 0;
    trace(0, "Location %d %d %d %d\n", v[3], v[2], v[1], v[0]);
    VxPinMux_DevPinMuxSet(13, 1);
    ProcLED_PinCtl(1, 1);
    return 0;
}

int ProcBoardTest_LocationInfo(char* reply) {
    HalState* hal = GetGlobalHal();
    if (!hal) return -1;
    BoardLocation loc{};
    GetBoardLocation(&loc);
    uint8_t a[4] = {}, m[4] = {};
    int dhcp = 0;
    // Reported as it stands when the address cannot be read, so the line keeps its number of
    // fields.
    char ip[32] = "0.0.0.0";
    if (GetSysIPAddrMask(a, m, &dhcp) == 0)
        std::snprintf(ip, sizeof ip, "%u.%u.%u.%u", a[0], a[1], a[2], a[3]);
    // One byte longer than the field, because a batch number that fills all 16 characters has no
    // terminator of its own.
    char batch[sizeof hal->batchNumber + 1] = {};
    std::memcpy(batch, hal->batchNumber, sizeof hal->batchNumber);
    char line[256];
    std::snprintf(line, sizeof line, "#BOARDTEST,LOCATIONINFO,%s,%d,%d,%s", ip, loc.fixture, loc.position,
                  batch);
    appendLine(reply, line, sizeof line);
    return 0;
}

// ------------------------------------------------------------------ test 1

int TestSerialOnce(int port, int reconfigure, char* text) {
    if (text) text[0] = 0;
    HalState* hal = GetGlobalHal();
    // Serial port 4 exists in the port table but is not accepted by this test.
    if (!hal || port < 1 || port > 3) return -1;
    Stream* s = streamOfPort(hal, port);
    if (!s || s->state != 1 || s->type != STR_SERIAL) return -1;
    if (reconfigure) {
        SerialPortConfig c{};
        c.port = static_cast<uint8_t>(port);
        c.baud = 921600;
        c.dataBits = 8;
        c.stopBits = 1;
        char message[256] = {};
        if (SetComConfig(c, message) != eNvtOK) return -1;
        // Checked again because applying the configuration may have changed the stream.
        if (s->state != 1 || s->type != STR_SERIAL) return -1;
    }
    // The borrowing order is state 0, settle, then lock: tasks that look at the state skip the
    // port, and those already inside get time to leave before its buffers are emptied.
    s->state = 0;  // the port input tasks leave it
    settle();
    Str_Lock(s);
    auto* sp = static_cast<SerialPort*>(s->object);
    // A missing port object gives -1; the flush calls then only trace errors, and the test fails
    // with 0 bytes received.
    const int fd = sp ? sp->fd : -1;
    drainPort(s);
    int pending = 0;
    if (tcflush(fd, TCOFLUSH) != 0) trace(0, "Flush fd %d io buff err\n", fd);
    ioctl(fd, TIOCOUTQ, &pending);
    trace(0, "send buf bytes %d\n", pending);
    // Two passes 100 ms apart, so input still arriving during the first is discarded as well.
    for (int pass = 0; pass < 2; ++pass) {
        if (pass) sleepms(100);
        if (tcflush(fd, TCIFLUSH) != 0) trace(0, "Flush fd %d rd buff err\n", fd);
        pending = 0;
        ioctl(fd, FIONREAD, &pending);
        trace(0, "recv buf bytes %d\n", pending);
    }
    uint8_t out[128], in[128] = {};
    // Bytes 0 to 14 are zero, the rest carry their own index, so a shifted or shortened echo does
    // not compare equal.
    for (int i = 0; i < 128; ++i) out[i] = i < 15 ? 0 : static_cast<uint8_t>(i);
    int got = 0;
    // A partly written pattern skips the reading and counts as a failure. The reading waits at
    // most ten times 1 ms; at 921600 baud, with 10 bits to a byte, 128 bytes take about 1.4 ms.
    if (fd >= 0 && write(fd, out, sizeof out) == static_cast<ssize_t>(sizeof out))
        got = readBack(fd, in, 128, 1000);
    Str_Unlock(s);
    // Each path that set the state to 0 must come through here, or the port would stay out of
    // service.
    s->state = 1;
    const bool equal = got == 128 && std::memcmp(in, out, 128) == 0;
    if (text) detail(text, got, 128, equal);
    return equal ? 0 : -1;
}

int ProcBoardTest_Serial(int port, char* reply) {
    // Port 0 stands for ports 1 to 3. Each gets its own reply line, and a failure on one does not
    // stop the others.
    const int first = port == 0 ? 1 : port, last = port == 0 ? 3 : port;
    int result = 0;
    for (int p = first; p <= last; ++p) {
        char text[64] = {};
        const int r = TestSerialOnce(p, 0, text);
        if (r != 0) result = -1;
        char line[256];
        std::snprintf(line, sizeof line, "#BOARDTEST,SERIAL,%s,%s,%s", word(r == 0), GetEECHOStr(p), text);
        appendLine(reply, line, sizeof line);
    }
    return result;
}

// ------------------------------------------------------------------ test 2

bool PPSEdgeGood(int previousLevel, int level, uint64_t gapUs) {
    // The test signal is 100 ms high in a period of 200 ms, so edges come 100 ms apart with
    // alternating levels; 1 ms either way is accepted. A gap of 100400 passes, one of 200000 (a
    // missed edge) fails, and so does an equal level.
    return level != previousLevel && gapUs >= 99000 && gapUs <= 101000;
}

void PPSTestIsr(void*) {
    tPPSTick1 = static_cast<uint64_t>(tickgetus());  // stored before the give
    // Loaded once, so the pointer tested is the pointer given even if DeInitPPSTest clears it in
    // between.
    SEM_ID sem = PPS_sem.load();
    if (sem) semGive(sem);
}

int InitPPSTest() {
    const int line = m_nPPSTestPin.load();
    if (line < 0) return -1;
    FreqOutConfig c{};
    c.sw = 1;
    // Width is half the period, which makes rising and falling edges evenly spaced as PPSEdgeGood
    // expects.
    c.period = 200000000;
    c.width = 100000000;
    c.instance = 1;
    c.polarity = 1;
    char message[256] = {};
    if (SetFreqOut(c, message) == eNvtERR) return -1;
    // The event input gives up its interrupt for the test; DeInitPPSTest opens it again.
    EventIn_IntClose(GetEventInInfoPtr());
    // Created empty, so the first take waits for a real edge.
    PPS_sem = semBCreate(SEM_Q_FIFO, SEM_EMPTY);
    vxbGpioAlloc(static_cast<uint32_t>(line));
    vxbGpioSetDir(static_cast<uint32_t>(line), GPIO_DIR_INPUT);
    // Both polarities, because the test checks that the level alternates from edge to edge.
    vxbGpioIntConfig(static_cast<uint32_t>(line), GPIO_INTR_EDGE, GPIO_POLAR_BOTH);
    vxbGpioIntConnect(static_cast<uint32_t>(line), PPSTestIsr, nullptr);
    // Connected but kept off: StartPPSTest enables it after the settling time.
    vxbGpioIntDisable(static_cast<uint32_t>(line), PPSTestIsr, nullptr);
    // A lower number is more urgent here: the task must run soon after each edge to read the level
    // before it changes again. DeInitPPSTest sets 111.
    taskPrioritySet(taskIdSelf(), 17);
    GB_Set1ppsPulse(1);
    return 0;
}

void DeInitPPSTest() {
    // Also runs after a failed InitPPSTest, so each step must cope with a line of -1 or a null
    // semaphore.
    const int line = m_nPPSTestPin.load();
    EventIn_IntOpen(GetEventInInfoPtr());
    // Taken out of the shared pointer first, so a late interrupt finds null; the semaphore is
    // deleted only after the interrupt is disconnected.
    SEM_ID sem = PPS_sem.exchange(nullptr);
    if (line >= 0) {
        vxbGpioIntDisable(static_cast<uint32_t>(line), PPSTestIsr, nullptr);
        vxbGpioIntDisconnect(static_cast<uint32_t>(line), PPSTestIsr, nullptr);
        vxbGpioFree(static_cast<uint32_t>(line));
    }
    if (sem) semDelete(sem);
    taskPrioritySet(taskIdSelf(), 111);
}

int StartPPSTest(char* reply) {
    const int line = m_nPPSTestPin.load();
    SEM_ID sem = PPS_sem.load();
    const uint64_t start = static_cast<uint64_t>(tickgetus());
    int count = 0, level = 0, goodLevel = 0;
    uint64_t goodTick = 0;
    // Without semaphore or line nothing is measured, and the ERR line is still written.
    if (sem && line >= 0) {
        // An edge latched while the interrupt was off is dropped with the
        // connection: only edges from here on count.
        vxbGpioIntDisconnect(static_cast<uint32_t>(line), PPSTestIsr, nullptr);
        vxbGpioIntConnect(static_cast<uint32_t>(line), PPSTestIsr, nullptr);
        // Taken before the enable, so that an edge with an older time can be told from a fresh
        // one.
        const uint64_t enabled = static_cast<uint64_t>(tickgetus());
        vxbGpioIntEnable(static_cast<uint32_t>(line), PPSTestIsr, nullptr);
        // Removes a give left by an edge from before the test, which would otherwise satisfy the
        // first wait.
        semTake(sem, NO_WAIT);
        // Armed only once the old edge is cleared: an edge from here on is kept.
        g_ppsArmed = true;
        trace(1, "\n\n-------------PPS TEST START--------------\n\n");
        // Two seconds in ticks: 20 edge intervals, so running out means the signal is absent.
        const int wait = 2 * sysClkRateGet();
        // The first edge; one latched before the interrupt was on (its routine may
        // run only after the enable) is not it.
        bool first = false;
        while (!first && semTake(sem, wait) == OK) first = tPPSTick1.load() >= enabled;
        if (first) {
            // The first edge only sets the reference level and time; it is not counted.
            int prevLevel = vxbGpioGetValue(static_cast<uint32_t>(line));
            uint64_t prevTick = tPPSTick1.load();
            ++g_ppsTaken;
            // Ten good gaps need eleven edges, about one second of signal.
            while (count < 10) {
                if (semTake(sem, wait) != OK) break;
                level = vxbGpioGetValue(static_cast<uint32_t>(line));
                const uint64_t tick = tPPSTick1.load();
                ++g_ppsTaken;
                const uint64_t gap = tick - prevTick;

                // The first bad edge ends the test. level then shows that edge, while goodTick and
                // goodLevel keep the last accepted one, and the report carries both.
                if (!PPSEdgeGood(prevLevel, level, gap)) break;
                ++count;
                goodTick = tick;
                goodLevel = level;
                trace(1, "PPS TEST CNT %d\n", count);
                prevLevel = level;
                prevTick = tick;
            }
        }
    }
    g_ppsArmed = false;
    // Ticks are microseconds, so this is in seconds; it includes the wait for the first edge.
    const double elapsed = (static_cast<double>(tickgetus()) - static_cast<double>(start)) / 1e6;
    const bool ok = count >= 10;
    const unsigned long long last = sem ? tPPSTick1.load() : 0ULL;
    if (!sem) {
        level = 0;
        goodTick = 0;
    }
    char text[256];
    if (reply) {
        std::snprintf(text, sizeof text, "#BOARDTEST,PPS,%s,%d,%.3lf,%llu,%llu,%d,%d", word(ok), count,
                      sem ? elapsed : 0.0, last, static_cast<unsigned long long>(goodTick), level, goodLevel);
        appendLine(reply, text, sizeof text);
    } else {
        // Without a reply the same result goes to the trace, without the two levels and the CRC.
        trace(0, "#BOARDTEST,PPS,%s,%d,%.3lf,%llu,%llu\n", word(ok), count, elapsed, last,
              static_cast<unsigned long long>(goodTick));
    }
    return ok ? 0 : -1;
}

int ProcBoardTest_PPS(char* reply) {
    // The semaphore, the edge time and the line's interrupt are shared globals, so a second caller
    // waits until this test is torn down.
    std::lock_guard<std::mutex> lk(g_ppsLock);
    tPPSTick1 = 0;
    if (InitPPSTest() == 0) {
        settle();
    } else {
        // Makes sure StartPPSTest sees no semaphore, so a failed set-up still yields a complete
        // ERR line.
        PPS_sem = nullptr;
    }
    const int r = StartPPSTest(reply);
    DeInitPPSTest();
    return r;
}

// ------------------------------------------------------------------ test 3

void InitFeedBackTest() {
    VxPinMux_DevPinMuxSet(13, 0);
    VxPinMux_DevPinMuxSet(11, 0);
    VxPinMux_DevPinMuxSet(15, 0);
    // Both control lines start low, so the first readings show the voltages at rest.
    for (uint32_t line : {22u, 30u}) {
        vxbGpioAlloc(line);
        vxbGpioSetDir(line, GPIO_DIR_OUTPUT);
        vxbGpioSetValue(line, 0);
    }
}

void DeInitFeedBackTest() {
    VxPinMux_DevPinMuxSet(13, 1);
    vxbGpioSetDir(22, GPIO_DIR_INPUT);
    vxbGpioSetDir(30, GPIO_DIR_INPUT);
}

int ProcBoardTest_PowerFeedBack(char* reply) {
    if (!bTestInit) return -1;
    InitFeedBackTest();
    // Channels 5 and 6 at rest, before either control line is raised.
    const double a = ProcHal_GetADCVolt(5), b = ProcHal_GetADCVolt(6);
    vxbGpioSetValue(22, 1);
    osUsDelay(700);
    double c = 0;
    for (int i = 0; i < 20; ++i) {
        c = ProcHal_GetADCVolt(5);
        if (c < 4) break;
        sleepms(1);
    }
    vxbGpioSetValue(22, 0);
    sleepms(1);
    const double d = ProcHal_GetADCVolt(5);
    vxbGpioSetValue(30, 1);
    osUsDelay(700);
    double e = 0;
    for (int i = 0; i < 10; ++i) {
        e = ProcHal_GetADCVolt(6);
        if (e < 4) break;
        sleepms(1);
    }
    vxbGpioSetValue(30, 0);
    sleepms(1);
    const double f = std::min(a, d), g = std::min(b, d);
    // The limits are exclusive. With c = 3.1, e = 2.9, f = 4.95 and g = 5.01 the test passes; f =
    // 4.8 would fail it.
    const bool ok = c < 4 && f > 4.8 && f < 5.2 && g > 4.8 && g < 5.2 && e < 4;
    char line[256];
    std::snprintf(line, sizeof line, "#BOARDTEST,PWRFEEDBACK,%s,%.3lf,%.3lf,%.3lf,%.3lf", word(ok), c, f, e,
                  g);
    appendLine(reply, line, sizeof line);
    DeInitFeedBackTest();
    return ok ? 0 : -1;
}

// ------------------------------------------------------------------ test 4

int TestZervaRam(int pb, char* text) {
    if (text) text[0] = 0;
    HalState* hal = GetGlobalHal();
    // The memory is reached through the open baseband stream; without one the test fails with an
    // empty text.
    Stream* s = hal ? basebandStream(hal) : nullptr;
    if (!s) return -1;
    trace(0, "\n----------Zerva_%d RAM Test Start----------\n", pb);
    struct RamBlocks {
        uint8_t out[kRamBlock], in[kRamBlock];
    };
    // The two blocks take 64 KiB, so they are kept per thread instead of on the task's stack.
    static thread_local TaskBlock<RamBlocks> held;
    RamBlocks* blocks = held.get();
    if (!blocks) return -1;
    uint8_t* const out = blocks->out;
    uint8_t* const in = blocks->in;
    int errors = 0;
    for (uint32_t run = 0; run < 2; ++run) {
        const uint8_t one[4] = {static_cast<uint8_t>(run), 0, 0, 0};
        // Must precede the transfers of its run: the word tells run 0, at address 0, from run 1,
        // at 0x8000.
        Str_Write(s, one, 4, kRunWord, pb);
        const uint32_t address = run ? 0x8000 : 0;
        // All ones, then all zeros, so a bit stuck at either level shows up.
        for (uint8_t pattern : {uint8_t{0xFF}, uint8_t{0x00}}) {
            std::memset(out, pattern, kRamBlock);
            // Filled with the opposite pattern, so bytes the read never delivered cannot look
            // correct.
            std::memset(in, static_cast<uint8_t>(~pattern), kRamBlock);
            Str_Write(s, out, kRamBlock, address, pb);
            int client = pb;
            const int n = Str_Read(s, in, kRamBlock, address, &client);
            for (int i = 0; i < kRamBlock; ++i) {
                // Bytes missing from a short read count as errors too. A read that gives nothing
                // adds 32768, and four of them make the maximum of 131072.
                if (i >= n || in[i] != out[i]) ++errors;
            }
        }
    }
    trace(0, "\n----------Zerva_%d RAM Test total %d err bytes----------\n\n\n", pb, errors);
    if (text) std::sprintf(text, "%d", errors);
    return errors == 0 ? 0 : -1;
}

int ProcBoardTest_ZervaRam(char* reply) {
    // Stopped for the long memory transfers; the feed at the end starts it again.
    CancelWatchDog();
    // With a reply both basebands are tested; without one only baseband 1 is.
    for (int pb = reply ? 0 : 1; pb < 2; ++pb) {
        char text[32] = {};
        const int r = TestZervaRam(pb, text);
        char line[256];
        std::snprintf(line, sizeof line, "#BOARDTEST,ZERVARAM,%s,ZERVA_%d,%s", word(r == 0), pb, text);
        if (reply) appendLine(reply, line, sizeof line);
    }
    // The test leaves its patterns in the memory, so the reload has to follow it and not come
    // before.
    ReloadPB();
    FeedWatchDog(5);
    // Not a verdict: the results stand in the reply lines.
    return -1;
}

// ------------------------------------------------------------------ tests 5-8

int ProcBoardTest_SysHalt() {
    HaltPB(0);
    HaltPB(1);
    CancelWatchDog();
    HalState* hal = GetGlobalHal();
    // Atomic because other tasks may use the flag meanwhile. ProcBoardTest_SysResume sets it
    // again.
    if (hal) std::atomic_ref<uint8_t>(hal->board->ledEnable).store(0);
    ProcLED_SetLEDStatus(3, 1);
    return -1;
}

int ProcBoardTest_SysResume() {
    SoftResetPB(0);
    SoftResetPB(1);
    FeedWatchDog(5);
    HalState* hal = GetGlobalHal();
    // With an IMU configured the flag is left as it is.
    if (hal && hal->config.imuType == -1) std::atomic_ref<uint8_t>(hal->board->ledEnable).store(1);
    return -1;
}

void ProcBoardTest_BoardLockRoutine() {
    SEM_ID sem = nullptr;
    {
        std::lock_guard<std::mutex> lk(g_lockLock);
        // Decides which of two tasks started close together may blink, as the check in
        // ProcBoardTest_BoardLock is made before the task exists.
        if (BoardLockSemb) return;  // a blink runs already: this one is ignored
        sem = BoardLockSemb = semCCreate(SEM_Q_FIFO, 0);
        g_blinking = true;
    }
    // At 100 ticks a second this is 5; at least 1, so a slow clock does not turn the loop into one
    // without waits.
    const int ticks = std::max(1, sysClkRateGet() / 20);  // 50 ms
    int on = 1;
    // The timeout is the blink's clock: each one toggles the LED, and the give from
    // ProcBoardTest_BoardUnlock ends the loop.
    while (semTake(sem, ticks) != OK) {
        ProcLED_SetLEDStatus(3, on);
        on = !on;
    }
    // Deleted and cleared under the lock, so an unlock request finds either a live semaphore or
    // null.
    std::lock_guard<std::mutex> lk(g_lockLock);
    semDelete(sem);
    BoardLockSemb = nullptr;
    g_blinking = false;
}

namespace {
void blinkEntry(long, long, long, long, long, long, long, long, long, long) {
    ProcBoardTest_BoardLockRoutine();
}
}  // namespace

int ProcBoardTest_BoardLock() {
    {
        std::lock_guard<std::mutex> lk(g_lockLock);
        if (BoardLockSemb) return -1;  // ignored while a blink runs
    }
    // Spawned after the lock is given, since the new task takes it at once.
    taskSpawn("tBoardLock", 200, 0, 4096, blinkEntry);
    return -1;
}

int ProcBoardTest_BoardUnlock() {
    {
        std::lock_guard<std::mutex> lk(g_lockLock);
        // Given under the lock, because the blinking task deletes the semaphore under the same
        // lock.
        if (BoardLockSemb) semGive(BoardLockSemb);
    }
    ProcLED_SetLEDStatus(3, 1);
    return -1;
}

// ------------------------------------------------------------------ tests 9-14

int ProcBoardTest_CorvelLockStat(char* reply) {
    for (int chip = 0; chip < 2; ++chip) {
        char text[CORVEL_LOCK_TEXT_SIZE] = {};
        const int r = Corvel_CheckLock(chip, text);
        // The 128 extra bytes hold the heading, the chip number and the CRC tail.
        char line[CORVEL_LOCK_TEXT_SIZE + 128];
        std::snprintf(line, sizeof line, "#BOARDTEST,CORVELLOCKSTAT,%s,CORVEL_%d,%s", word(r == 0), chip,
                      text);
        appendLine(reply, line, sizeof line);
    }
    return -1;
}

int ProcBoardTest_SelfTest(char* reply) {
    settle();
    // A fixed answer of 21 characters; only the CRC tail is computed, and the 64 bytes leave room
    // for it.
    char line[64] = "#SELFTEST,OK,OK,OK,OK";
    appendLine(reply, line, sizeof line);
    return -1;
}

namespace {
// The check fields the self check and the burn-in share: RF lock, RAM, reload.
void checkFields(std::string& out) {
    char m[CORVEL_LOCK_TEXT_SIZE] = {}, s[CORVEL_LOCK_TEXT_SIZE] = {};
    const int rm = Corvel_CheckLock(0, m), rs = Corvel_CheckLock(1, s);
    char buf[2 * CORVEL_LOCK_TEXT_SIZE + 128];
    std::snprintf(buf, sizeof buf, "CORVELLOCKSTAT,%s,CORVEL_M,%s,CORVEL_S,%s,", word(rm == 0 && rs == 0), m,
                  s);
    out += buf;
    // The results here are 0 or -1, not error counts, because a null text drops the count.
    const int z0 = TestZervaRam(0, nullptr), z1 = TestZervaRam(1, nullptr);
    std::snprintf(buf, sizeof buf, "ZERVARAM,%s,%d,%d,", word(z0 == 0 && z1 == 0), z0, z1);
    out += buf;
    // Comes after both RAM tests, which overwrite baseband memory. One result fills all three
    // fields.
    const bool loaded = ReloadPB() == 0;
    out += loaded ? "PBLOAD,OK,OK,OK," : "PBLOAD,ERR,ERR,ERR,";
}

std::string voltFields() {
    char buf[160];
    // Six channels are measured, 0 and 2 to 6; the OK and the closing 1.01 are fixed text.
    std::snprintf(buf, sizeof buf, "VOLTMONITOR,OK,%.2f,%.2f,%.2f,%.2f,%.2f,%.2f,1.01", ProcHal_GetADCVolt(0),
                  ProcHal_GetADCVolt(2), ProcHal_GetADCVolt(3), ProcHal_GetADCVolt(4), ProcHal_GetADCVolt(5),
                  ProcHal_GetADCVolt(6));
    return buf;
}
}  // namespace

int ProcBoardTest_SelfCheck(char* reply) {
    // Stays off through the settling time and the RAM tests inside checkFields, until the feed
    // below.
    CancelWatchDog();
    settle();
    std::string line = "#SELFCHECK,OK,";
    checkFields(line);
    line += "IMUPROBE,OK,1,";
    line += voltFields();
    // The 16 zero bytes give BoardTest_Seal the end it searches for and room for its 12 bytes of
    // tail and terminator.
    std::string sealed(line.size() + 16, '\0');
    std::memcpy(sealed.data(), line.c_str(), line.size());
    BoardTest_Seal(sealed.data(), static_cast<int>(sealed.size()));
    appendf(reply, "%s", sealed.c_str());
    FeedWatchDog(5);
    return -1;
}

int ProcBoardTest_ClkOut(const BoardTestRequest* request) {
    if (!request) {
        consolePrintf("NULL ptr\n");
        return -1;
    }
    switch (request->choice) {
        case 0:
            Zerva_SetTestMode(1, 0);
            break;
        case 1:
            Zerva_SetTestMode(1, 1);
            break;
        case 2:
            Zerva_SetTestMode(0, 0);
            break;
        default:
            break;
    }
    return -1;
}

int ProcBoardTest_NormalTest(const BoardTestRequest* request, char* reply) {
    HalBoardState* hal = BoardState(GetGlobalHal());
    if (!reply || !hal || !request) return -1;
    settle();
    // Serves twice: all 512 bytes, zeros included, are the echo pattern, and later the text is
    // extended for the report.
    char detailText[512] = {};
    char com[64] = {};
    const bool comOk = TestSerialOnce(2, 0, com) == 0;
    std::snprintf(detailText, sizeof detailText, "COM,%s,", word(comOk));
    // Network echo of the 512-byte detail buffer.
    bool netOk = false;
    Stream net{};
    Str_Init(&net);
    char endPoint[96] = {};
    // Copies at most 95 characters into the zeroed buffer, so the end point stays terminated.
    std::memcpy(endPoint, request->server, std::min(sizeof endPoint - 1, std::strlen(request->server)));
    // An empty server text skips the network part, which then counts as failed.
    if (endPoint[0] && Str_Open(&net, STR_TCPCLI, STR_MODE_R | STR_MODE_W, endPoint) == 1) {
        int sent = 0;
        // Up to 21 attempts with 100 ms pauses, about two seconds, continuing after whatever part
        // was accepted.
        for (int i = 0; i < 21 && sent < 512; ++i) {
            const int n = Str_Write(&net, detailText + sent, 512 - sent, 0, 0);
            if (n > 0) sent += n;
            if (sent < 512) sleepms(100);
        }
        sleepms(100);
        char back[512] = {};
        int got = 0;
        if (sent == 512) {
            int client = 0;
            // A single read, so the whole echo must have arrived 100 ms after the last send.
            got = Str_Read(&net, back, sizeof back, 0, &client);
        }
        netOk = got == 512 && std::memcmp(back, detailText, 512) == 0;
    }
    Str_Close(&net);
    // The stream lives on this stack, so its lock has to be deleted before returning.
    if (net.lock) semDelete(net.lock);
    const int sats = std::atomic_ref<int32_t>(hal->solSatCount).load();
    // Tracking counts as good from six satellites in the solution.
    const bool trackOk = sats >= 6;
    // Appended only after the echo was compared, because this buffer is the reference for that
    // comparison.
    const size_t used = std::strlen(detailText);
    std::snprintf(detailText + used, sizeof detailText - used, "ICOM,%s,CAN,OK,PPS,OK,TRACKSTAT,%s",
                  word(netOk), word(trackOk));
    char batch[sizeof hal->batchNumber + 1] = {};
    std::memcpy(batch, hal->batchNumber, sizeof hal->batchNumber);
    const bool ok = comOk && netOk && trackOk;
    char line[768];
    // An unknown board type reports twelve zeros in place of its batch number.
    std::snprintf(line, sizeof line, "#NORMALTEST,%s,%s,%s", hal->boardType == 0 ? "000000000000" : batch,
                  word(ok), detailText);
    appendLine(reply, line, sizeof line);
    return ok ? 0 : -1;
}

int ProcBoardTest_IMUTest(const BoardTestRequest* request, char* reply) {
    if (!reply || !request) return -1;
    settle();
    // Only choice 2 produces a line, and its six values are fixed; other choices wait and reply
    // nothing.
    if (request->choice == 2) {
        char line[128] = "#IMUTEST,1.0002,2.0003,3.0004,1.0002,2.0003,3.0004";
        appendLine(reply, line, sizeof line);
    }
    return -1;
}

// ------------------------------------------------------------------ test 15

int ProcBoardTest_CAN(char* reply) {
    HalState* hal = GetGlobalHal();
    const int t = hal ? hal->boardType : 0;
    // Without state the type is 0 and falls outside these ranges, so the code below may rely on
    // hal.
    const bool supported = (t >= 2 && t <= 4) || t == 7 || (t >= 9 && t <= 15) || (t >= 23 && t <= 26);
    char line[256];
    if (!supported) {
        std::snprintf(line, sizeof line, "#BOARDTEST,CAN,UNSUPPORTED");
        appendLine(reply, line, sizeof line);
        return -1;
    }
    char text[64] = {};
    bool ok = false;
    Stream* s = streamOfPort(hal, 13);
    if (s && s->state == 1 && s->type == STR_CAN) {
        // Borrowed as in TestSerialOnce: state 0, settle, lock, and back to 1 only after the
        // unlock.
        s->state = 0;
        settle();
        Str_Lock(s);
        drainPort(s);
        auto* port = static_cast<CanComPort*>(s->object);
        static const char kData[] = "ABCDEFGHIJKLMNOPQRSTUVWX";
        uint8_t in[64] = {};
        int got = 0;
        if (port && Write_CANCOM(port, kData, 24) > 0) {
            const int fd = GetFd_CANCOM(port, 1);
            // Ten waits of 10 ms, so a silent bus ends the test after about 100 ms.
            for (int round = 0; round < 10 && got < 24 && fd >= 0; ++round) {
                fd_set set;
                FD_ZERO(&set);
                FD_SET(fd, &set);
                timeval tv{0, 10000};
                if (select(fd + 1, &set, nullptr, nullptr, &tv) <= 0) continue;
                // Room for more than the 24 bytes sent: surplus traffic pushes got past 24 and
                // fails the test.
                const int n = Read_CANCOM(port, in + got, static_cast<int>(sizeof in) - got);
                if (n > 0) got += n;
            }
        }
        Str_Unlock(s);
        s->state = 1;
        ok = got == 24 && std::memcmp(in, kData, 24) == 0;
        detail(text, got, 24, ok);
    }
    // With the port closed text is empty, and the line ends after "ERR,".
    std::snprintf(line, sizeof line, "#BOARDTEST,CAN,%s,%s", word(ok), text);
    appendLine(reply, line, sizeof line);
    return ok ? 0 : -1;
}

// ------------------------------------------------------------------ dispatch

int ProcBoardTest_Processing(const BoardTestRequest* request, char* reply) {
    // -2 marks a missing request. All else returns -1, known test or not, so outcomes are read
    // from the reply.
    if (!request) return -2;
    switch (request->test) {
        case 0:
            ProcBoardTest_LocationInfo(reply);
            break;
        case 1:
            ProcBoardTest_Serial(request->choice, reply);
            break;
        case 2:
            ProcBoardTest_PPS(reply);
            break;
        case 3:
            ProcBoardTest_PowerFeedBack(reply);
            break;
        case 4:
            ProcBoardTest_ZervaRam(reply);
            break;
        case 5:
            ProcBoardTest_SysHalt();
            break;
        case 6:
            ProcBoardTest_SysResume();
            break;
        case 7:
            ProcBoardTest_BoardLock();
            break;
        case 8:
            ProcBoardTest_BoardUnlock();
            break;
        case 9:
            ProcBoardTest_CorvelLockStat(reply);
            break;
        case 10:
            ProcBoardTest_SelfTest(reply);
            break;
        case 11:
            ProcBoardTest_SelfCheck(reply);
            break;
        case 12:
            ProcBoardTest_ClkOut(request);
            break;
        case 13:
            ProcBoardTest_NormalTest(request, reply);
            break;
        case 14:
            ProcBoardTest_IMUTest(request, reply);
            break;
        case 15:
            ProcBoardTest_CAN(reply);
            break;
        default:
            trace(1, "BoardTest unknown test %d\n", request->test);
            break;
    }
    return -1;
}

// ------------------------------------------------------------------ UDP service

namespace {
void serviceEntry(long hal, long, long, long, long, long, long, long, long, long) {
    ProcBoardTest_Main(reinterpret_cast<HalState*>(hal));
}
}  // namespace

int ProcBoardTest_UdpPort() {
    // A setting (default the fixture's), so several modules on one host can each have their own.
    return static_cast<int>(platformSettingInt("boardtest.udp_port", BOARDTEST_UDP_PATH_PORT % 65536));
}

int ProcBoardTest_Init() {
    HalBoardState* hal = BoardState(GetGlobalHal());
    if (!hal) return -1;
    const int t = hal->boardType;
    // Other board types have no test service; 0 tells the caller that this is not a failure.
    if (!((t >= 2 && t <= 4) || (t >= 11 && t <= 15))) return 0;
    ProcBoardTest_OnBoardCheck();
    Stream* s = &hal->boardTestStream;
    // An existing lock means the stream was initialised before and must not be set up twice.
    if (!s->lock) Str_Init(s);
    char path[32];
    std::snprintf(path, sizeof path, ":%d", ProcBoardTest_UdpPort());
    if (Str_Open(s, STR_UDPSVR, STR_MODE_R | STR_MODE_W, path) != 1 || s->state != 1) {
        Str_Close(s);
        return -1;
    }
    // Set before the spawn, because the new task tests it first and would leave at once.
    g_serviceRun = true;
    g_serviceTask = taskSpawn("tBoardTest", 200, 0, 64 * 1024, serviceEntry, reinterpret_cast<long>(hal));
    return 0;
}

void ProcBoardTest_DeInit() {
    // Taking the id out makes a second call skip the wait.
    const TASK_ID id = g_serviceTask.exchange(TASK_ID_ERROR);
    g_serviceRun = false;
    // Waits up to two seconds; the task looks at the flag at least every 100 ms while idle. The
    // stream it reads is closed only afterwards.
    if (id != TASK_ID_ERROR) taskWaitEnd(id, 2 * sysClkRateGet());
    HalBoardState* hal = BoardState(GetGlobalHal());
    if (hal && hal->boardTestStream.lock) {
        Str_Close(&hal->boardTestStream);
        semDelete(hal->boardTestStream.lock);
        // Cleared so that a later ProcBoardTest_Init initialises the stream again.
        hal->boardTestStream.lock = nullptr;
    }
}

int ProcBoardTest_Main(HalState* state) {
    HalBoardState* hal = BoardState(state);
    trace(1, "ProcBoardTest_Main 0x%x\n", static_cast<unsigned>(taskIdSelf()));
    if (!hal) return -1;
    Stream* s = &hal->boardTestStream;
    std::string pending;
    // Slightly larger than kReplyBound, which is the limit appendf assumes for a reply.
    static thread_local TaskBlock<std::array<char, kReplyBound + 64>> held;
    if (!held.get()) return -1;
    char* const reply = held.get()->data();
    char buf[1024];
    while (g_serviceRun && __atomic_load_n(&hal->runFlag, __ATOMIC_ACQUIRE)) {
        // Looked up again in each round; without a server object or descriptor the service ends.
        auto* server = static_cast<UdpServer*>(s->object);
        const int fd = server ? GetFd_UdpSvr(server) : -1;
        if (fd < 0) break;
        fd_set set;
        FD_ZERO(&set);
        FD_SET(fd, &set);
        timeval tv{0, 100000};  // a short wait, so that the task sees the run flag fall
        const int r = select(fd + 1, &set, nullptr, nullptr, &tv);
        if (r < 0) {
            if (errno == EINTR) continue;
            trace(1, "BoardTest Select Err\n");
            break;
        }
        if (r == 0) continue;
        int client = 0;
        const int n = Str_Read(s, buf, sizeof buf, 0, &client);
        if (n <= 0) continue;
        // A command counts once its line feed arrives, so text split over several datagrams is
        // joined here.
        pending.append(buf, static_cast<size_t>(n));
        // Keeps the newest 4096 bytes, so input without line feeds cannot grow the buffer without
        // end.
        if (pending.size() > 4096) pending.erase(0, pending.size() - 4096);
        size_t eol;
        while ((eol = pending.find('\n')) != std::string::npos) {
            std::string line = pending.substr(0, eol + 1);
            pending.erase(0, eol + 1);
            if (line.size() < 5) continue;
            // Upper case before the comparison makes the command independent of case.
            for (char& c : line) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
            if (line.find("BOARDTEST LOCATIONINFO") == std::string::npos) continue;
            // A cleared request selects test 0, the location report, the one test this service
            // runs.
            BoardTestRequest request{};
            reply[0] = 0;
            ProcBoardTest_Processing(&request, reply);
            Str_Write(s, reply, static_cast<int>(std::strlen(reply)), 0, 0);
        }
    }
    return 0;
}

// ------------------------------------------------------------------ burn-in

int ProcBIST_Init() {
    const std::string numPath = platformMapPath(kBistNum), infoPath = platformMapPath(kBistInfo);
    // "rb+" keeps the stored count; "wb+" follows only when the file cannot be opened that way,
    // and creates it.
    FILE* f = std::fopen(numPath.c_str(), "rb+");
    if (!f) f = std::fopen(numPath.c_str(), "wb+");
    if (!f) {
        trace(0, "%s open err %s\n", kBistNum, std::strerror(errno));
        return -1;
    }
    char first[32] = {};
    int n = 0;
    if (std::fgets(first, sizeof first, f)) n = std::atoi(first);
    // Eight runs in all: a missing file counts as 0 and becomes run 1, a stored 7 becomes run 8,
    // and a stored 8 means an ordinary start.
    if (n > 7) {
        std::fclose(f);
        return 0;
    }
    if (n <= 0) {
        // A new series starts without the results of an earlier one.
        std::remove(infoPath.c_str());
        n = 0;
    }
    // The loopback on serial port 1 is the sign that burn-in is wanted; without it the count stays
    // unchanged.
    if (TestSerialOnce(1, 0, nullptr) != 0) {
        std::fclose(f);
        return 0;
    }
    trace(1, "Entering BIST Mode\n");
    CancelWatchDog();
    // Needed before writing: the count replaces the old one at the start, and C requires
    // repositioning between reading and writing a stream.
    std::rewind(f);
    // Stored before the tests, so a run that is cut short by a reset still counts.
    std::fprintf(f, "%d\n", n + 1);
    std::fclose(f);
    // Append mode, so the lines of all runs collect in one file.
    FILE* info = std::fopen(infoPath.c_str(), "ab+");
    if (!info) {
        trace(0, "%s open err %s\n", kBistInfo, std::strerror(errno));
        return -1;
    }
    char buf[128];
    std::snprintf(buf, sizeof buf, "\n#BISTRLT,%d,%.3f,", n + 1, ProcHal_GetARMTemp());
    std::string line = buf;
    line += voltFields() + ",";
    line += "DDR,OK,OK,OK,";
    checkFields(line);
    // Reconfigures port 2 to 921600 baud first; the one result fills both serial fields.
    const bool com2 = TestSerialOnce(2, 1, nullptr) == 0;
    line += std::string("INTERFACESTAT,") + word(com2) + "," + word(com2) + ",OK,OK,";
    line +=
        "TRACKSTAT,OK,SATNUM,1,2,3,SNR,B1M,2,1.3,L1M,2,1.4,G1M,2,1.3,B2M,2,1.3,L5M,2,1.3,L2M,2,1.3,G2M,2,1.3,"
        "B3M,2,1.3,B1S,2,1.3,L1S,2,1.4,G1S,2,1.3,B2S,2,1.3,L5S,2,1.3,L2S,2,1.3,G2S,2,1.3,B3S,2,1.3,"
        "FILTERBIAS,483.15,45.16,IMUSTAT,OK,9.83,10.12,OK,OK";
    // The CRC covers the line from its "#" (only the leading line feed is left out).
    const uint32_t crc = CalculateBlockCRC32(static_cast<uint32_t>(line.size() - 1),
                                             reinterpret_cast<const uint8_t*>(line.data() + 1));
    // Sealed by hand because the line starts with a line feed: BoardTest_Seal leaves out one
    // character, which here is the line feed, and it needs spare room in a fixed buffer.
    std::snprintf(buf, sizeof buf, "*%08x\r\n", crc);
    line += buf;
    if (std::fwrite(line.data(), 1, line.size(), info) != line.size())
        trace(0, "BIST result write err %s\n", std::strerror(errno));
    std::fclose(info);
    FeedWatchDog(5);
    return 0;
}
