/*
 * Carries out the commands that set and report the receiver's ports: serial, network, NTRIP, CAN,
 * odometer inputs, Ethernet and timing outputs. The table cases at the end turn a command line, or
 * a record already parsed from one, into a call of a setter, which checks the values, updates the
 * shared receiver state and, where a device or stream is involved, reprograms or reopens it. The
 * printers read that state back into a reply text, and PrintPortGroup picks a printer by group
 * number. Stream modes, echo flags and the pass-through ports are read and written atomically,
 * while open device objects are touched under their stream's lock.
 */
#include "hal/command/port_commands.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "hal/command/command_helpers.h"
#include "hal/command/command_settings.h"
#include "hal/command/hooks.h"
#include "hal/command/state.h"
#include "ins/imu_temp.h"
#include "source/baseband_bringup.h"
#include "source/baseband_protocol.h"
#include "source/board_periph.h"
#include "source/board_state.h"
#include "source/bus_access.h"
#include "source/clock_steering.h"
#include "source/event_timer.h"
#include "source/imu.h"
#include "source/imu_chips.h"
#include "source/rf_chips.h"
#include "hal/storage/config_file.h"
#include "hal/storage/file_task.h"
#include "hal/receive/odometer.h"
#include "hal/vehicle/can_converter.h"
#include "ptl/can_vehicle.h"
#include "ptl/rnss_sentence.h"
#include "ptl/mcu_frames.h"
#include "hal/output/send.h"
#include "hal/receive/receive_task.h"
#include "ipc/lte_queue.h"
#include "platform/clock.h"
#include "platform/os.h"
#include "platform/ping.h"
#include "platform/settings.h"
#include "ptl/command_tables.h"
#include "runtime/dlink.h"
#include "runtime/os_wrap.h"
#include "runtime/trace.h"
#include "stream/can.h"
#include "stream/netcfg.h"
#include "stream/serial.h"
#include "stream/stream.h"

namespace {

using command_helpers::As;
using command_helpers::Reply;

// Counts the terminator too: Append takes a line only when held plus new characters come to at
// most 8,191, so a reply buffer of 8,192 bytes is enough.
constexpr int kTextMax = 8192;  // printers keep the reply below this

// Appends a line while the text plus the line stay below 8,192 characters.
int Append(char* text, const char* format, ...) __attribute__((format(printf, 2, 3)));
// A line goes in whole or not at all, and the return value is the length the text has afterwards.
// With 8,190 characters held, a one-character line fits (8,191) and a two-character line is
// dropped, the result staying 8,190. The text must already be terminated, because its end is where
// the new line starts.
int Append(char* text, const char* format, ...) {
    if (!text) return 0;
    char line[1024];
    va_list ap;
    va_start(ap, format);
    const int n = std::vsnprintf(line, sizeof line, format, ap);
    va_end(ap);
    // The bounded search returns 8,192 when no terminator is found, and the test below then
    // refuses the line instead of writing past the buffer. A formatted line of 1,024 characters or
    // more is refused as well, since vsnprintf has cut it.
    const size_t held = strnlen(text, kTextMax);
    if (n <= 0 || n >= static_cast<int>(sizeof line) || held + static_cast<size_t>(n) >= kTextMax)
        return static_cast<int>(held);
    // The extra byte copies the terminator, so the next Append finds the new end.
    std::memcpy(text + held, line, static_cast<size_t>(n) + 1);
    return static_cast<int>(held) + n;
}

void SetMessage(char* message, const char* format, ...) __attribute__((format(printf, 2, 3)));
// The message buffer must hold kNvtErrorText bytes; longer text is cut to fit. A null message is
// accepted, so setters can report errors without testing for it.
void SetMessage(char* message, const char* format, ...) {
    if (!message) return;
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(message, kNvtErrorText, format, ap);
    va_end(ap);
}

// The stream of a port id and its class and sub-index; null when the id has no slot.
Stream* PortStream(HalState* hal, int port, int* family, int* index) {
    // The slot is checked at both ends before it indexes the stream array, so an id without a slot
    // yields null and the out-parameters stay as the caller set them. Callers that need one class
    // of port compare the returned family afterwards, because any id with a slot passes here.
    const int slot = ProcHal_TypeId2Stream(port);
    if (!hal || slot < 0 || slot >= HAL_STREAM_NUM) return nullptr;
    int sub = 0;
    const int f = ProcHal_StreamIndex2Type(slot, &sub);
    if (family) *family = f;
    if (index) *index = sub;
    return &hal->streams[slot];
}

// atomic_ref needs a non-const object, hence the cast; the word is only read. It lets printers
// that hold a const Stream read words that other tasks may be storing.
int32_t Load(const int32_t& word) {
    return std::atomic_ref<int32_t>(const_cast<int32_t&>(word)).load();
}
// Pairs with Load. A word that is read through Load while tasks run should be written through
// here, as mixing in plain writes would make the accesses a data race.
void Store(int32_t& word, int32_t v) {
    std::atomic_ref<int32_t>(word).store(v);
}

const char* ModeName(const Stream& s) {
    return GetInterfaceFormatStr(Load(s.rxMode));
}
const char* TxName(const Stream& s) {
    return GetInterfaceFormatStr(Load(s.txMode));
}

// The line's port for THISPORT.
uint8_t OwnPort(uint8_t port, const CommandCall& c) {
    return port == 0 ? static_cast<uint8_t>(c.port) : port;
}

}  // namespace

// ---------------------------------------------------------------- serial and network ports

int SetComConfig(SerialPortConfig c, char* message) {
    // The order is check, reprogram, record: the setting is written only after an open device has
    // accepted the line, so a refusal leaves the stored values matching the device.
    HalCommandState* hal = CommandState(GetGlobalHal());
    if (!hal) return eNvtERR;
    int family = 0, index = 0;
    Stream* s = PortStream(hal, c.port, &family, &index);
    // The device's own rate table is asked first (900 passes the parser): a
    // refused rate changes nothing and leaves the port serving as it was.
    if (!s || family != HAL_FAMILY_SERIAL || c.baud > 921600 || !SerialRateValid(static_cast<int>(c.baud))) {
        SetMessage(message, "Invalid Com Paras");
        return eNvtERR;
    }
    // The command's parity numbers 1 and 2 trade places in the stored code, where LogComConfig
    // prints 1 as O and 2 as E. A command value of 1 is therefore stored as 2 and shown as E;
    // anything other than 1 or 2 becomes 0, shown as N.
    const uint8_t parityCode = c.parity == 1 ? 2 : c.parity == 2 ? 1 : 0;
    // Packs the line format into one integer: data bits in the low byte, stop bits from bit 8,
    // parity code from bit 16. Eight data bits, one stop bit and parity code 2 give 0x20108.
    const int format = c.dataBits | c.stopBits << 8 | parityCode << 16;
    // An open device is reprogrammed under its stream lock, so no read or write
    // runs while its line changes; a port that is not open takes the setting at
    // its next start.
    Str_Lock(s);
    // Starts at 0 so that a port that is closed, or is not a serial stream, counts as accepted and
    // goes on to have its setting recorded.
    int r = 0;
    if (s->state == 1 && s->type == STR_SERIAL && s->object)
        r = SetConfig_Serial(static_cast<SerialPort*>(s->object), static_cast<int>(c.baud), format);
    Str_Unlock(s);
    if (r < 0) {
        SetMessage(message, "Invalid Com Paras");
        return eNvtERR;
    }
    SerialPortSetting& set = hal->serial[index];
    set.baud = c.baud;
    set.dataBits = c.dataBits;
    set.stopBits = c.stopBits;
    set.parity = parityCode;
    return eNvtOK;
}

