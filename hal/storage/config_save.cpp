// Rebuilding the configuration file from the receiver state, and single-key access.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "hal/base/board_identity.h"
#include "hal/base/settings_view.h"
#include "ipc/config_block.h"
#include "ptl/command_settings.h"
#include "hal/storage/state.h"
#include "hal/storage/config_file.h"
#include "hal/storage/config_tables.h"
#include "ipc/kxipc.h"
#include "platform/board.h"
#include "ptl/command_tables.h"
#include "ptl/port_commands.h"
#include "runtime/checksum.h"
#include "runtime/dlink.h"
#include "runtime/ini.h"
#include "runtime/trace.h"
#include "stream/can.h"

namespace {

int LogRowOf(const char* name) {
    for (int i = 0; i < kLogTableNum; ++i)
        if (std::strcmp(m_pCom[i].name, name) == 0) return i;
    return -1;
}

// A section saver's frame: the given tree, or cnf.ini read and written back.
template <typename Body>
int WithTree(IniTree* given, Body body) {
    // A caller's tree is only changed: writing and freeing it stay with the caller. Without one,
    // this function reads the file, writes it back and frees the tree, so a section saver works
    // alone or as one step of ProcIni_Save.
    IniTree* tree = given ? given : cnf::ReadOrEmpty(kCnfPath);
    if (!tree) return -1;
    body(tree);
    if (given) return 0;
    const bool ok = cnf::WriteTree(tree, kCnfPath);
    cnf_free(tree);
    return ok ? 0 : -1;
}

void Add(IniTree* tree, const char* section, const char* key, const std::string& value) {
    cnf_add_option(tree, section, key, value.c_str());
}

std::string Ip(const uint8_t* a) {
    char t[20];
    // The longest result, four groups of three digits and three dots, is 15 characters and fits
    // with its terminator.
    std::snprintf(t, sizeof t, "%d.%d.%d.%d", a[0], a[1], a[2], a[3]);
    return t;
}
// An all-zero address counts as not set, and the Ethernet saver leaves out its key.
bool Zero(const uint8_t* a) {
    return !(a[0] | a[1] | a[2] | a[3]);
}

void NumSection(const HalStorageState* hal, IniTree* tree, const char* section, const cnf::NumKey* rows,
                int count) {
    // Removing the section first drops old keys, so a row that FormatNumKey declines does not
    // survive with its former value.
    cnf_remove_section(tree, section);
    std::string text;
    for (int i = 0; i < count; ++i)
        if (cnf::FormatNumKey(hal, rows[i], &text)) Add(tree, section, rows[i].key, text);
}

}  // namespace

int ProcIni_SavePort(HalState* state, IniTree* given) {
    HalStorageState* hal = StorageState(state);
    if (!hal) return -1;
    return WithTree(given, [&](IniTree* tree) {
        cnf_remove_section(tree, "Port");
        for (int slot = 0; slot < HAL_STREAM_NUM; ++slot) {
            int number = 0;
            const char* kind = cnf::SlotKind(slot, &number);
            if (!kind) continue;
            int index = 0;
            const int family = ProcHal_StreamIndex2Type(slot, &index);
            char key[64], value[512];
            value[0] = 0;
            if (family == HAL_FAMILY_SERIAL) {
                const SerialPortSetting& s = hal->serial[index];
                // A serial port without a baud rate gets neither a config nor a mode key, since
                // the loader would refuse a rate below 1.
                if (s.baud == 0) continue;
                // Inverse of the kStored table in LoadPorts: stored 1 is odd and stored 2 is even.
                const char parity = s.parity == 1 ? 'O' : s.parity == 2 ? 'E' : 'N';
                std::snprintf(value, sizeof value, "%u %c %d %d", s.baud, parity, s.dataBits, s.stopBits);
            } else if (family == HAL_FAMILY_NET) {
                const NetPortSetting& s = hal->net[index];
                // "DISABLED", the word ICOMCONFIG takes, so that a disabled port reloads disabled.
                const char* proto = s.protocol == 1 ? "TCP" : s.protocol == 2 ? "UDP" : "DISABLED";
                // The precision bounds how much of the end point array is read. A disabled port
                // still writes its end point, which the loader then ignores.
                std::snprintf(value, sizeof value, "%s %.*s", proto, kNetEndPointLen, s.endPoint);
            } else if (family == HAL_FAMILY_NTRIP) {
                const NtripConfig& c = hal->ntrip[index];
                static const char* const kMode[3] = {"DISABLED", "CLIENT", "SERVER"};
                // A type above 2 is written as DISABLED, so kMode is not indexed past its end. In
                // server mode a quoted empty string stands in for the user, which keeps the
                // password in its position.
                std::snprintf(value, sizeof value, "%s v1 %.*s %.*s %.*s %.*s",
                              kMode[c.type <= 2 ? c.type : 0], kEndPointLen, c.endPoint, kEndPointLen,
                              c.mountPoint, 30, c.type == 2 ? "\"\"" : c.user, 30, c.password);
            } else if (family == HAL_FAMILY_CAN) {
                const CanComSetting& c = hal->canPort[index];
                // A negative node means the port is not attached. Otherwise nodes are stored from
                // 0 and written from 1, so node 0 becomes NODE1. The pgn is written in decimal and
                // the source address in hex.
                if (c.node < 0)
                    std::snprintf(value, sizeof value, "NONE NONE 0 0 0");
                else
                    std::snprintf(value, sizeof value, "NODE%d %s %u %d %X", c.node + 1,
                                  GetCANPtlName(c.protocol), c.pgn, c.priority, c.sourceAddress);
            } else {
                // Families without settings of their own get a blank value, so their config key is
                // still present in the section.
                std::snprintf(value, sizeof value, " ");
            }
            std::snprintf(key, sizeof key, "%s_%d_config", kind, number);
            cnf_add_option(tree, "Port", key, value);
            std::snprintf(key, sizeof key, "%s_%d_mode", kind, number);
            std::snprintf(value, sizeof value, "%s %s", GetInterfaceFormatStr(hal->streams[slot].rxMode),
                          GetInterfaceFormatStr(hal->streams[slot].txMode));
            cnf_add_option(tree, "Port", key, value);
        }
    });
}

