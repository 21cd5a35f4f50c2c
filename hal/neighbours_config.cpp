#include "hal/neighbours_config.h"

#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <mutex>
#include <sstream>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/board.h"
#include "hal/data_queue.h"
#include "hal/file_request.h"
#include "hal/command/command_settings.h"
#include "hal/hal_state.h"
#include "runtime/ini.h"
#include "hal/navfiles.h"
#include "runtime/os_wrap.h"
#include "hal/startup.h"
#include "runtime/trace.h"
#include "platform/settings.h"
#include "ptl/command_parse.h"
#include "ptl/command_tables.h"
#include "ptl/maint_commands.h"
#include "ipc/kxipc.h"
#include "hal/neighbours_output.h"

namespace {

bool writeRequest(HalState* hal, const FileWriteRequest& req) {
    uint32_t length = 0;
    const uint8_t* data = FileBuf_Data(req.dataHandle, &length);
    if (!data || length < req.dataLength || !req.write) return false;
    char path[FILE_REQ_PATH + 1] = {};
    std::memcpy(path, req.path, FILE_REQ_PATH);
    std::string host = platformMapPath(path);
    if (host.empty()) return false;
    FILE* f = std::fopen(host.c_str(), req.binary ? "w+b" : "w+");
    if (!f) return false;
    GnssTime stamp = hal->epochTime;
    bool ok = std::fwrite(data, 1, req.dataLength, f) == req.dataLength &&
              std::fwrite(&stamp, 1, sizeof stamp, f) == sizeof stamp;
    if (ok && req.readBack) {
        std::vector<uint8_t> back(req.dataLength);
        ok = std::fseek(f, 0, SEEK_SET) == 0 && std::fread(back.data(), 1, back.size(), f) == back.size() &&
             std::memcmp(back.data(), data, back.size()) == 0;
    }
    ok = (std::fclose(f) == 0) && ok;
    if (!ok) {
        trace(1, "file %s write err\n", path);
        return false;
    }
    if (req.storeCopy == 1) {
        UpdateRomFile(path, 0);
    } else if (std::strcmp(path, "/ram0/eph.dat") == 0 || std::strcmp(path, "/ram0/alm.dat") == 0) {
        ProcHal_CopyFile(path, std::string("/tffs1/").append(path + 6).c_str());
    }
    return true;
}

bool parseSerial(const std::string& text, SerialPortSetting* s) {
    long baud = 0, data = 0, stop = 0;
    char parity = 0;
    if (std::sscanf(text.c_str(), "%ld,%ld,%c,%ld", &baud, &data, &parity, &stop) != 4) return false;
    s->baud = static_cast<uint32_t>(baud);
    s->dataBits = static_cast<uint8_t>(data);
    s->stopBits = static_cast<uint8_t>(stop);
    s->parity = parity == 'O' ? 1 : parity == 'E' ? 2 : 0;
    return true;
}

}  // namespace

int ProcFile_Process(HalState* hal) {
    if (!hal) return 0;
    int written = 0;
    FileWriteRequest req;
    while (ProcDATA_Pop_Msg(hal->dataQueue, 1007, &req, sizeof req) == 1) {
        written += writeRequest(hal, req);
        FileBuf_Release(req.dataHandle);
    }
    return written;
}

void ProcFile_Main(HalState* hal) {
    LogAdd(0, 4096);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, 51);
    while (HalTaskRunning(hal)) {
        timespec ts{1, 0};
        if (sigtimedwait(&set, nullptr, &ts) != 51) continue;
        if (!HalTaskRunning(hal)) break;
        ProcFile_Process(hal);
    }
    ProcFile_Process(hal);  // nothing queued is lost at exit
    LogDelete(0);
}


int ProcIni_CheckPvtFreq(int rate) {
    if (rate >= 1 && rate <= 10) return 0;
    trace(2, "SetPvtFreq:%d;", rate);
    return -1;
}

int ProcIni_CheckObsFreq(int rate) {
    if (rate >= 2 && rate <= 100) return 0;
    trace(2, "SetObsFreq:%d;", rate);
    return -1;
}