namespace {
// Where the module's servers listen, read as the stream layer reads the setting
// ("net.listen_address"): an empty, unreadable or any-address text means every
// local address.
std::string ListenText() {
    const std::string text = platformSetting("net.listen_address", "");
    in_addr a{};
    if (text.empty() || ::inet_pton(AF_INET, text.c_str(), &a) != 1) {
        if (text.empty()) return "every local address";
        // The rejected text is quoted in the result, so the start-up line shows which setting was
        // ignored and that the server listens on every address instead.
        return "every local address: \"" + text + "\" is not an IPv4 address";
    }
    if (a.s_addr == htonl(INADDR_ANY)) return "every local address";
    char shown[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &a, shown, sizeof shown);
    return std::string("address ") + shown + " only";
}
}  // namespace

// Describes a running server port in one line and returns its length. Closed streams, clients and
// other stream types give 0 and an empty text, which SetIComConfig uses to decide whether there is
// anything to announce.
int ProcHal_ServerPortLine(const Stream* s, int portId, char* text, int size) {
    if (!text || size <= 0) return 0;
    text[0] = 0;
    if (!s || s->state == 0 || (s->type != STR_TCPSVR && s->type != STR_UDPSVR)) return 0;
    // The port number is what follows the last colon: a path of ":3001" gives "3001". A path
    // without a colon is printed whole.
    const char* colon = std::strrchr(s->path, ':');
    const int n = std::snprintf(text, static_cast<size_t>(size), "%s: %s server on port %s (%s)\n",
                                GetEECHOStr(portId), s->type == STR_TCPSVR ? "TCP" : "UDP",
                                colon ? colon + 1 : s->path, ListenText().c_str());
    // snprintf returns the length the full line would have had, so a cut line is reported as size
    // - 1, the characters really in the buffer.
    return n < 0 ? 0 : (n < size ? n : size - 1);
}

// Checks come first, then the setting is stored, the old stream closed and the new one opened.
// From the store onwards nothing is rolled back: when the open fails, the new setting stays in
// place, the old connection is gone and the caller gets the error.
int SetIComConfig(NetPortConfig c, char* message) {
    HalCommandState* hal = CommandState(GetGlobalHal());
    if (!hal) return eNvtERR;
    int family = 0, index = 0;
    Stream* s = PortStream(hal, c.port, &family, &index);
    if (!s || family != HAL_FAMILY_NET) {
        SetMessage(message, "Invalid ICom Paras");
        return eNvtERR;
    }
    // The length is tested before anything is stored or closed, so an end point that is too long
    // leaves the running connection alone. The bounded search also copes with a field that has no
    // terminator.
    if (strnlen(c.endPoint, sizeof c.endPoint) >= static_cast<size_t>(kNetEndPointLen)) {
        SetMessage(message, "Invalid Com Paras");
        return eNvtERR;
    }
    NetPortSetting& set = hal->net[index];
    set.protocol = c.protocol;
    std::snprintf(set.endPoint, sizeof set.endPoint, "%.*s", kEndPointLen - 1, c.endPoint);

    // The close comes before the receive side is told, and the descriptor set is rebuilt after
    // that, so the set no longer reflects the closed connection while the new one is being opened.
    // The pointer difference is the stream's slot number.
    Str_Close(s);
    ProcRcv_StreamClosed(static_cast<int>(s - hal->streams));
    ProcRcv_UpdateFdSet(hal, 0);
    if (c.protocol == 0) return eNvtOK;  // DISABLED: the port stays closed
    // A leading colon means that no host was given, which selects a server. With protocol 1,
    // ":3001" opens a TCP server and "host:3001" a TCP client; any other non-zero protocol makes
    // the same choice for UDP.
    const bool listen = set.endPoint[0] == ':';
    const int type =
        c.protocol == 1 ? (listen ? STR_TCPSVR : STR_TCPCLI) : (listen ? STR_UDPSVR : STR_UDPCLI);
    const int opened = Str_Open(s, type, STR_MODE_R | STR_MODE_W, set.endPoint);
    // Rebuilt a second time, whatever the outcome, because the open may have brought a new
    // descriptor that the receive side has to wait on.
    ProcRcv_UpdateFdSet(hal, 0);
    if (!opened) {
        SetMessage(message, "%s Open Err", GetEECHOStr(c.port));
        return eNvtERR;
    }
    char line[160];
    if (ProcHal_ServerPortLine(s, c.port, line, sizeof line) > 0) {
        // The hook is copied into a local and tested once; without one the line goes to the
        // console.
        if (auto announce = ProcCmd_Hooks().announce) {
            announce(line);
        } else {
            consolePrintf("%s", line);
        }
    }
    return eNvtOK;
}

// Follows the same sequence as SetIComConfig: check, store, close, tell the receive side, open.
// The whole record is kept, password included, since LogNComConfig and later users read it from
// the state; a failed open leaves it stored.
int SetNtripConfig(NtripConfig c, char* message) {
    HalCommandState* hal = CommandState(GetGlobalHal());
    if (!hal) return eNvtERR;
    int family = 0, index = 0;
    Stream* s = PortStream(hal, c.port, &family, &index);
    if (!s || family != HAL_FAMILY_NTRIP) {
        SetMessage(message, "Invalid NCom Paras");
        return eNvtERR;
    }
    if (strnlen(c.endPoint, sizeof c.endPoint) >= static_cast<size_t>(kNetEndPointLen)) {
        SetMessage(message, "Invalid Com Paras");
        return eNvtERR;
    }
    hal->ntrip[index] = c;
    Str_Close(s);
    ProcRcv_StreamClosed(static_cast<int>(s - hal->streams));
    ProcRcv_UpdateFdSet(hal, 0);
    // Only types 1 and 2 open a stream. Any other value ends here with the port closed and success
    // reported, after the old connection has been dropped.
    if (c.type != 1 && c.type != 2) return eNvtOK;  // DISABLED opens nothing
    char path[256];
    // Builds the one-string path the stream layer takes: user "u", password "p", end point
    // "host:2101" and mount point "M" give "u:p@host:2101/M:". The separators are written even
    // when a field is empty, so the remaining fields keep their places.
    std::snprintf(path, sizeof path, "%s:%s@%s/%s:", c.user, c.password, c.endPoint, c.mountPoint);
    const int opened = Str_Open(s, c.type == 1 ? STR_NTRIPCLI : STR_NTRIPC_S, STR_MODE_R | STR_MODE_W, path);
    std::memset(path, 0, sizeof path);
    ProcRcv_UpdateFdSet(hal, 0);
    if (!opened) {
        SetMessage(message, "%s Open Err", GetEECHOStr(c.port));
        return eNvtERR;
    }
    return eNvtOK;
}