int ProcIni_SaveEthernet(HalState* hal, IniTree* given) {
    if (!hal) return -1;
    return WithTree(given, [&](IniTree* tree) {
        const EthSetting& e = hal->eth;
        cnf_remove_section(tree, "Eth");
        // Mode 2 is the static one and the only one that writes addresses. Any other mode is saved
        // as plain DHCP.
        Add(tree, "Eth", "eth",
            e.mode == 2 ? "STATIC " + Ip(e.address) + " " + Ip(e.netmask) + " " + Ip(e.gateway)
                        : std::string("DHCP"));
        if (!Zero(e.dns)) Add(tree, "Eth", "DNS", Ip(e.dns));
        if (!Zero(e.nfs)) Add(tree, "Eth", "NFS", Ip(e.nfs));
        if (!Zero(e.ftp)) Add(tree, "Eth", "FTP", Ip(e.ftp) + " " + std::to_string(e.ftpPort));
    });
}

int ProcIni_SaveDBL(HalState* hal, IniTree* given, DBLink* list) {
    if (!hal) return -1;
    // Subscriptions to this log are left out of the file, so they do not come back on the next
    // load. The row is looked up once, before the loops.
    const int enuavr = LogRowOf("ENUAVR");
    return WithTree(given, [&](IniTree* tree) {
        cnf_remove_section(tree, "Log");
        // With no list the section stays removed, which clears the saved subscriptions.
        if (!list) return;
        for (int slot = 0; slot < HAL_STREAM_NUM; ++slot) {
            int number = 0;
            const char* kind = cnf::SlotKind(slot, &number);
            if (!kind) continue;
            int index = 0;
            const int family = ProcHal_StreamIndex2Type(slot, &index);
            const int portId = ProcHal_ComIndex2Type(index, family);
            // The lock is taken anew for each slot and held across both the size query and the
            // walk, so that the index range and the entries match. Between two slots another task
            // may change the list.
            const bool locked = list->lock && semTake(list->lock, WAIT_FOREVER) == 0;
            if (list->lock && !locked) std::perror("semTake fail");
            int k = 0;
            const int n = dlink_size(list);
            for (int i = 0; i < n; ++i) {
                const LogSubscription* s = dlink_get(list, i);
                if (!s || s->port != portId || s->logIndex == enuavr) continue;
                char key[64], value[160];
                // k advances only for entries that are written. Entries of other ports leave no
                // gap in the numbering, where LoadPorts would stop reading.
                std::snprintf(key, sizeof key, "%s_%d_out_%d", kind, number, k++);
                const char* name = GetCOMType(s->logIndex, s->format);
                const char* trig = GetCOMTrigger(s->trigger);
                // Only ONTIME entries carry a period, offset and hold word. A period of 250 ms is
                // written as 0.250000. Other triggers need just the log name and the trigger word.
                if (std::strcmp(trig, "ONTIME") == 0)
                    std::snprintf(value, sizeof value, "%s %s %f %f %s", name, trig, s->period / 1000.0,
                                  s->offset / 1000.0, s->hold ? "HOLD" : "NOHOLD");
                else
                    std::snprintf(value, sizeof value, "%s %s", name, trig);
                cnf_add_option(tree, "Log", key, value);
            }
            // Given back only if it was taken above. The continue in the inner loop does not
            // bypass this.
            if (locked && semGive(list->lock) != 0) std::perror("semGive fail");
        }
    });
}

