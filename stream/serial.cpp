/*
 * Opens, configures and moves bytes over a serial device with non-blocking descriptor calls. The
 * line settings of a path or of SetConfig_Serial become one options word in SerialHwOptions, which
 * Configure turns into termios flags through SerialApplyOptions. Packets wait in the port's send
 * ring until Str_SendPiece passes them to Write_Serial, in pieces bounded by TxRoom_Serial. The
 * functions take no lock themselves; the stream layer holds the stream lock around its reads and
 * writes.
 */
#include "stream/serial.h"
#include "platform/os.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "runtime/trace.h"
#include "platform/serial_map.h"
#include "stream/port_io.h"

namespace {

struct RateSpeed {
    int rate;
    speed_t speed;
};

constexpr RateSpeed kSpeeds[] = {
    {300, B300},       {600, B600},       {1200, B1200},     {2400, B2400},     {4800, B4800},
    {9600, B9600},     {19200, B19200},   {38400, B38400},   {57600, B57600},   {115200, B115200},
    {230400, B230400}, {460800, B460800}, {576000, B576000}, {921600, B921600},
};
// Compares lengths only: a rate added to one table must be added to the other with the same value,
// or SpeedOf gives B0 for a rate that SerialRateValid accepts.
static_assert(sizeof(kSpeeds) / sizeof(kSpeeds[0]) == sizeof(kSerialRates) / sizeof(kSerialRates[0]));

speed_t SpeedOf(int rate) {
    for (const RateSpeed& r : kSpeeds) {
        if (r.rate == rate) return r.speed;
    }
    return B0;
}

// Raw mode, the rate and the options word, then both queues discarded.  A device
// that is not a terminal keeps its settings.
void Configure(int fd, int rate, int options) {
    termios tio{};
    if (tcgetattr(fd, &tio) == 0) {
        SerialApplyOptions(&tio, options);
        cfsetispeed(&tio, SpeedOf(rate));
        cfsetospeed(&tio, SpeedOf(rate));
        tcsetattr(fd, TCSANOW, &tio);
    }
    // Comes after the new settings so that bytes received at the old rate are not taken for data.
    tcflush(fd, TCIOFLUSH);
}

}  // namespace

int SerialRateValid(int rate) {
    for (int r : kSerialRates) {
        if (r == rate) return 1;
    }
    return 0;
}

// Defaults go in first and sscanf overwrites them from the left, stopping at the first field that
// does not match. "COM1:115200:7:e" gives 115200, 7, 'E' and the default 1 stop bit; "COM1::7"
// keeps all defaults. Numbers are not range-checked here.
int SerialParsePath(const char* path, SerialPath* out) {
    std::memset(out, 0, sizeof(*out));
    out->rate = 9600;
    out->dataBits = 8;
    out->parity = 'N';
    out->stopBits = 1;
    if (!path) path = "";
    const char* colon = std::strchr(path, ':');
    size_t n = colon ? static_cast<size_t>(colon - path) : std::strlen(path);
    // A name of 255 characters still fits with its terminator; 256 is refused.
    if (n >= sizeof(out->device)) return -1;
    std::memcpy(out->device, path, n);
    out->device[n] = 0;
    if (colon) {
        char parity = out->parity;
        std::sscanf(colon, ":%d:%d:%c:%d:%63s", &out->rate, &out->dataBits, &parity, &out->stopBits,
                    out->flow);
        out->parity = static_cast<char>(std::toupper(static_cast<unsigned char>(parity)));
    }
    return 0;
}

// 8, 'N', 1 gives 0x01 | 0x02 | 0x0C = 0x0F; 7, 'E', 2 gives 0x6B. Data bits other than 7 count as
// 8, stop bits other than 2 as 1.
int SerialHwOptions(int dataBits, char parity, int stopBits) {
    int options = SER_CLOCAL | SER_CREAD;
    options |= dataBits == 7 ? SER_CS7 : SER_CS8;
    if (stopBits == 2) options |= SER_STOPB;
    char p = static_cast<char>(std::toupper(static_cast<unsigned char>(parity)));
    if (p == 'E') options |= SER_PARENB;
    if (p == 'O') options |= SER_PARENB | SER_PARODD;
    return options;
}