// One word carries three bytes: the port in bits 0 to 7, the receive mode in bits 8 to 15 and the
// transmit mode in bits 16 to 23. For example 0x050301 is port 1, receive mode 3, transmit mode 5.
int SetInterfacemode(uint32_t packed, char* message) {
    const int port = static_cast<int>(packed & 0xFF);
    const int rx = static_cast<int>((packed >> 8) & 0xFF);
    const int tx = static_cast<int>((packed >> 16) & 0xFF);
    HalState* hal = GetGlobalHal();
    Stream* s = PortStream(hal, port, nullptr, nullptr);
    if (!s) {
        SetMessage(message, "Invalid Port;");
        return eNvtERR;
    }
    if (!InterfaceModeAccepted(rx)) {
        SetMessage(message, "RxType Invalid;");
        return eNvtERR;
    }
    if (!InterfaceModeAccepted(tx)) {
        SetMessage(message, "TxType Invalid;");
        return eNvtERR;
    }
    // Both modes have passed their checks by now, so a refused command changes neither. They are
    // two separate atomic stores, and a reader can briefly see the new receive mode beside the old
    // transmit mode.
    Store(s->rxMode, rx);
    Store(s->txMode, tx);
    return eNvtOK;
}

void NovatelSend(SendRequest r) {
    HalState* hal = GetGlobalHal();
    const int slot = ProcHal_TypeId2Stream(r.port);
    if (!hal || slot < 0) return;
    char text[128];
    // The precision limits the read to the message array, so a text that fills it without a
    // terminator is not overrun. The line end is added here; callers pass the bare message.
    const int n =
        std::snprintf(text, sizeof text, "%.*s\r\n", static_cast<int>(sizeof r.message) - 1, r.message);
    // When the text was cut, snprintf's result is larger than what the buffer holds, so the length
    // sent is capped at the 127 characters present.
    if (n > 0) ProcPackDist_Send2Stream(hal, slot, -1, text, n < static_cast<int>(sizeof text) ? n : 127, 0);
}

void NovatelSendHex(SendHexRequest r) {
    HalState* hal = GetGlobalHal();
    const int slot = ProcHal_TypeId2Stream(r.port);
    // A length of zero or one beyond the data array is dropped without a result, because it would
    // otherwise be used directly as the byte count to read from the record.
    if (!hal || slot < 0 || r.length == 0 || r.length > sizeof r.data) return;
    ProcPackDist_Send2Stream(hal, slot, -1, r.data, r.length, 0);
}

void SetTrans(int on, int port1, int port2) {
    HalCommandState* hal = CommandState(GetGlobalHal());
    if (!hal) return;
    // Zero in both words means off. When switching between off and on, a reader that wants both
    // words above zero, as LogTrans does, takes a half-written pair as off. The ports are recorded
    // before they are emptied.
    if (on) {
        Store(hal->transPort[0], port1);
        Store(hal->transPort[1], port2);
        ProcPackDist_EmptyPort(hal, port1);
        ProcPackDist_EmptyPort(hal, port2);
    } else {
        Store(hal->transPort[0], 0);
        Store(hal->transPort[1], 0);
    }
}

// Sets the echo flag that LogWind looks for. The outcome is written to the reply in both cases,
// which is why the Wind case sends no error text of its own.
int SetWind(int on, int port, char* reply) {
    HalState* hal = GetGlobalHal();
    Stream* s = PortStream(hal, port, nullptr, nullptr);
    if (!s) {
        if (reply) std::snprintf(reply, kReplyMin, "Invalid Port");
        return eNvtERR;
    }
    Store(s->echo, on ? 1 : 0);
    if (reply) std::snprintf(reply, kReplyMin, "Set %s wind mode", GetEECHOStr(port));
    return eNvtOK;
}

void SetNmeaTalker(int talker) {
    // Values outside 1 to 6 fall back to 0, so the stored talker stays within the seven entries
    // that LogNMEATALKER can name.
    PtlRnssPackage_SetNMEATALKERID(talker >= 1 && talker <= 6 ? talker : 0);
}
void SetNmeaVersion(int) {}
int GetNmeaTalker() {
    return 0;
}
int GetNmeaVersion() {
    return 0;
}
void SetComBaud() {}

int LogComConfig(char* text) {
    HalCommandState* hal = CommandState(GetGlobalHal());
    // Starts from the length already held, so the return value is right even if no line is added.
    // The text is extended, not restarted, and a caller can put several printers' output into one
    // reply.
    int n = text ? static_cast<int>(strnlen(text, kTextMax)) : 0;
    if (!hal) return n;
    for (int i = 0; i < 4; ++i) {
        // Serial ports have ids 1 to 4. The setting is indexed by i rather than by a running
        // count, so a port without a slot leaves a gap in the output and does not shift the
        // others.
        Stream* s = PortStream(hal, i + 1, nullptr, nullptr);
        if (!s) continue;
        const SerialPortSetting& set = hal->serial[i];
        // Reads the stored parity code, not the command's number: SetComConfig has already
        // exchanged 1 and 2.
        const char parity = set.parity == 1 ? 'O' : set.parity == 2 ? 'E' : 'N';
        n = Append(text, "COM%u %u %c %d %d IN:%s OUT:%s \r\n", i + 1, set.baud, parity, set.dataBits,
                   set.stopBits, ModeName(*s), TxName(*s));
    }
    return n;
}

int LogIComConfig(char* text) {
    HalCommandState* hal = CommandState(GetGlobalHal());
    int n = text ? static_cast<int>(strnlen(text, kTextMax)) : 0;
    if (!hal) return n;
    for (int i = 0; i < 4; ++i) {
        // Network ports have ids 5 to 8, so ICOM1 is id 5 and uses net[0].
        Stream* s = PortStream(hal, i + 5, nullptr, nullptr);
        if (!s) continue;
        const NetPortSetting& set = hal->net[i];
        n = Append(text, "ICOM%u %s %.*s IN:%s OUT:%s \r\n", i + 1, GetNetProtocol(set.protocol),
                   kNetEndPointLen, set.endPoint, ModeName(*s), TxName(*s));
    }
    return n;
}

int LogNComConfig(char* text) {
    HalCommandState* hal = CommandState(GetGlobalHal());
    int n = text ? static_cast<int>(strnlen(text, kTextMax)) : 0;
    if (!hal) return n;
    for (int i = 0; i < 2; ++i) {
        // The two NTRIP ports have ids 9 and 10.
        Stream* s = PortStream(hal, i + 9, nullptr, nullptr);
        if (!s) continue;
        const NtripConfig& c = hal->ntrip[i];
        // The type is checked before it indexes the name table; a value above 2 is shown as
        // DISABLED, which matches SetNtripConfig opening nothing for it.
        const char* type = c.type <= 2 ? kNtripTypeName[c.type] : "DISABLED";
        char user[sizeof c.user + 1];
        std::snprintf(user, sizeof user, "%.*s", static_cast<int>(sizeof c.user) - 1, c.user);
        // The password never leaves in the clear: its field is a fixed mask.
        n = Append(text, "NCOM%u %s v1 %.*s %.*s %s %s IN:%s OUT:%s \r\n", i + 1, type, kEndPointLen - 1,
                   c.endPoint, kEndPointLen - 1, c.mountPoint, c.type == 2 ? "\"\"" : user, "********",
                   ModeName(*s), TxName(*s));
    }
    return n;
}

