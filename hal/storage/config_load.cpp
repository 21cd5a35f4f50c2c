// Loading the configuration file into the receiver state, and the value checks
// the stream set-up and the command setters share with the loader.
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "hal/base/board_identity.h"
#include "hal/base/settings_view.h"
#include "ipc/config_block.h"
#include "ptl/command_settings.h"
#include "hal/storage/state.h"
#include "hal/storage/config_file.h"
#include "hal/storage/config_tables.h"
#include "ptl/log_command.h"
#include "ptl/port_commands.h"
#include "runtime/checksum.h"
#include "runtime/dlink.h"
#include "runtime/ini.h"
#include "runtime/trace.h"
#include "stream/can.h"

using cnf::HostPath;

namespace {

// Replays "<word> <value>\r\n" through a command parser; true unless refused (-2).
template <typename Record>
bool Replay(int (*parser)(const char*, int, Record*, char*), const char* word, const char* value,
            Record* record, bool upper = false) {
    char line[kCnfCommandBuf];
    char error[512] = "";
    // snprintf reports the length the full line would need, so a value that does not fit the
    // buffer is refused here instead of reaching the parser cut short.
    const int n = std::snprintf(line, sizeof line, "%s %s\r\n", word, value);
    if (n < 0 || n >= static_cast<int>(sizeof line)) return false;
    // The whole line is folded, command word included. The callers that load CAN settings ask for
    // this.
    if (upper)
        for (char* p = line; *p; ++p) *p = static_cast<char>(std::toupper(static_cast<unsigned char>(*p)));
    // Only -2 counts as a refusal. Any other result lets the caller use the record, so callers
    // that need tighter ranges test the fields themselves afterwards.
    return parser(line, n, record, error) != -2;
}
// Same steps for parsers that take their record as void*. The overload above cannot bind to those,
// because Record would have to be both void and the caller's type.
template <typename Record>
bool Replay(int (*parser)(const char*, int, void*, char*), const char* word, const char* value,
            Record* record, bool upper = false) {
    char line[kCnfCommandBuf];
    char error[512] = "";
    const int n = std::snprintf(line, sizeof line, "%s %s\r\n", word, value);
    if (n < 0 || n >= static_cast<int>(sizeof line)) return false;
    if (upper)
        for (char* p = line; *p; ++p) *p = static_cast<char>(std::toupper(static_cast<unsigned char>(*p)));
    return parser(line, n, record, error) != -2;
}

// The returned pointer is the tree's own value field, which the next lookup on the same tree sets
// again. Use or copy the text before asking for another key.
const char* Value(IniTree* tree, const char* section, const char* key) {
    return cnf_get_value(tree, section, key) == 1 ? tree->value : nullptr;
}

void LoadPorts(HalStorageState* hal, IniTree* tree) {
    // The list is rebuilt from the Log keys on each load, so loading again does not pile up
    // duplicate subscriptions.
    dlink_emptyFF(&FreqLink);
    for (int slot = 0; slot < HAL_STREAM_NUM; ++slot) {
        int number = 0;
        const char* kind = cnf::SlotKind(slot, &number);
        if (!kind) continue;
        int index = 0;
        // The slot number is split into a port family and an index within that family. The index
        // picks the array element, while portId is the number that NTRIP records and log
        // subscriptions carry.
        const int family = ProcHal_StreamIndex2Type(slot, &index);
        const int portId = ProcHal_ComIndex2Type(index, family);
        char key[64];
        std::snprintf(key, sizeof key, "%s_%d_config", kind, number);
        const char* v = Value(tree, "Port", key);
        // The index bound in each branch keeps the write inside that family's settings array. A
        // missing or refused value leaves the stored setting as it was.
        if (v && family == HAL_FAMILY_SERIAL && index < 4) {
            SerialPortConfig c{};
            // The parity test must pass before kStored is indexed with it. For example, even
            // parity arrives from the parser as 1 and is stored as kStored[1] = 2, which
            // ProcIni_SavePort writes back as 'E'.
            if (Replay(NVTGetSerialConfig, "SERIALCONFIG", v, &c) && c.parity <= 2 && c.baud >= 1 &&
                c.baud <= 921600 && (c.dataBits == 7 || c.dataBits == 8) &&
                (c.stopBits == 1 || c.stopBits == 2)) {
                static const uint8_t kStored[3] = {0, 2, 1};  // parser N, E, O to stored none, even, odd
                hal->serial[index] = SerialPortSetting{c.baud, c.dataBits, c.stopBits, kStored[c.parity]};
            }
        } else if (v && family == HAL_FAMILY_NET && index < 4) {
            NetPortConfig c{};
            // A disabled port carries no end point: it is stored disabled, its end point kept.
            const bool parsed = Replay(NVTGetICOMConfig, "ICOMCONFIG", v, &c);
            if (parsed && c.protocol == 0) {
                hal->net[index].protocol = 0;
            } else if (parsed && ProcIni_CheckEndPoint(c.endPoint) == 0) {
                NetPortSetting& s = hal->net[index];
                s.protocol = c.protocol;
                std::snprintf(s.endPoint, sizeof s.endPoint, "%s", c.endPoint);
            }
        } else if (v && family == HAL_FAMILY_NTRIP && index < 2) {
            NtripConfig c{};
            if (Replay(NVTGetNTRIPConfig, "NTRIPCONFIG", v, &c)) {
                // The port follows from the slot that named the key, so whatever the parser put in
                // this field is replaced.
                c.port = static_cast<uint8_t>(portId);
                hal->ntrip[index] = c;
            }
        } else if (v && family == HAL_FAMILY_CAN && index < 4) {
            CanComConfig c{};
            if (Replay(NVTGetCANCOMConfig, "CCOMCONFIG", v, &c, true))
                hal->canPort[index] =
                    CanComSetting{c.node, c.pgn, c.sourceAddress, c.priority, c.j1939, c.protocol};
        }
        std::snprintf(key, sizeof key, "%s_%d_mode", kind, number);
        // The mode is read independently of the config line: a port whose config was missing or
        // refused still gets its modes.
        if (const char* m = Value(tree, "Port", key)) {
            InterfaceModeConfig c{};
            if (Replay(NVTGetInterfaceMode, "INTERFACEMODE", m, &c)) {
                hal->streams[slot].rxMode = c.rxMode;
                hal->streams[slot].txMode = c.txMode;
            }
        }
        // Keys are numbered from 0 and the first missing number ends the list: with out_0, out_1
        // and out_3 present, only the first two are read. A line that is present but refused is
        // skipped without ending the loop. ProcIni_SaveDBL therefore numbers its entries without
        // gaps.
        for (int k = 0;; ++k) {
            std::snprintf(key, sizeof key, "%s_%d_out_%d", kind, number, k);
            const char* l = Value(tree, "Log", key);
            if (!l) break;
            LogRequest r{};
            if (!Replay(NVTGetLOG, "LOG", l, &r) || (r.kind != kLogKindLog && r.kind != kLogKindPort))
                continue;
            LogSubscription s{};
            s.active = 1;
            // As with NTRIP, the destination is the slot being loaded and not a port named in the
            // log text.
            s.port = static_cast<uint16_t>(portId);
            s.logIndex = static_cast<uint16_t>(r.logIndex);
            s.format = r.format;
            s.trigger = static_cast<uint8_t>(r.trigger);
            // The file holds period and offset in seconds, the subscription in milliseconds.
            // ProcIni_SaveDBL divides by 1000.0 on the way out.
            s.period = NVTSecondsToMs(r.period);
            s.offset = NVTSecondsToMs(r.offset);
            s.hold = r.hold;
            dlink_append_last(&FreqLink, &s);
        }
    }
}

void LoadEthernet(HalState* hal, IniTree* tree) {
    EthSetting& e = hal->eth;
    if (const char* v = Value(tree, "Eth", "eth")) {
        IpConfig c{};
        // The record starts zeroed, so any address the parser does not fill in is stored as zeros.
        // A missing or refused key keeps the old setting.
        if (Replay(NVTGetIPConfig, "IPCONFIG", v, &c)) {
            e.mode = c.mode;
            std::memcpy(e.address, c.address, 4);
            std::memcpy(e.netmask, c.netmask, 4);
            std::memcpy(e.gateway, c.gateway, 4);
        }
    }
    if (const char* v = Value(tree, "Eth", "DNS")) {
        DnsConfig c{};
        // The file holds the bare address, but the command line replayed here has a number in
        // front of it, so "1 " is added before parsing.
        const std::string arg = std::string("1 ") + v;
        if (Replay(NVTGetDnsConfig, "DNSCONFIG", arg.c_str(), &c)) std::memcpy(e.dns, c.address, 4);
    }
    if (const char* v = Value(tree, "Eth", "NFS")) {
        NfsConfig c{};
        if (Replay(NVTGetNFSConfig, "NFSCONFIG", v, &c)) std::memcpy(e.nfs, c.address, 4);
    }
    if (const char* v = Value(tree, "Eth", "FTP")) {
        FtpServerConfig c{};
        if (Replay(NVTGetFTPConfig, "FTPCONFIG", v, &c)) {
            std::memcpy(e.ftp, c.address, 4);
            e.ftpPort = c.port;
        }
    }
}

constexpr const char* kExsatKeys[7] = {"exsat_gps", "exsat_glo", "exsat_sbs", "exsat_gal",
                                       "exsat_bds", "exsat_qzs", "exsat_irn"};

void LoadTrack(HalStorageState* hal, IniTree* tree) {
    static const struct {
        const char* word;
        uint32_t bit;
    } kSys[] = {{"GPS", 0x01}, {"GLO", 0x04}, {"GAL", 0x08}, {"SBS", 0x02},
                {"IRN", 0x40}, {"BDS", 0x20}, {"QZS", 0x10}};
    if (const char* v = Value(tree, "Track", "sys")) {
        uint32_t mask = 0;
        // Words are found by substring search, so their order and separators do not matter:
        // "GPS,BDS" gives 0x01 | 0x20 = 0x21. A key without a known word gives 0.
        for (const auto& s : kSys)
            if (std::strstr(v, s.word)) mask |= s.bit;
        hal->trackSys = mask;
    } else {
        // Without the key the default is the sum of the bits in kSys except SBS (0x02): 0x01 +
        // 0x04 + 0x08 + 0x10 + 0x20 + 0x40 = 0x7D.
        hal->trackSys = 0x7D;
    }
    for (int i = 0; i < 7; ++i) {
        // Clearing first means a missing key excludes nothing and a short hex string leaves the
        // remaining bytes zero. The cap of 16 digits matches the 8 bytes of one mask.
        std::memset(hal->exsat[i], 0, 8);
        if (const char* v = Value(tree, "Track", kExsatKeys[i]))
            ORUHexStr2Byte(v, hal->exsat[i], static_cast<int>(strnlen(v, 16)));
    }
}

void LoadCan(IniTree* tree) {
    CanSettings* s = CAN_GetSettings();
    if (!s) return;
    // Controller 0 belongs to CANPORT_2 and controller 1 to CANPORT_1. ProcIni_Save_CANPortConfig
    // uses the same crossed order, and the two must change together.
    static const char* const kPorts[2] = {"CANPORT_2", "CANPORT_1"};
    for (int i = 0; i < 2; ++i) {
        const char* v = Value(tree, "CAN", kPorts[i]);
        CanPortConfig c{};
        if (v && Replay(NVTGetCANPortConfig, "CANCONFIG", v, &c, true)) {
            s->controller[i].enabled = c.enabled;
            s->controller[i].bitRate = c.bitRate;
        }
    }
    const int hw = GetBoardHWType();
    const bool reversed = hw == 1 || hw == 2 || hw == 4 || hw == 5;
    for (int n = 0; n < CAN_NODE_NUM && n < 4; ++n) {
        char key[32];
        std::snprintf(key, sizeof key, "CANNODE_%d", n + 1);
        const char* v = Value(tree, "CAN", key);
        CanNodeConfig c{};
        if (!v || !Replay(NVTGetCANNodeConfig, "J1939CONFIG", v, &c, true)) continue;
        s->node[n].bound = c.bound;
        // On the reversed boards a parsed port 0 is stored as 1 and 1 as 0; the mask keeps the
        // result in that range. The saver undoes this: stored 1 becomes 2 - 1, written as CAN1.
        s->node[n].port = reversed ? 1 - (c.port & 1) : c.port;
    }
}

void LoadGloIfb(HalStorageState* hal, IniTree* tree) {
    double ver = 0, num = 0;
    if (ProcIni_Load_Data(tree, "GLOIFB", "ver", &ver, 1) != 0 || ver < 2) return;
    // Written as a negated range so that NaN, which strtod accepts as text, is refused too. A
    // fractional count is cut by the cast below, so 2.7 reads two rows.
    if (ProcIni_Load_Data(tree, "GLOIFB", "num", &num, 1) != 0 || !(num >= 0 && num <= 1000)) return;
    for (int i = 0; i < static_cast<int>(num); ++i) {
        char key[64];
        std::snprintf(key, sizeof key, "basetype_%d", i);
        const char* name = Value(tree, "GLOIFB", key);
        if (!name) continue;
        GloIfbRow entry{};
        // The name must be copied before the next lookup, because it still points into the tree.
        std::snprintf(entry.name, sizeof entry.name, "%.63s", name);
        std::snprintf(key, sizeof key, "cpb_%d", i);
        // Four numbers under cpb are enough for a row. If that key is missing or malformed, the
        // row has to come from the per-channel bias keys instead.
        bool ok = ProcIni_Load_Data(tree, "GLOIFB", key, entry.cpb, 4) == 0;
        entry.useCpb = ok ? 1 : 0;
        if (!ok) {
            ok = true;
            for (const auto& r : cnf::kGloIfbKeys) {
                std::snprintf(key, sizeof key, "icb%d_%c%d", i, r.letter, r.freq);
                // After the first failure the short circuit skips the remaining lookups, and the
                // incomplete row is not added to the table.
                ok = ok && ProcIni_Load_Data(tree, "GLOIFB", key, entry.bias[r.row], kGloIfbChannels) == 0;
            }
        }
        if (ok) ProcIni_Add_GloIFB(&hal->rcv.gloIfbTable, entry);
    }
}

}  // namespace