int ProcIni_Save_RTKConfig(HalState* state, IniTree* given) {
    HalStorageState* hal = StorageState(state);
    if (!hal) return -1;
    // Uses the kRtkKeys table that the loader walks too, so a row added there is both saved and
    // loaded.
    return WithTree(given,
                    [&](IniTree* tree) { NumSection(hal, tree, "RTK", cnf::kRtkKeys, cnf::kRtkKeyCount); });
}

int ProcIni_Save_TrackConfig(HalState* state, IniTree* given) {
    HalStorageState* hal = StorageState(state);
    if (!hal) return -1;
    return WithTree(given, [&](IniTree* tree) {
        cnf_remove_section(tree, "Track");
        static const struct {
            const char* word;
            uint32_t bit;
        } kSys[] = {{"GPS", 0x01}, {"GLO", 0x04}, {"GAL", 0x08}, {"BDS", 0x20},
                    {"QZS", 0x10}, {"SBS", 0x02}, {"IRN", 0x40}};
        std::string sys;
        // The table order fixes the order of the words: 0x21 gives "GPS,BDS," before the last
        // comma is removed. LoadTrack finds words by search, so its own table may be ordered
        // differently.
        for (const auto& s : kSys)
            if (hal->trackSys & s.bit) sys += std::string(s.word) + ",";
        // The emptiness test is needed because pop_back on an empty string is undefined.
        if (!sys.empty()) sys.pop_back();
        if (!sys.empty()) Add(tree, "Track", "sys", sys);
        // The position of each name selects the row of exsat, so this order has to match
        // kExsatKeys in the loader.
        static const char* const kKeys[7] = {"exsat_gps", "exsat_glo", "exsat_sbs", "exsat_gal",
                                             "exsat_bds", "exsat_qzs", "exsat_irn"};
        for (int i = 0; i < 7; ++i) {
            // Eight bytes make 16 hex digits plus the terminator.
            char hex[17];
            ORUByte2HexStr(hal->exsat[i], hex, 8);
            Add(tree, "Track", kKeys[i], hex);
        }
    });
}

int ProcIni_Save_CANPortConfig(HalState* hal, IniTree* given) {
    if (!hal) return -1;
    return WithTree(given, [&](IniTree* tree) {
        cnf_remove_section(tree, "CAN");
        const CanSettings* s = CAN_GetSettings();
        if (!s) return;
        char value[64];
        for (int i = 0; i < 2; ++i) {
            // Index 0 is CAN2 and index 1 is CAN1, the same crossing as kPorts in LoadCan.
            const int number = 2 - i;
            // The rate is stored in bits per second and written in thousands with integer
            // division, so 250000 becomes 250K.
            std::snprintf(value, sizeof value, "CAN%d %s %dK", number,
                          s->controller[i].enabled ? "ON" : "OFF", s->controller[i].bitRate / 1000);
            Add(tree, "CAN", number == 2 ? "CANPORT_2" : "CANPORT_1", value);
        }
        const int hw = GetBoardHWType();
        const bool reversed = hw == 1 || hw == 2 || hw == 4 || hw == 5;
        for (int n = 0; n < 4; ++n) {
            char key[32];
            std::snprintf(key, sizeof key, "CANNODE_%d", n + 1);
            if (!s->node[n].bound)
                std::snprintf(value, sizeof value, "NODE%d NONE", n + 1);
            else
                std::snprintf(value, sizeof value, "NODE%d CAN%d", n + 1,
                              reversed ? 2 - (s->node[n].port & 1) : s->node[n].port + 1);
            Add(tree, "CAN", key, value);
        }
    });
}