int LogMComConfig(char* text) {
    HalState* hal = GetGlobalHal();
    int n = text ? static_cast<int>(strnlen(text, kTextMax)) : 0;
    if (!hal) return n;
    for (int i = 0; i < 6; ++i) {
        // Memory ports have ids 17 to 22.
        Stream* s = PortStream(hal, i + 17, nullptr, nullptr);
        if (!s) continue;
        // The lock is held until the line is formatted, because the name and size are read from
        // the port object, which must not go away in between. A port that is closed or is not a
        // memory buffer prints nothing.
        Str_Lock(s);
        const auto* m =
            s->state == 1 && s->type == STR_MEMBUF ? static_cast<const MemoryPort*>(s->object) : nullptr;
        if (m) {
            n = Append(text, "MCOM%u %.64s %x IN:%s OUT:%s \r\n", i + 1, m->name,
                       static_cast<unsigned>(m->size), ModeName(*s), TxName(*s));
        }
        Str_Unlock(s);
    }
    return n;
}

int LogNMEATALKER(char* text) {
    const int t = PtkRnssPackage_GetNMEATALKERID();
    return Append(text, "NMEATALKER %s\r\n", t >= 0 && t < 7 ? m_pNMEATalkerID[t] : "AUTO");
}

// Writes from the start of the text, replacing what was there, unlike the printers that go through
// Append. Both ports must be above zero to count as on; no receiver reads as off.
int LogTrans(char* text) {
    HalCommandState* hal = CommandState(GetGlobalHal());
    if (!text) return 0;
    const int a = hal ? Load(hal->transPort[0]) : 0, b = hal ? Load(hal->transPort[1]) : 0;
    if (a > 0 && b > 0)
        return std::snprintf(text, kReplyMin, "TRANS ON %s %s\r\n", GetEECHOStr(a), GetEECHOStr(b));
    return std::snprintf(text, kReplyMin, "TRANS OFF\r\n");
}

int LogWind(char* text) {
    HalState* hal = GetGlobalHal();
    if (!text) return 0;
    // Restarts the text, then Append adds one name for each open stream whose echo flag is set.
    // With none, the reply reads "WIND OFF"; with COM1 alone it would be "WIND COM1 ON".
    std::snprintf(text, kReplyMin, "WIND ");
    bool any = false;
    for (int slot = 0; hal && slot < HAL_STREAM_NUM; ++slot) {
        const Stream& s = hal->streams[slot];
        if (Load(s.state) != 1 || Load(s.echo) != 1) continue;
        Append(text, "%s ", GetEECHOStr(s.portId));
        any = true;
    }
    return Append(text, any ? "ON\n" : "OFF\n");
}

// Does more than print: it adds on-time subscriptions for the port to the shared log list and
// reports the ones that were accepted. Calling it therefore changes what the port sends.
int LogRTCMPTLOUT(char* text, int port) {
    struct Entry {
        const char* name;
        uint16_t periodMs;
    };
    static const Entry kSet[7] = {{"RTCM1074", 1000}, {"RTCM1084", 1000}, {"RTCM1094", 1000},
                                  {"RTCM1114", 1000}, {"RTCM1124", 1000}, {"RTCM1006", 5000},
                                  {"RTCM1033", 10000}};
    int n = Append(text, "Set RTCM Protocol Out:\n");
    DBLink* list = DBLink_Get();
    if (!list) return n;
    // The list lock is held across the whole loop, so other holders of the lock see the set of
    // messages added as one step.
    if (semTake(list->lock, WAIT_FOREVER) != OK) consolePerror("semTake fail");
    for (const Entry& e : kSet) {
        int row = -1;
        // The row number is looked up by name each time, so the set keeps working if rows of the
        // log table move. A name that is not in the table is skipped.
        for (int i = 0; i < kLogTableNum && row < 0; ++i) {
            if (std::strcmp(m_pCom[i].name, e.name) == 0) row = i;
        }
        if (row < 0) continue;
        LogSubscription sub{};
        sub.active = 1;
        sub.port = static_cast<uint16_t>(port);
        sub.logIndex = static_cast<uint16_t>(row);
        sub.format = 0;
        sub.trigger = kTrigOnTime;
        sub.period = e.periodMs;
        // A subscription the list refuses gets no line, so the reply names only those that were
        // added.
        if (dlink_append_last(list, &sub) != 0) continue;
        // The period is kept in milliseconds and printed in seconds: 5000 appears as 5.000000.
        n = Append(text, "%s %s %s %.6f\n", GetEECHOStr(port), e.name, m_pTrigger[kTrigOnTime],
                   e.periodMs / 1000.0);
    }
    if (semGive(list->lock) != OK) consolePerror("semGive fail");
    return n;
}

// ---------------------------------------------------------------- Ethernet and network services

int SetIPConfig(IpConfig c, char* reply) {
    // Mode 2 applies a static address; any other mode passes an all-zero address and mask, the
    // same call that puts DHCP back after a failed change. The stored setting is written last,
    // once the system side has been dealt with.
    HalState* hal = GetGlobalHal();
    if (!hal) return eNvtERR;
    static const uint8_t kZero[4] = {};
    if (c.mode == 2) {
        // The gateway is tested before eth0 changes, and a refused route puts the
        // previous address back: interface and setting never part.
        if (c.gateway[3] == 0) {
            if (reply) std::snprintf(reply, kReplyMin, "Set IpConfig illegal gateway args\n");
            return eNvtERR;
        }
        uint8_t before[4] = {}, beforeMask[4] = {};
        int dhcp = 0;
        // Remembers whether the old address could be read at all. If not, a failed gateway change
        // has nothing to restore, and the zeros in the buffers are not applied by mistake.
        const bool known = GetSysIPAddrMask(before, beforeMask, &dhcp) == 0;
        SetSysIPAddrMask(c.address, c.netmask);
        if (SetSysGateWay(c.gateway) != 0) {
            if (known) {
                if (dhcp)
                    SetSysIPAddrMask(kZero, kZero);
                else
                    SetSysIPAddrMask(before, beforeMask);
            }
            if (reply) std::snprintf(reply, kReplyMin, "Set IpConfig Err\n");
            return eNvtERR;
        }
    } else {
        SetSysIPAddrMask(kZero, kZero);
        // The record is a local copy; clearing it keeps addresses typed along with a non-static
        // mode out of the stored setting.
        std::memset(c.address, 0, 4);
        std::memset(c.netmask, 0, 4);
        std::memset(c.gateway, 0, 4);
    }
    EthSetting& e = hal->eth;
    e.mode = c.mode;
    std::memcpy(e.address, c.address, 4);
    std::memcpy(e.netmask, c.netmask, 4);
    std::memcpy(e.gateway, c.gateway, 4);
    return eNvtOK;
}

int SetDNSConfig(int count, const uint8_t* address) {
    HalState* hal = GetGlobalHal();
    if (!hal) return eNvtERR;
    // One server is supported: a count of 1 stores it, and any other count, or a null address,
    // clears the field. LogDNSConfig takes a first octet of 0 as no server. Only the stored
    // setting changes here.
    if (count == 1 && address)
        std::memcpy(hal->eth.dns, address, 4);
    else
        std::memset(hal->eth.dns, 0, 4);
    return eNvtOK;
}

