// Serial ports COM1-COM4 (stream type 1) on the host character devices that the
// device map (platform/serial_map.h) gives for the board's device names.
//
// Open path: the device name, then optionally ":rate:databits:parity:stopbits:flow",
// fields left off from the end take 9600, 8, N, 1; the flow-control field is read
// and not applied.  Only the rates of kSerialRates are accepted.
#pragma once

#include <sys/select.h>
#include <termios.h>

#include <cstdint>

#include "stream/stream.h"

constexpr int SERIAL_TXQ_SIZE = 524288;  // driver transmit queue size set at open

constexpr int kSerialRates[] = {300,   600,   1200,   2400,   4800,   9600,   19200,
                                38400, 57600, 115200, 230400, 460800, 576000, 921600};

// Hardware-options word of the serial driver.
constexpr int SER_CLOCAL = 0x01;
constexpr int SER_CREAD = 0x02;
constexpr int SER_CS7 = 0x08;
constexpr int SER_CS8 = 0x0C;
constexpr int SER_STOPB = 0x20;
constexpr int SER_PARENB = 0x40;
constexpr int SER_PARODD = 0x80;

struct SerialPort {
    int32_t fd;           // the device descriptor
    int32_t error;        // 0 after a successful open
    int32_t txQueueSize;  // SERIAL_TXQ_SIZE
    int32_t options;      // the hardware-options word applied
    int32_t rate;         // bit/s applied
    PortIo io;            // send ring, receive frame buffer, RTCM record, stash, counters
};

// The line settings of an open path.
struct SerialPath {
    char device[256];
    int rate;
    int dataBits;
    char parity;  // upper case
    int stopBits;
    char flow[64];
};

// Splits a path into its device name and fields with the defaults; 0, or -1 for a
// device name that does not fit.
int SerialParsePath(const char* path, SerialPath* out);
// 1 when the rate is in the rate table.
int SerialRateValid(int rate);
// The hardware-options word of the line settings (parity 'E', 'O', else none).
int SerialHwOptions(int dataBits, char parity, int stopBits);
// Applies raw mode and a hardware-options word to termios flags.
void SerialApplyOptions(struct termios* tio, int options);

SerialPort* Open_Serial(const char* path, int mode);
void Close_Serial(SerialPort* port);
int Read_Serial(SerialPort* port, void* buffer, int size);
int Write_Serial(SerialPort* port, const void* data, int length);
int State_Serial(SerialPort* port, char* text);
int GetFd_Serial(SerialPort* port);
int IsFdSet_Serial(SerialPort* port, fd_set* set);
int CheckSendRng_Serial(SerialPort* port);
int PackPush_Serial(SerialPort* port, const void* data, int length);
// format: data bits in bits 0-7, stop bits in 8-15, parity code in 16-23 (0 none,
// 1 odd, 2 even).  0, or -2 for a parity code above 2 or a rate outside the table.
int SetConfig_Serial(SerialPort* port, int rate, int format);
// Bytes the device can take now (Str_GetTxBufFreeBytes of a serial stream).
int TxRoom_Serial(SerialPort* port);
// How the bytes still waiting in a device's transmit queue are counted: 0 and
// the count, or -1.  TIOCOUTQ by default; a driver that counts them elsewhere
// (or a test staging a nearly full queue) installs its own; nullptr restores it.
using SerialOutQueueReader = int (*)(int fd, int* pending);
void Serial_SetOutQueueReader(SerialOutQueueReader reader);
// Discards both driver queues and empties the send ring.
void FlushSend_Serial(SerialPort* port);