int ProcIni_Save_GloIFB(HalState* state, IniTree* given) {
    HalStorageState* hal = StorageState(state);
    if (!hal) return -1;
    return WithTree(given, [&](IniTree* tree) {
        cnf_remove_section(tree, "GLOIFB");
        const GloIfbTable& t = hal->rcv.gloIfbTable;
        // The count is clamped to the array before it is used, so num in the file agrees with the
        // rows written below.
        const int count = t.count < 0 ? 0 : t.count > kGloIfbRows ? kGloIfbRows : t.count;
        // LoadGloIfb ignores the whole section if this is missing or below 2.
        Add(tree, "GLOIFB", "ver", "2.0");
        Add(tree, "GLOIFB", "num", std::to_string(count));
        for (int i = 0; i < count; ++i) {
            const GloIfbRow& e = t.rows[i];
            char key[64];
            std::snprintf(key, sizeof key, "basetype_%d", i);
            // The length is bounded by the array, so a name that fills it without a terminator is
            // still read within its limits.
            Add(tree, "GLOIFB", key, std::string(e.name, strnlen(e.name, sizeof e.name)));
            // A row is written in one of two forms. The four cpb numbers replace the per-channel
            // keys, and the loader tries them first.
            if (e.useCpb) {
                std::snprintf(key, sizeof key, "cpb_%d", i);
                Add(tree, "GLOIFB", key, cnf::FormatNumbers("%.4f %.4f %.4f %.4f", e.cpb, 4, false));
                continue;
            }
            for (const auto& r : cnf::kGloIfbKeys) {
                std::snprintf(key, sizeof key, "icb%d_%c%d", i, r.letter, r.freq);
                // Each key holds kGloIfbChannels numbers, the exact count the loader demands.
                // Three decimals are kept, so 0.12345 reloads as 0.123.
                Add(tree, "GLOIFB", key, cnf::FormatNumbers(" %.3f", e.bias[r.row], kGloIfbChannels, true));
            }
        }
    });
}

int ProcIni_SaveHalPara(HalState* state, IniTree* given) {
    HalStorageState* hal = StorageState(state);
    if (!hal) return -1;
    // Keys are written in table order. The order in which they take effect on loading comes from
    // kHalLoadOrder instead.
    return WithTree(given,
                    [&](IniTree* tree) { NumSection(hal, tree, "Hal", cnf::kHalKeys, cnf::kHalKeyCount); });
}

int ProcIni_Save(HalState* hal, char* info) {
    if (!hal) return -1;
    // All savers work on this one tree, so the file is written once at the end and not once per
    // section. Starting from the existing content keeps sections that no saver rebuilds.
    IniTree* tree = cnf::ReadOrEmpty(kCnfPath);
    if (!tree) return -1;
    ProcIni_SavePort(hal, tree);
    ProcIni_SaveEthernet(hal, tree);
    ProcIni_SaveDBL(hal, tree, &FreqLink);
    ProcIni_Save_RTKConfig(hal, tree);
    ProcIni_Save_TrackConfig(hal, tree);
    ProcIni_Save_INSConfig(hal, tree);
    ProcIni_Save_CANPortConfig(hal, tree);
    ProcIni_Save_GloIFB(hal, tree);
    ProcIni_SaveHalPara(hal, tree);
    const bool written = cnf::WriteTree(tree, kCnfPath);
    cnf_free(tree);
    if (!written) return -1;
    // UpdateRomFile works from the path, so the file has to be written before this call. If that
    // write fails, the update is not attempted.
    if (UpdateRomFile(kCnfPath, 0) >= 0) return 0;
    // The message is written only for this failure, and a non-null info must have room for 64
    // bytes.
    if (info) std::snprintf(info, 64, "UpdateRomFile %s failed", kCnfPath);
    return -1;
}

// Reads one key into buffer when write is 0 and stores one from it when write is 1. Any other mode
// returns -1, as does a file that cannot be read.
int ProcIni_HandlePara(int write, const char* path, const char* section, const char* key, char* buffer,
                       int length) {
    if (!path || !section || !key || !buffer || length < 0) return -1;
    const std::string host = cnf::HostPath(path);
    IniTree* tree = host.empty() ? nullptr : cnf_read_config(host.c_str(), 0, '=');
    if (!tree) {
        trace(1, "Update ini file %s invalid\n", path);
        return -1;
    }
    int rc = -1;
    if (write == 0) {
        if (cnf_get_value(tree, section, key) == 1 && length > 0) {
            // A value longer than length - 1 characters is cut to fit and the call still returns
            // 0.
            std::snprintf(buffer, static_cast<size_t>(length), "%s", tree->value);
            rc = 0;
        }
    } else if (write == 1 && length > 0 && length < 512) {
        // The buffer need not be terminated when writing: at most length bytes are taken, fewer if
        // a null comes first. Lengths of 1 to 511 are accepted, and an empty value is refused, not
        // stored.
        const std::string value(buffer, strnlen(buffer, static_cast<size_t>(length)));
        if (!value.empty() && cnf_add_option(tree, section, key, value.c_str()) == 1 &&
            cnf::WriteTree(tree, path))
            rc = 0;
    }
    cnf_free(tree);
    return rc;
}