int SetNFSConfig(const uint8_t* address) {
    HalState* hal = GetGlobalHal();
    if (!hal || !address) return eNvtERR;
    std::memcpy(hal->eth.nfs, address, 4);
    return eNvtOK;
}

int SetFTPConfig(const uint8_t* address, int port) {
    HalState* hal = GetGlobalHal();
    if (!hal || !address) return eNvtERR;
    std::memcpy(hal->eth.ftp, address, 4);
    hal->eth.ftpPort = static_cast<uint16_t>(port);
    return eNvtOK;
}

int SaveEthernetDataConfig() {
    return ProcIni_SaveEthernet(GetGlobalHal(), nullptr);
}

int PING(const uint8_t* address, char* reply) {
    // The result goes out twice: as text in the reply, when there is one, and as the return code,
    // so a host that does not answer makes the command itself fail.
    if (!address || !GetGlobalHal()) return eNvtERR;  // no receiver running: nothing leaves
    const int r = platformPing(address, 1000);
    if (reply)
        std::snprintf(reply, kReplyMin, "ping: %d.%d.%d.%d %s\n", address[0], address[1], address[2],
                      address[3], r == 0 ? "OK" : "Failed");
    return r == 0 ? eNvtOK : eNvtERR;
}

int SetEC20(Ec20Request r) {
    HalCommandState* hal = CommandState(GetGlobalHal());
    if (!hal) return eNvtERR;
    // The port or server address is kept so that LogEC20 can show it, while the request of any
    // type is then packed and queued. A queue that refuses it gives an error, but the kept values
    // stay as set.
    if (r.type == EC20_COMCONFIG) hal->lte.ec20PortId = r.value;
    if (r.type == EC20_TCPCONFIG) {
        std::memcpy(hal->lte.ec20ServerAddr, r.address, 4);
        hal->lte.ec20ServerPort = r.port;
    }
    uint8_t wire[EC20_REQUEST_SIZE];
    Ec20_PackRequest(r, wire);
    return KXIPC_EC20_MSGQ_SEND(wire, EC20_REQUEST_SIZE) == 0 ? eNvtOK : eNvtERR;
}

int LogIPConfig(char* text) {
    HalState* hal = GetGlobalHal();
    if (!hal || !text) return text ? static_cast<int>(strnlen(text, kTextMax)) : 0;
    const EthSetting& e = hal->eth;
    // A static setup prints the stored setting. Otherwise the stored address is all zeros, so the
    // line shows what the interface holds at the moment.
    if (e.mode == 2) {
        return Append(text, "IPCONFIG %s %d.%d.%d.%d %d.%d.%d.%d %d.%d.%d.%d\r\n", "STATIC", e.address[0],
                      e.address[1], e.address[2], e.address[3], e.netmask[0], e.netmask[1], e.netmask[2],
                      e.netmask[3], e.gateway[0], e.gateway[1], e.gateway[2], e.gateway[3]);
    }
    uint8_t a[4] = {}, m[4] = {};
    GetSysIPAddrMask(a, m, nullptr);
    return Append(text, "IPCONFIG DHCP [CURRENT ADDR = %d.%d.%d.%d Mask %d.%d.%d.%d]\r\n", a[0], a[1], a[2],
                  a[3], m[0], m[1], m[2], m[3]);
}

int LogIPStatus(char* text) {
    // Asks the system instead of the stored setting, so this line can differ from LogIPConfig when
    // the two disagree.
    EthStatus s;
    GetEthConfig(&s);
    return Append(text, "IPSTATUS %s %d.%d.%d.%d %d.%d.%d.%d %d.%d.%d.%d\r\n",
                  s.mode == 2 ? "STATIC" : "DHCP", s.address[0], s.address[1], s.address[2], s.address[3],
                  s.netmask[0], s.netmask[1], s.netmask[2], s.netmask[3], s.gateway[0], s.gateway[1],
                  s.gateway[2], s.gateway[3]);
}

int LogDNSConfig(char* text) {
    HalState* hal = GetGlobalHal();
    if (!hal) return 0;
    const uint8_t* d = hal->eth.dns;
    if (d[0] != 0) return Append(text, "DNSCONFIG 1 %d.%d.%d.%d\r\n", d[0], d[1], d[2], d[3]);
    return Append(text, "DNSCONFIG 0\r\n");
}

int LogNFSConfig(char* text) {
    HalState* hal = GetGlobalHal();
    if (!hal) return 0;
    const uint8_t* a = hal->eth.nfs;
    return Append(text, "NFSCONFIG %d.%d.%d.%d\r\n", a[0], a[1], a[2], a[3]);
}

int LogFTPConfig(char* text) {
    HalState* hal = GetGlobalHal();
    if (!hal) return 0;
    const uint8_t* a = hal->eth.ftp;
    return Append(text, "FTPCONFIG %d.%d.%d.%d %d\r\n", a[0], a[1], a[2], a[3], hal->eth.ftpPort);
}

int LogEC20(char* text) {
    HalCommandState* hal = CommandState(GetGlobalHal());
    if (!text) return 0;
    char status[EC20_STAT_TEXT_SIZE] = "";
    // The call returns the status word and also takes the text buffer, which is printed after the
    // word, so it has to run before the reply is formatted. Without a receiver, default settings
    // are shown.
    const uint32_t word = KXIPC_EC20_STAT_GET(status);
    const LteSettings l = hal ? hal->lte : LteSettings{};
    return std::snprintf(text, kReplyMin, "EC20 COMCFG: %s\nEC20 TCPCFG: %u.%u.%u.%u:%u\nEC20 STAT: 0x%X\n%s",
                         GetEECHOStr(l.ec20PortId), l.ec20ServerAddr[0], l.ec20ServerAddr[1],
                         l.ec20ServerAddr[2], l.ec20ServerAddr[3], l.ec20ServerPort, word, status);
}

// ---------------------------------------------------------------- CAN and odometer

int CanNameToController(int name) {
    // On board types 1, 2, 4 and 5 the two CAN names are crossed: name 0 is controller 1 and name
    // 1 is controller 0. Because 1 - x undoes itself, the setters use this to go from name to
    // controller and the printers to go back. The argument must be 0 or 1.
    const int type = GetBoardHWType();
    const bool swapped = type == 1 || type == 2 || type == 4 || type == 5;
    return swapped ? 1 - name : name;
}

int SetCanPortConfig(int port, int bitRate, int enabled) {
    CanSettings* s = CAN_GetSettings();
    if (!s || port < 0 || port > 1) return eNvtERR;
    CanControllerSetting& c = s->controller[CanNameToController(port)];
    c.enabled = enabled;
    c.bitRate = bitRate;
    return eNvtOK;
}

int SetCanNodeConfig(int node, int bound, int port) {
    CanSettings* s = CAN_GetSettings();
    // The port must be 0 or 1 even when the node is being unbound, because it is converted and
    // stored either way. The controller number is stored, not the name, so LogJ1939Config converts
    // it back.
    if (!s || node < 0 || node >= CAN_NODE_NUM || port < 0 || port > 1) return eNvtERR;
    s->node[node].bound = bound;
    s->node[node].port = CanNameToController(port);
    return eNvtOK;
}