// All or nothing: the key must hold exactly n numbers split by blanks or tabs, otherwise -1 is
// returned and values stays untouched. "0.1 0.2 0.3" with n = 4 ends with count 3 and fails. An n
// above 64 cannot succeed, since that is the size of the local buffer.
int ProcIni_Load_Data(IniTree* tree, const char* section, const char* key, double* values, int n) {
    if (!tree || !section || !key || !values || n <= 0 || cnf_get_value(tree, section, key) != 1) return -1;
    double got[64];
    int count = 0;
    const char* p = tree->value;
    while (*p) {
        while (*p == ' ' || *p == '\t') ++p;
        if (!*p) break;
        char* end = nullptr;
        const double x = std::strtod(p, &end);
        if (end == p || (*end && *end != ' ' && *end != '\t')) return -1;  // a word that is not a number
        if (count >= n || count >= 64) return -1;
        got[count++] = x;
        p = end;
    }
    if (count != n) return -1;
    std::memcpy(values, got, sizeof(double) * static_cast<size_t>(n));
    return 0;
}

// Returns -1 only when there is no state or path or the file cannot be read. Single values that
// are refused do not change the result.
int ProcIni_LoadFile(HalState* state, const char* path) {
    HalStorageState* hal = StorageState(state);
    if (!hal || !path) return -1;
    const std::string host = HostPath(path);
    IniTree* tree = host.empty() ? nullptr : cnf_read_config(host.c_str(), 0, '=');
    if (!tree) return -1;
    for (int i = 0; i < cnf::kRtkKeyCount; ++i) cnf::LoadNumKey(hal, tree, "RTK", cnf::kRtkKeys[i]);
    LoadPorts(hal, tree);
    LoadEthernet(hal, tree);
    LoadTrack(hal, tree);
    double type = 0;
    // The range is tested as a double before the cast, because converting a value that does not
    // fit an int is undefined. The bounds are exclusive: -2147483648.5 passes, as truncation
    // brings it back into range.
    if (ProcIni_Load_Data(tree, "INS", "type", &type, 1) == 0 && std::isfinite(type) &&
        type > -2147483649.0 && type < 2147483648.0 && ProcIni_CheckIMUType(static_cast<int>(type)) == 0)
        hal->config.imuType = static_cast<int32_t>(type);
    LoadCan(tree);
    LoadGloIfb(hal, tree);
    // Keys are applied in the sequence of kHalLoadOrder, not in table order. A key in kHalKeys
    // that is missing from that list is not loaded.
    for (int i = 0; i < cnf::kHalLoadCount; ++i)
        for (int j = 0; j < cnf::kHalKeyCount; ++j)
            if (std::strcmp(cnf::kHalKeys[j].key, cnf::kHalLoadOrder[i]) == 0)
                cnf::LoadNumKey(hal, tree, "Hal", cnf::kHalKeys[j]);
    cnf_free(tree);
    ProcIni_Load_ImuCali(hal);
    return 0;
}