void SerialApplyOptions(termios* tio, int options) {
    // Must come first, since it sets character size and parity itself and would undo the flags
    // below.
    cfmakeraw(tio);
    tio->c_cflag &= ~static_cast<tcflag_t>(CSIZE | CSTOPB | PARENB | PARODD | CLOCAL | CREAD | CRTSCTS);
    if (options & SER_CLOCAL) tio->c_cflag |= CLOCAL;
    if (options & SER_CREAD) tio->c_cflag |= CREAD;
    // SER_CS8 (0x0C) contains the SER_CS7 bit (0x08), so the whole field is compared; testing the
    // single bit would match both.
    tio->c_cflag |= (options & SER_CS8) == SER_CS8 ? CS8 : ((options & SER_CS8) == SER_CS7 ? CS7 : CS8);
    if (options & SER_STOPB) tio->c_cflag |= CSTOPB;
    if (options & SER_PARENB) tio->c_cflag |= PARENB;
    if (options & SER_PARODD) tio->c_cflag |= PARODD;
    tio->c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
    // With both at zero a read returns at once with whatever has arrived.
    tio->c_cc[VMIN] = 0;
    tio->c_cc[VTIME] = 0;
}

// Path and rate are checked before the device is touched, and each failure releases what was
// obtained so far and gives null.
SerialPort* Open_Serial(const char* path, int mode) {
    SerialPort* port = static_cast<SerialPort*>(std::calloc(1, sizeof(SerialPort)));
    if (!port) return nullptr;
    SerialPath sp;
    if (SerialParsePath(path, &sp) != 0 || !SerialRateValid(sp.rate)) {
        std::free(port);
        return nullptr;
    }
    char host[256];
    if (serialMapDevice(sp.device, host, sizeof(host)) < 0) {
        std::free(port);
        return nullptr;
    }
    int access = O_RDONLY;
    if ((mode & (STR_MODE_R | STR_MODE_W)) == (STR_MODE_R | STR_MODE_W))
        access = O_RDWR;
    else if (mode & STR_MODE_W)
        access = O_WRONLY;
    // O_NOCTTY keeps the device from becoming the process's controlling terminal; O_NONBLOCK keeps
    // the open from waiting for a carrier.
    port->fd = ::open(host, access | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (port->fd < 0) {
        std::free(port);
        return nullptr;
    }
    port->error = 0;
    int step = PortIoCreate(&port->io);
    if (step != PORTIO_OK) {
        consolePerror(PortIoFailText(step));
        port->error = -1;
        consolePerror("CreateBuffer_Serial");
        ::close(port->fd);
        std::free(port);
        return nullptr;
    }
    port->rate = sp.rate;
    port->options = SerialHwOptions(sp.dataBits, sp.parity, sp.stopBits);
    port->txQueueSize = SERIAL_TXQ_SIZE;
    Configure(port->fd, port->rate, port->options);
    return port;
}

void Close_Serial(SerialPort* port) {
    if (!port) return;
    PortIoRelease(&port->io);
    if (port->fd >= 0) ::close(port->fd);
    std::free(port);
}

// No data and a failed call both give 0.
int Read_Serial(SerialPort* port, void* buffer, int size) {
    if (!port || !buffer || size <= 0) return 0;
    int waiting = 0;
    if (ioctl(port->fd, FIONREAD, &waiting) != 0 || waiting <= 0) return 0;
    ssize_t n = ::read(port->fd, buffer, static_cast<size_t>(size));
    if (n <= 0) return 0;
    port->io.received += static_cast<int32_t>(n);
    return static_cast<int>(n);
}

// May take fewer bytes than offered; Str_SendPiece advances the ring by the returned count, so the
// rest is sent later.
int Write_Serial(SerialPort* port, const void* data, int length) {
    if (!port || !data || length <= 0) return 0;
    ssize_t n = ::write(port->fd, data, static_cast<size_t>(length));
    if (n <= 0) return 0;
    port->io.sent += static_cast<int32_t>(n);
    return static_cast<int>(n);
}

// Gives 0 without a port, -1 on error, else 2, which Str_Stat raises to 3 after recent traffic.
int State_Serial(SerialPort* port, char* text) {
    int code = !port ? 0 : (port->error ? -1 : 2);
    if (!StateTextHead(text, "serial", code)) return code;
    StatText t(text, true);
    t.add("  dev     = %d\n", port->fd);
    t.add("  error   = %d\n", port->error);
    Rng* rx = port->io.rxBuffer ? port->io.rxBuffer->ring : nullptr;
    t.add("  rcvbuf(free/used) = %d | %d\n", rngFreeBytes(rx), rngNBytes(rx));
    t.add("  sndbuf(free/used) = %d | %d\n", rngFreeBytes(port->io.sendRing), rngNBytes(port->io.sendRing));
    t.add("  total(send/recv)  = %d | %d\n", port->io.sent, port->io.received);
    return code;
}

int GetFd_Serial(SerialPort* port) {
    return port ? port->fd : -1;
}

int IsFdSet_Serial(SerialPort* port, fd_set* set) {
    // FD_ISSET is undefined for descriptors outside 0 to FD_SETSIZE - 1.
    if (!port || port->error || !set || port->fd < 0 || port->fd >= FD_SETSIZE) return 0;
    return FD_ISSET(port->fd, set) ? 1 : 0;
}

int CheckSendRng_Serial(SerialPort* port) {
    return port ? rngNBytes(port->io.sendRing) : 0;
}

int PackPush_Serial(SerialPort* port, const void* data, int length) {
    if (!port || !data || length <= 0) return 0;
    if (rngFreeBytes(port->io.sendRing) < length) {
        consolePerror("serial sendRng memory not enough\n");
        return -4;
    }
    return rngBufPut(port->io.sendRing, data, length);
}

// Format 0x020108 means 8 data bits, 1 stop bit, even parity, so the options word is 0x4F. Refused
// values leave the port unchanged; accepted ones also discard both driver queues.
int SetConfig_Serial(SerialPort* port, int rate, int format) {
    int dataBits = format & 0xFF;
    int stopBits = (format >> 8) & 0xFF;
    int parityCode = (format >> 16) & 0xFF;
    if (parityCode > 2 || !SerialRateValid(rate)) return -2;
    if (!port) return -2;
    char parity = parityCode == 1 ? 'O' : (parityCode == 2 ? 'E' : 'N');
    port->rate = rate;
    port->options = SerialHwOptions(dataBits, parity, stopBits);
    Configure(port->fd, port->rate, port->options);
    return 0;
}

namespace {

int OutQueueIoctl(int fd, int* pending) {
    return ioctl(fd, TIOCOUTQ, pending) == 0 ? 0 : -1;
}

// Atomic, so the reader can be replaced while another thread is in TxRoom_Serial.
std::atomic<SerialOutQueueReader> g_outQueue{OutQueueIoctl};

}  // namespace

void Serial_SetOutQueueReader(SerialOutQueueReader reader) {
    g_outQueue.store(reader ? reader : OutQueueIoctl);
}

// With a queue of 524288 and 524000 bytes pending the room is 288. An empty queue or a failed
// count gives STR_SEND_PIECE.
int TxRoom_Serial(SerialPort* port) {
    if (!port) return STR_SEND_PIECE;
    int pending = 0;
    if (g_outQueue.load()(port->fd, &pending) != 0 || pending < 1) return STR_SEND_PIECE;
    int room = port->txQueueSize - pending;
    // A full queue is discarded, losing its unsent bytes, so that a device that stopped draining
    // cannot hold up the send ring.
    if (room < 1) {
        tcflush(port->fd, TCOFLUSH);
        trace(1, "Flush fd %d write buff\n", port->fd);
        room = port->txQueueSize;
    }
    return room;
}

void FlushSend_Serial(SerialPort* port) {
    if (!port) return;
    if (tcflush(port->fd, TCIOFLUSH) != 0) trace(1, "Flush fd %d io buff err\n", port->fd);
    // Runs even when the driver flush failed.
    rngFlush(port->io.sendRing);
}