int SetCanComConfig(CanComConfig c, char* message) {
    HalCommandState* hal = CommandState(GetGlobalHal());
    if (!hal) return eNvtERR;
    int family = 0, index = 0;
    Stream* s = PortStream(hal, c.port, &family, &index);
    if (!s || family != HAL_FAMILY_CAN) {
        SetMessage(message, "Invalid CCOM Paras");
        return eNvtERR;
    }
    // Recorded before the stream is looked at, so the setting is kept and success returned even
    // when the port has no device object yet.
    CanComSetting& set = hal->canPort[index];
    set.node = c.node;
    set.pgn = c.pgn;
    set.sourceAddress = c.sourceAddress;
    set.priority = c.priority;
    set.j1939 = c.j1939;
    set.protocol = c.protocol;
    // The open port's fields change under the stream lock, so another holder of the lock, such as
    // LogCComConfig, does not see a mixture of old and new values.
    Str_Lock(s);
    if (s->type == STR_CAN && s->object) {
        auto* port = static_cast<CanComPort*>(s->object);
        port->node = c.node;
        port->pgn = static_cast<int32_t>(c.pgn);
        port->sourceAddress = c.sourceAddress;
        port->priority = c.priority;
        port->extended = c.j1939;
        port->protocol = c.protocol;
        // Marked open only after the fields are filled in. The store is atomic because LogWind
        // reads the state without taking the lock.
        Store(s->state, 1);
    }
    Str_Unlock(s);
    return eNvtOK;
}

int SetDMIConfig(DmiConfig c, char* message) {
    HalState* hal = GetGlobalHal();
    if (!hal) return eNvtERR;
    if (c.dmi < 0 || c.dmi >= 6) {
        SetMessage(message, "Invalid DMI number");
        return eNvtERR;
    }
    DmiSetting& d = hal->dmi[c.dmi];
    d.on = c.on;
    d.source = c.source;
    d.port = c.port;
    ProcRcv_UpdateFdSet(hal, 1);
    // Goes through all the inputs, not just the changed one, and works out each source type and
    // sub-id again. An input that is off, or whose source cannot be resolved, ends with 0 and 0,
    // so no earlier pair is left behind.
    for (DmiSetting& in : hal->dmi) {
        int32_t pair[2] = {0, 0};
        if (!in.on || ProcRcv_DMI_SourceExchange(in.source, pair) != 0) pair[0] = pair[1] = 0;
        in.sourceType = pair[0];
        in.subId = pair[1];
    }
    return eNvtOK;
}

// Fits a received record to the configured inputs. An input that is on but not flagged in the
// record gets the value 0; one that is off loses its value and its flag and takes its source from
// the setting.
int DecodeRAWDMI(DmiRecord* r, char* message) {
    HalState* hal = GetGlobalHal();
    if (!hal || !r) return eNvtERR;
    for (int k = 0; k < 6; ++k) {
        const DmiSetting& d = hal->dmi[k];
        if (d.on) {
            if (!(r->present & (1u << k))) r->value[k] = 0;
            // Each input has a four-bit field starting at bit 4k + 4: input 0 uses bits 4 to 7 and
            // input 5 uses bits 24 to 27.
            r->second[k] = static_cast<int32_t>((r->present >> (4 * k + 4)) & 0xF);
        } else {
            r->value[k] = 0;
            r->source[k] = d.source;
            r->present &= ~(1u << k);
        }
    }
    // Tested after the loop because that is where flags of switched-off inputs are removed: a
    // record with present = 1 and input 0 off drops to 0 and is refused.
    if (r->present == 0) {
        SetMessage(message, "Invalid DMI data, Please check whether RAWDMI matches DMICONFIG");
        return eNvtERR;
    }
    return eNvtOK;
}

int SetRAWDMI(DmiRecord r, char*) {
    ProcRcv_DMI_Process(&r, static_cast<int>(sizeof r), 1);
    return eNvtOK;
}

int SetCANCOM(int port) {
    HalCommandState* hal = CommandState(GetGlobalHal());
    // Only port ids 1 to 4, the serial ports, are accepted. The other ids leave the stored port
    // unchanged.
    if (!hal || port < 1 || port > 4) return eNvtERR;
    Store(hal->canComPort, port);
    return eNvtOK;
}

int LogCANConfig(char* text) {
    const CanSettings* s = CAN_GetSettings();
    int n = text ? static_cast<int>(strnlen(text, kTextMax)) : 0;
    if (!s) return n;
    for (int ctl = 0; ctl < CAN_CONTROLLER_NUM; ++ctl) {
        const CanControllerSetting& c = s->controller[ctl];
        // Rows follow the controller order while the label is the user's name, so a board with
        // crossed names lists CAN2 before CAN1. The rate is stored in bits per second: 500000
        // prints as 500K.
        n = Append(text, "CAN%d %3s %4dK \r\n", CanNameToController(ctl) + 1, c.enabled ? "ON" : "OFF",
                   c.bitRate / 1000);
    }
    return n;
}

int LogJ1939Config(char* text) {
    const CanSettings* s = CAN_GetSettings();
    int n = text ? static_cast<int>(strnlen(text, kTextMax)) : 0;
    if (!s) return n;
    for (int i = 0; i < CAN_NODE_NUM; ++i) {
        const CanNodeSetting& node = s->node[i];
        // The port is checked as well as the bound flag, since CanNameToController is meaningful
        // only for 0 and 1. Anything else is listed as NONE.
        if (node.bound && (node.port == 0 || node.port == 1))
            n = Append(text, "NODE%d CAN%d \r\n", i + 1, CanNameToController(node.port) + 1);
        else
            n = Append(text, "NODE%d NONE \r\n", i + 1);
    }
    return n;
}

int LogCComConfig(char* text) {
    HalState* hal = GetGlobalHal();
    int n = text ? static_cast<int>(strnlen(text, kTextMax)) : 0;
    if (!hal) return n;
    for (int slot = 0; slot < HAL_STREAM_NUM; ++slot) {
        Stream* s = &hal->streams[slot];
        Str_Lock(s);
        // CAN ports are found by stream type over all the slots, not by id. The object is null
        // when the port has none, and then neither line is printed; a node of -1 marks a port with
        // no node assigned.
        const auto* p = s->type == STR_CAN ? static_cast<const CanComPort*>(s->object) : nullptr;
        if (p && p->node == -1) {
            n = Append(text, "%s %-5s %11s %6d %d %2d  IN:%-8s OUT:%-8s \r\n", GetEECHOStr(s->portId), "NONE",
                       "NONE", 0, 0, 0, ModeName(*s), TxName(*s));
        } else if (p) {
            // Nodes are stored from 0 and shown from 1, so stored node 0 prints as NODE1. The
            // source address is printed in hexadecimal, the group number in decimal.
            n = Append(text, "%s NODE%d %11s %6u %u %2X  IN:%-8s OUT:%-8s \r\n", GetEECHOStr(s->portId),
                       p->node + 1, GetCANPtlName(p->protocol), static_cast<unsigned>(p->pgn), p->priority,
                       p->sourceAddress, ModeName(*s), TxName(*s));
        }
        Str_Unlock(s);
    }
    return n;
}