int ProcIni_Load(HalState* hal) {
    ProcIni_LoadFile(hal, kCnfPath);
    // The overlay comes second so that the values it holds replace those of the main file. A file
    // that cannot be read is passed over, and the result stays 0.
    ProcIni_LoadFile(hal, kCnfOverlayPath);
    return 0;
}

// Like the other checks here, 0 means accepted and -1 refused. Both ends are included, so 2 and
// 100 pass while 1 and 101 do not.
int ProcIni_CheckObsFreq(int rate) {
    if (rate >= 2 && rate <= 100) return 0;
    trace(2, "SetObsFreq:%d;", rate);
    return -1;
}

int ProcIni_CheckPvtFreq(int rate) {
    if (rate >= 1 && rate <= 10) return 0;
    trace(2, "SetPvtFreq:%d;", rate);
    return -1;
}

int ProcIni_CheckIMUType(int type) {
    if (type >= -1) return 0;
    trace(2, "nType:%d;", type);
    return -1;
}

// Applies the limits LoadPorts uses, but to the stored record, whose parity is 0 none, 1 odd, 2
// even, unlike the parser's numbering.
int ProcIni_CheckComConfig(const SerialPortSetting* s) {
    if (!s) return -1;
    if (s->baud < 1 || s->baud > 921600 || (s->dataBits != 7 && s->dataBits != 8) ||
        (s->stopBits != 1 && s->stopBits != 2) || s->parity > 2)
        return -1;
    return 0;
}