int ProcIni_Add_GloIFB(GloIfbTable* table, const GloIfbEntry* entry) {
    if (!table || !entry) return 0;
    const int count = table->count < 0 ? 0 : (table->count > kGloIfbEntries ? kGloIfbEntries : table->count);
    for (int i = 0; i < count; ++i) {
        GloIfbEntry& e = table->rows[i];
        if (std::strncmp(e.name, entry->name, sizeof e.name) != 0) continue;
        std::memcpy(e.bias, entry->bias, sizeof e.bias);
        std::memcpy(e.cpb, entry->cpb, sizeof e.cpb);
        e.useCpb = entry->useCpb;
        return 1;
    }
    if (count >= kGloIfbEntries) {
        trace(1, "Input GloIFB Fail: %s", entry->name);
        return 0;
    }
    table->rows[count] = *entry;
    table->count = count + 1;
    return 1;
}

int ProcIni_HandlePara(int write, const char* path, const char* section, const char* key, const char* value,
                       int length) {
    if (write != 1 || !path || !section || !key || !value || length < 0) return -1;
    const std::string host = platformMapPath(std::string(path));
    const size_t slash = host.find_last_of('/');
    if (slash != std::string::npos && slash > 0) {
        std::error_code ec;
        std::filesystem::create_directories(host.substr(0, slash), ec);
    }
    IniTree* tree = cnf_read_config(host.c_str(), '#', '=');
    if (!tree) tree = cnf_read_config(nullptr, '#', '=');
    if (!tree) return -1;
    const std::string text(value, strnlen(value, static_cast<size_t>(length)));
    int ok = cnf_add_option(tree, section, key, text.c_str());
    ok = ok && cnf_write_file(tree, host.c_str(), "");
    cnf_free(tree);
    return ok ? 0 : -1;
}

int ProcIni_SaveEthernet(HalState* hal, IniTree* given) {
    if (!hal) return -1;
    const std::string host = platformMapPath("/ram0/cnf.ini");
    IniTree* tree = given;
    if (!tree) {
        std::error_code ec;
        std::filesystem::create_directories(std::filesystem::path(host).parent_path(), ec);
        tree = cnf_read_config(host.c_str(), '#', '=');
        if (!tree) tree = cnf_read_config(nullptr, '#', '=');
        if (!tree) return -1;
    }
    const EthSetting& e = hal->eth;
    auto zero = [](const uint8_t* a) { return a[0] == 0 && a[1] == 0 && a[2] == 0 && a[3] == 0; };
    char text[96];
    cnf_remove_section(tree, "Eth");
    if (e.mode == 2) {
        std::snprintf(text, sizeof text, "STATIC %d.%d.%d.%d %d.%d.%d.%d %d.%d.%d.%d", e.address[0], e.address[1],
                      e.address[2], e.address[3], e.netmask[0], e.netmask[1], e.netmask[2], e.netmask[3],
                      e.gateway[0], e.gateway[1], e.gateway[2], e.gateway[3]);
    } else {
        std::snprintf(text, sizeof text, "DHCP");
    }
    int ok = cnf_add_option(tree, "Eth", "eth", text);
    if (!zero(e.dns)) {
        std::snprintf(text, sizeof text, "%d.%d.%d.%d", e.dns[0], e.dns[1], e.dns[2], e.dns[3]);
        ok = ok && cnf_add_option(tree, "Eth", "DNS", text);
    }
    if (!zero(e.nfs)) {
        std::snprintf(text, sizeof text, "%d.%d.%d.%d", e.nfs[0], e.nfs[1], e.nfs[2], e.nfs[3]);
        ok = ok && cnf_add_option(tree, "Eth", "NFS", text);
    }
    if (!zero(e.ftp)) {
        std::snprintf(text, sizeof text, "%d.%d.%d.%d %d", e.ftp[0], e.ftp[1], e.ftp[2], e.ftp[3], e.ftpPort);
        ok = ok && cnf_add_option(tree, "Eth", "FTP", text);
    }
    if (!given) {
        ok = ok && cnf_write_file(tree, host.c_str(), "");
        cnf_free(tree);
    }
    return ok ? 0 : -1;
}