int LogDMIConfig(char* text) {
    HalState* hal = GetGlobalHal();
    int n = text ? static_cast<int>(strnlen(text, kTextMax)) : 0;
    if (!hal) return n;
    for (int k = 0; k < 6; ++k) {
        const DmiSetting& d = hal->dmi[k];
        if (d.on)
            n = Append(text, "DMI%d %-8s %-26s %-6s\n", k + 1, GetSwitchStr(d.on), GetDMISrcStr(d.source),
                       GetEECHOStr(d.port));
        else
            n = Append(text, "DMI%d %-8s\n", k + 1, GetSwitchStr(d.on));
    }
    return n;
}

int LogCANCOM(char* text) {
    HalCommandState* hal = CommandState(GetGlobalHal());
    if (!text) return 0;
    return std::snprintf(text, kReplyMin, "CANCOM %s\n",
                         GetEECHOStr(hal ? Load(hal->canComPort) : HAL_PORT_NONE));
}

// ---------------------------------------------------------------- timing outputs

int SetAdjust1PPS(int mode, int offset, char* message) {
    HalState* hal = GetGlobalHal();
    if (!hal) return eNvtERR;
    if (mode != 1) {
        SetMessage(message, "Invalid Mode");
        return eNvtERR;
    }
    // Stored atomically because GetAdjust1PPS loads the same word without a lock.
    std::atomic_ref<int32_t>(hal->board->ppsOffsetNs).store(offset);
    return eNvtOK;
}

int SetPPSControl(int, int, double, int, int) {
    return eNvtOK;
}

int SetFreqOut(FreqOutConfig c, char* message) {
    HalState* hal = GetGlobalHal();
    if (!hal) return eNvtERR;
    if (c.instance < 0 || c.instance >= 2) {
        SetMessage(message, "Error Instance;");
        return eNvtERR;
    }
    // Output 0 is reserved while an IMU is configured, that is, while the IMU type is anything but
    // -1; output 1 can still be changed. The check comes before any field is written.
    if (c.instance == 0 && hal->config.imuType != -1) {
        SetMessage(message, "Frequency out 0 for INS, modification not supported;");
        return eNvtERR;
    }
    FreqOutSetting& o = hal->board->freqOut[c.instance];
    o.enable = c.sw;
    o.width = c.width;
    o.period = c.period;
    o.polarity = static_cast<uint8_t>(c.polarity);
    // Called once the new values are in place, for this output only.
    PtlBp_InitEvent(c.instance, 0, 0);
    return eNvtOK;
}

int GetAdjust1PPS(Adjust1PpsConfig* c) {
    if (!c) return eNvtERR;
    HalState* hal = GetGlobalHal();
    // Mode and period are constants here, as manual mode is the only one SetAdjust1PPS accepts;
    // only the offset comes from the state, or is 0 without a receiver.
    c->mode = 1;
    c->period = 1;
    c->offset = hal ? std::atomic_ref<int32_t>(hal->board->ppsOffsetNs).load() : 0;
    return eNvtOK;
}

int GetPPSStandard() {
    return 0;
}
void Set1PPSRDAR() {}
void SetPPSStandard() {}
void SetDefault1PPS() {}
int Get1PPSRDAR() {
    return 0;
}
int GetDefault1PPS() {
    return 0;
}

int LogAdjust1PPS(char* text) {
    Adjust1PpsConfig c{};
    GetAdjust1PPS(&c);
    return text ? std::snprintf(text, kReplyMin, "ADJUST1PPS MANUAL %d\n", c.offset) : 0;
}

int LogFreqOut(char* text) {
    HalState* hal = GetGlobalHal();
    int n = text ? static_cast<int>(strnlen(text, kTextMax)) : 0;
    if (!hal) return n;
    for (int i = 0; i < 2; ++i) {
        const FreqOutSetting& o = hal->board->freqOut[i];
        // Width and period are stored in units ten times finer than those printed, so a stored
        // width of 1000 appears as 100. The division drops any remainder.
        n = Append(text, "FREQUENCYOUT %s %d %d %s %d;\n", o.enable ? "ENABLE" : "DISABLE",
                   static_cast<int>(o.width / 10), static_cast<int>(o.period / 10),
                   o.polarity ? "POSITIVE" : "NEGATIVE", i);
    }
    return n;
}

// Returns true when the group belongs to these printers; on false the reply has not been touched.
// The printers' lengths are not passed on, so a caller that needs the length takes it from the
// text.
bool PrintPortGroup(int group, int port, char* reply) {
    switch (group) {
        case 2:
            LogComConfig(reply);
            return true;
        case 13:
            LogIPConfig(reply);
            return true;
        case 14:
            LogIPStatus(reply);
            return true;
        case 15:
            LogIComConfig(reply);
            return true;
        case 16:
            LogNComConfig(reply);
            return true;
        case 17:
            LogCANConfig(reply);
            return true;
        case 18:
            LogJ1939Config(reply);
            return true;
        case 19:
            LogCComConfig(reply);
            return true;
        case 20:
            LogMComConfig(reply);
            return true;
        case 21:
            LogDNSConfig(reply);
            return true;
        case 22:
            LogNFSConfig(reply);
            return true;
        case 23:
            LogFTPConfig(reply);
            return true;
        case 26:
            LogNMEATALKER(reply);
            return true;
        // The one group here that uses the port, and the one that changes state: it also adds the
        // subscriptions it lists.
        case kGroupRtcmPtlOut:
            LogRTCMPTLOUT(reply, port);
            return true;
        default:
            return false;
    }
}

// ---------------------------------------------------------------- command table cases