int ProcIni_CheckCANComConfig(const CanComSetting* s) {
    // Node -1 is valid and means no node; ProcIni_SavePort writes it as NONE. The pgn limit allows
    // 18 bits and the priority limit three.
    if (s && s->node >= -1 && s->node <= 3 && s->pgn < 0x40000 && s->priority < 8) return 0;
    trace(1, "ProcIni_CheckCANComConfig err\n");
    return -1;
}

// A colon is required, but the text after it is not examined here. An empty address, as in
// ":9000", is accepted.
int ProcIni_CheckEndPoint(const char* text) {
    if (!text) return -1;
    const char* colon = std::strchr(text, ':');
    if (!colon) return -1;
    if (colon == text) return 0;
    if (strnlen(text, 128) > 127) return -1;
    // The part before the colon: four dotted decimal numbers of 0-255.
    const char* p = text;
    for (int part = 0; part < 4; ++part) {
        if (!std::isdigit(static_cast<unsigned char>(*p))) return -1;
        int value = 0, digits = 0;
        // Up to four digits are consumed so that a group such as "1234" is seen as too long below,
        // and value cannot overflow however long the run is.
        while (std::isdigit(static_cast<unsigned char>(*p)) && digits < 4)
            value = value * 10 + (*p++ - '0'), ++digits;
        if (digits > 3 || value > 255) return -1;
        // The dot is stepped over only after the first three groups. After the fourth, p must
        // stand on the colon, so a fifth group or stray text is refused.
        if (part < 3 && *p++ != '.') return -1;
    }
    return p == colon ? 0 : -1;
}

int ProcIni_CheckDMIConfig(const DmiConfig* dmi) {
    return (!dmi || dmi->source > 64) ? -1 : 0;
}

int ProcIni_CheckIP() {
    return 0;
}
int ProcIni_CheckPort() {
    return 0;
}