void ProcIni_Default(HalState* hal) {
    if (!hal) return;
    // Receiver settings of the start-up defaults.
    HalConfigBlock& c = hal->config;
    hal->projection = ProjectionSetting{6378137.0, 298.257223563, 0, 0, 0, 500000.0, 1.0, 0};
    std::memset(hal->datumShift, 0, sizeof hal->datumShift);
    hal->enuResetThreshold = 0.1;
    c.posInterval = 1.0;
    c.freq = FrequencySetting{};
    c.freq.combined[0] = kFreqAllMaster;
    DecomposeAllSys(&c, 0);
    c.gpsRefWeek = 2048;
    c.navSys = 255;
    c.posMode[0] = 2;
    c.elevationMask = 5.0;
    c.snrMask = 20.0;
    c.rtkTimeout = 30.0;
    c.qualityCheck = 1;
    c.clkBiasCheck = 1;
    c.qualityLevel = 1;
    c.gloAmbMode = 1;
    c.velSmooth = 1.0;
    const double iono[4] = {0.2, 12.0, 17.0, 1.0};
    std::memcpy(c.ionoArgs, iono, sizeof iono);
    hal->rawRate = 10;
    hal->rawInterval = 0.1;
    std::memset(hal->serial, 0, sizeof hal->serial);
    std::memset(hal->net, 0, sizeof hal->net);
    std::memset(hal->ntrip, 0, sizeof hal->ntrip);
    std::memset(hal->canPort, 0, sizeof hal->canPort);
    hal->testMode = 0;
    hal->testModePort = 0;
    hal->outputSource = 1;
    hal->config.obsInterval = 1.0;
    hal->config.imuType = -1;
    hal->config.appTraceLevel = 1;
    // Start-up interface modes: COM1-COM3 and ICOM4 AUTO both ways; every other
    // port NONE, which restricts its commands to LOG, INTERFACEMODE and SAVECONFIG.
    for (int slot = 0; slot < HAL_STREAM_NUM; ++slot) {
        const bool autoMode = (slot >= 2 && slot <= 4) || slot == 9;
        hal->streams[slot].rxMode = autoMode ? kModeAuto : kModeNone;
        hal->streams[slot].txMode = autoMode ? kModeAuto : kModeNone;
    }
    hal->rcv.nfreq = 3;
    kavex_getdefaultifb(&hal->rcv.gloIfbTable, 1);
}

void ProcIni_Load(HalState* hal) {
    if (!hal) return;
    for (int i = 0; i < 4; ++i) {
        std::string com = platformSetting("cnf.com" + std::to_string(i + 1));
        if (!com.empty()) parseSerial(com, &hal->serial[i]);
        std::string icom = platformSetting("cnf.icom" + std::to_string(i + 1));
        if (icom.empty()) continue;
        NetPortSetting& n = hal->net[i];
        n.protocol = icom.rfind("tcp ", 0) == 0 ? 1 : icom.rfind("udp ", 0) == 0 ? 2 : 0;
        std::snprintf(n.endPoint, sizeof n.endPoint, "%s", n.protocol ? icom.c_str() + 4 : "");
    }
    long port = platformSettingInt("cnf.testmode", 0);
    if (port >= 1 && port <= 4) {
        hal->testMode = 1;
        hal->testModePort = static_cast<int32_t>(port);
    }
    hal->config.imuType = static_cast<int32_t>(platformSettingInt("cnf.imutype", hal->config.imuType));
    // cnf.mode.<port> = "<receive mode> <transmit mode>", e.g. cnf.mode.icom1 = "AUTO AUTO".
    for (int slot = 0; slot < HAL_STREAM_NUM; ++slot) {
        int index = 0;
        const int family = ProcHal_StreamIndex2Type(slot, &index);
        const int portId = ProcHal_ComIndex2Type(index, family);
        std::string name = GetEECHOStr(portId);
        for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        std::string mode = platformSetting("cnf.mode." + name);
        char rx[32] = "", tx[32] = "";
        if (mode.empty() || std::sscanf(mode.c_str(), "%31s %31s", rx, tx) != 2) continue;
        const int r = CompareStr(rx, m_pINTERFACEMODE, kInterfaceModeNum);
        const int t = CompareStr(tx, m_pINTERFACEMODE, kInterfaceModeNum);
        if (r < 0 || t < 0) continue;
        hal->streams[slot].rxMode = r;
        hal->streams[slot].txMode = t;
    }
}