namespace port_rows {

namespace {
// The Com case serves more than one command row; this row's lines have their own parser, while the
// others use NVTGetCom. The number has to follow the row if the command table is reordered.
constexpr int kRowSerialConfig = 96;

// Parses into a record of its own; false with the error reply given.
template <class T>
bool Parse(const CommandCall& c, int (*parser)(const char*, int, void*, char*), T* record, int* result) {
    *result = parser(c.line, c.length, record, c.error);
    // On false the error reply has already been sent, so the case must return without replying
    // again. Other results, such as eNvtEMPTY, count as success and are left in result for the
    // case to look at.
    if (*result == eNvtERR) {
        respondInstruct(c.reply, kRespondError, c.port, c.error);
        return false;
    }
    return true;
}
}  // namespace

int Com(const CommandCall& c) {
    SerialPortConfig r{};
    int parsed;
    if (!Parse(c, c.row == kRowSerialConfig ? NVTGetSerialConfig : NVTGetCom, &r, &parsed)) return eNvtERR;
    // Must come before the setter: port 0 stands for the port the command arrived on, and
    // PortStream would look up the 0 as it is.
    r.port = OwnPort(r.port, c);
    if (SetComConfig(r, c.error) == eNvtERR) return Reply(c, kRespondError, c.error, eNvtERR);
    return Reply(c, kRespondOk, "", eNvtOK);
}

int IComConfig(const CommandCall& c) {
    NetPortConfig r{};
    int parsed;
    if (!Parse(c, NVTGetICOMConfig, &r, &parsed)) return eNvtERR;
    r.port = OwnPort(r.port, c);
    // The setter writes into a buffer of its own, sized for SetMessage, and starting it empty
    // means a failure that sets no text sends an empty message.
    char message[kNvtErrorText] = "";
    if (SetIComConfig(r, message) == eNvtERR) return Reply(c, kRespondError, message, eNvtERR);
    return Reply(c, kRespondOk, "", eNvtOK);
}

int NtripConfigRow(const CommandCall& c) {
    NtripConfig r{};
    int parsed;
    if (!Parse(c, NVTGetNTRIPConfig, &r, &parsed)) return eNvtERR;
    r.port = OwnPort(r.port, c);
    char message[kNvtErrorText] = "";
    // The result is held in a variable so that the record can be cleared before either reply is
    // sent.
    const int set = SetNtripConfig(r, message);
    std::memset(&r, 0, sizeof r);  // the password goes no further
    if (set == eNvtERR) return Reply(c, kRespondError, message, eNvtERR);
    return Reply(c, kRespondOk, "", eNvtOK);
}

int InterfaceMode(const CommandCall& c) {
    InterfaceModeConfig r{};
    int parsed;
    if (!Parse(c, NVTGetInterfaceMode, &r, &parsed)) return eNvtERR;
    r.port = OwnPort(r.port, c);
    // PackInterfaceMode builds the word that SetInterfacemode takes apart again, so the two have
    // to agree on the byte order.
    if (SetInterfacemode(PackInterfaceMode(r), c.error) == eNvtERR)
        return Reply(c, kRespondError, c.error, eNvtERR);
    return Reply(c, kRespondOk, "", eNvtOK);
}

int Send(const CommandCall& c) {
    SendRequest r{};
    int parsed;
    if (!Parse(c, NVTGetSend, &r, &parsed)) return eNvtERR;
    r.port = OwnPort(r.port, c);
    NovatelSend(r);
    return Reply(c, kRespondOk, "", eNvtOK);
}

int SendHex(const CommandCall& c) {
    SendHexRequest r{};
    int parsed;
    if (!Parse(c, NVTGetSendHex, &r, &parsed)) return eNvtERR;
    r.port = OwnPort(r.port, c);
    NovatelSendHex(r);
    return Reply(c, kRespondOk, "", eNvtOK);
}

int Wind(const CommandCall& c) {
    WindConfig r{};
    int parsed;
    if (!Parse(c, NVTGetWind, &r, &parsed)) return eNvtERR;
    // A line without arguments is a query: the current state is printed and eNvtEMPTY returned, so
    // nothing is changed.
    if (parsed == eNvtEMPTY) {
        LogWind(c.reply);
        return Reply(c, kRespondOk, "", eNvtEMPTY);
    }
    if (r.port == 0) r.port = c.port;
    // The error text is left empty because SetWind has already written its message into the reply.
    if (SetWind(r.on, r.port, c.reply) == eNvtERR) return Reply(c, kRespondError, "", eNvtERR);
    return Reply(c, kRespondOk, "", eNvtOK);
}

int CComConfig(const CommandCall& c) {
    CanComConfig r{};
    int parsed;
    if (!Parse(c, NVTGetCANCOMConfig, &r, &parsed)) return eNvtERR;
    r.port = OwnPort(r.port, c);
    if (SetCanComConfig(r, c.error) == eNvtERR) return Reply(c, kRespondError, c.error, eNvtERR);
    return Reply(c, kRespondOk, "", eNvtOK);
}

int RawDmi(const CommandCall& c) {
    DmiRecord r{};
    int parsed;
    if (!Parse(c, NVTGetRAWDMI, &r, &parsed)) return eNvtERR;
    // The record is stamped from the tick count before it is decoded; if the tick cannot be turned
    // into a receiver time the line is refused, since the measurement would have no time.
    if (!GetTimeByArmClock(static_cast<int64_t>(tickgetus()), &r.time))
        return Reply(c, kRespondError, "Get RAWDMI Input Time Err.", eNvtERR);
    if (DecodeRAWDMI(&r, c.error) == eNvtERR) return Reply(c, kRespondError, c.error, eNvtERR);
    return SetRAWDMI(r, c.error);  // no reply on success
}

int SaveEthernet(const CommandCall&) {
    SaveEthernetDataConfig();
    return eNvtOK;
}

// The cases from here on get a record that is already parsed, as an untyped pointer, with the
// error and reply texts. The type given to As must be the one the row's parser filled in, as the
// compiler cannot check it.
int Trans(const void* r, char*, char*) {
    const auto& t = As<TransConfig>(r);
    SetTrans(t.on, t.port1, t.port2);
    return eNvtOK;
}
int NmeaTalker(const void* r, char*, char*) {
    SetNmeaTalker(As<uint8_t>(r));
    return eNvtOK;
}
int NmeaVersion(const void* r, char*, char*) {
    SetNmeaVersion(As<uint8_t>(r));
    return eNvtOK;
}
int IpConfigRow(const void* r, char*, char* reply) {
    return SetIPConfig(As<IpConfig>(r), reply);
}
int Dns(const void* r, char*, char*) {
    return SetDNSConfig(As<DnsConfig>(r).count, As<DnsConfig>(r).address);
}
int Nfs(const void* r, char*, char*) {
    return SetNFSConfig(As<NfsConfig>(r).address);
}
int Ftp(const void* r, char*, char*) {
    return SetFTPConfig(As<FtpServerConfig>(r).address, As<FtpServerConfig>(r).port);
}
int Ping(const void* r, char*, char* reply) {
    return PING(As<PingConfig>(r).address, reply);
}
int Ec20(const void* r, char* e, char*) {
    if (SetEC20(As<Ec20Request>(r)) == eNvtOK) return eNvtOK;
    // SetEC20 has no message parameter, so the error text is set here, to an empty one; CanCom
    // does the same for SetCANCOM.
    NVTSetError(e, "");
    return eNvtERR;
}
int CanConfig(const void* r, char*, char*) {
    const auto& c = As<CanPortConfig>(r);
    return SetCanPortConfig(c.port, c.bitRate, c.enabled);
}
int J1939Config(const void* r, char*, char*) {
    const auto& c = As<CanNodeConfig>(r);
    return SetCanNodeConfig(c.node, c.bound, c.port);
}
int DmiConfigRow(const void* r, char* e, char*) {
    return SetDMIConfig(As<DmiConfig>(r), e);
}
int CanCom(const void* r, char* e, char*) {
    if (SetCANCOM(As<int32_t>(r)) == eNvtOK) return eNvtOK;
    NVTSetError(e, "");
    return eNvtERR;
}
int Adjust1Pps(const void* r, char* e, char*) {
    const auto& a = As<Adjust1PpsConfig>(r);
    return SetAdjust1PPS(a.mode, a.offset, e);
}
int PpsControl(const void* r, char*, char*) {
    const auto& p = As<PpsControlConfig>(r);
    return SetPPSControl(p.sw, p.polarity, p.period, p.pulseWidth, p.errorLimit);
}
int FreqOut(const void* r, char* e, char*) {
    return SetFreqOut(As<FreqOutConfig>(r), e);
}

}  // namespace port_rows