int ProcIni_CheckComConfig(const SerialPortSetting* s) {
    static const int kBauds[] = {300, 600, 1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200, 230400,
                                 460800, 921600};
    if (!s) return -1;
    bool baudOk = false;
    for (int b : kBauds) baudOk = baudOk || static_cast<uint32_t>(b) == s->baud;
    if (!baudOk || s->dataBits < 5 || s->dataBits > 8 || s->stopBits < 1 || s->stopBits > 2) return -1;
    return 0;
}

int ProcIni_CheckEndPoint(const char* endPoint) {
    if (!endPoint || !*endPoint) return -1;
    const char* colon = std::strrchr(endPoint, ':');
    if (!colon || !colon[1]) return -1;
    char* end = nullptr;
    long port = std::strtol(colon + 1, &end, 10);
    return (*end == 0 && port >= 1 && port <= 65535) ? 0 : -1;
}

int ProcIni_CheckCANComConfig(const CanComSetting* s) {
    return (s && s->protocol >= 1 && s->protocol <= 18) ? 0 : -1;
}

void ProcIni_ImuDefault(void*, int, int) {}
void ProcIni_Load_INSConfig(void*, int) {}
void ProcIni_Load_KFConfig(void*, int) {}

// ---- maintenance services ----

namespace {
std::atomic<int> g_lastPreset{-2};

}  // namespace

void ProcIni_Config_Default(HalState* hal, int preset) {
    Neighbours_Record("ProcIni_Config_Default");
    g_lastPreset.store(preset);
    if (!hal) return;
    const int32_t rtk = hal->config.rtkMode;
    ProcIni_Default(hal);
    hal->config.rtkMode = preset == -1 ? rtk : (preset == 1 ? 1 : 0);
}

int ProcIni_LastPreset() {
    return g_lastPreset.load();
}

int ProcIni_Save(HalState* hal, char* message) {
    Neighbours_Record("ProcIni_Save");
    const std::string fail = platformSetting("cnf.savefail");
    if (!fail.empty()) {
        if (message) std::snprintf(message, 128, "%s", fail.c_str());
        return -1;
    }
    if (!hal) return -1;
    const std::string path = platformMapPath(std::string("/ram0/cnf.ini"));
    FILE* f = path.empty() ? nullptr : std::fopen(path.c_str(), "w");
    if (!f) {
        if (message) std::snprintf(message, 128, "open /ram0/cnf.ini fail\n");
        return -1;
    }
    int app = 1;
    ProcSHM_LoadTraceLevel(&app);
    std::fprintf(f, "[RTK]\nrtktype=%d\nqualitylevel=%d\nhaltrace=%d\napptrace=%d\n", hal->config.rtkMode,
                 hal->config.qualityLevel, gettracelevel(), app);
    std::fprintf(f, "[Hal]\nTestMode=%d %d\nProbeOut=%d\nAutoSelfCheck=%d %d\nStorageDev=%d\nShift2Mid=%d %.3f\nImuFilter=%d\n",
                 hal->testMode, hal->testModePort, hal->probeOutput, hal->autoSelfCheck, hal->autoSelfCheckLevel,
                 hal->storageDevice, hal->shift2Mid, hal->shift2MidOffset, hal->imuFilterOn);
    std::fclose(f);
    if (UpdateRomFile("/ram0/cnf.ini", 0) < 0) {
        if (message) std::snprintf(message, 128, "UpdateRomFile /ram0/cnf.ini failed\n");
        return -1;
    }
    return 0;
}

int xdelete(const char* boardPath) {
    const std::string path = boardPath ? platformMapPath(std::string(boardPath)) : std::string();
    if (path.empty()) return EINVAL;
    std::error_code ec;
    if (!std::filesystem::exists(path, ec)) return ENOENT;
    std::filesystem::remove_all(path, ec);
    return ec ? ec.value() : 0;
}
