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

void nfsTask(HalState* hal) {
    LogAdd(0, 4096);
    while (HalTaskRunning(hal)) HalTaskNap(hal, 100);
    LogDelete(0);
}

}  // namespace

void ProcUpload_Main(HalState* hal) {
    LogAdd(0, 16 * 1024);
    while (HalTaskRunning(hal)) HalTaskNap(hal, 200);
    LogDelete(0);
}

void Test_NFSRoutine(HalState* hal) {
    if (!hal) return;
    struct stat st {};
    std::atomic_ref<uint8_t>(hal->board.sdReady)
        .store(::stat(platformMapPath("/sd0a").c_str(), &st) == 0 && S_ISDIR(st.st_mode));
    if (CreateThreadEx("tNFS", 201, 0, 32 * 1024, nfsTask, hal) == TASK_ID_ERROR)
        consolePrintf("NFSServiceRoutine task create failed\n");
}

// ---- firmware-update start ----

#include <mutex>

namespace {
std::mutex g_updateLock;
std::vector<UpdateStart> g_updateStarts;
bool g_updateStarted = false;
}  // namespace

int ProcUpdate_Init(HalState*, int port, int target) {
    {
        std::lock_guard lk(g_updateLock);
        if (g_updateStarted) return -1;
        g_updateStarted = true;
        g_updateStarts.push_back({port, target});
    }
    trace(1, "Update Process Init\n");
    return 0;
}

std::vector<UpdateStart> ProcUpdate_TakeStarts() {
    std::lock_guard lk(g_updateLock);
    std::vector<UpdateStart> out;
    out.swap(g_updateStarts);
    return out;
}

namespace {
std::vector<std::string> g_updateChunks;
}  // namespace

int ProcUpdate_Update(HalState*, const char* bytes, int length, int) {
    std::lock_guard lk(g_updateLock);
    if (bytes && length > 0) g_updateChunks.emplace_back(bytes, static_cast<size_t>(length));
    return 0;
}

std::vector<std::string> ProcUpdate_TakeChunks() {
    std::lock_guard lk(g_updateLock);
    std::vector<std::string> out;
    out.swap(g_updateChunks);
    return out;
}

void ProcUpdate_ResetForTest() {
    std::lock_guard lk(g_updateLock);
    g_updateStarted = false;
    g_updateStarts.clear();
}

// ---- maintenance services ----

namespace {
std::atomic<int> g_fileAllNew{0};
std::mutex g_ftpcLock;
std::vector<UpdateStart> g_ftpcCalls;

constexpr int kDataOptSlots = 9;
std::mutex g_dataOptLock;
uint8_t g_dataOpt[kDataOptSlots][kDataOptRequestSize];
int g_dataOptCount = 0;
}  // namespace

int ProcUpload_DataOpt_Push(const void* request, int size) {
    if (!request || size != kDataOptRequestSize) return 0;
    std::lock_guard lk(g_dataOptLock);
    if (g_dataOptCount >= kDataOptSlots) return 0;
    std::memcpy(g_dataOpt[g_dataOptCount++], request, kDataOptRequestSize);
    return 1;
}

int ProcUpload_DataOpt_Pop(void* buffer, int size, int remove) {
    if (!buffer) return 0;
    std::lock_guard lk(g_dataOptLock);
    if (g_dataOptCount == 0) return 0;
    if (remove) {
        if (size < kDataOptRequestSize) return 0;
        std::memcpy(buffer, g_dataOpt[0], kDataOptRequestSize);
        std::memmove(g_dataOpt[0], g_dataOpt[1], static_cast<size_t>(g_dataOptCount - 1) * kDataOptRequestSize);
        --g_dataOptCount;
        return 1;
    }
    const int n = std::min(g_dataOptCount, size / kDataOptRequestSize);
    std::memcpy(buffer, g_dataOpt[0], static_cast<size_t>(n) * kDataOptRequestSize);
    return n;
}

void ProcUpload_DataOpt_Reset() {
    if (HalState* hal = GetGlobalHal()) std::atomic_ref<int32_t>(hal->dataOptState).store(0);
    std::lock_guard lk(g_dataOptLock);
    g_dataOptCount = 0;
}

int ProcUpload_GetDataNum(const void*, const char* time) {
    if (!time) return -1;
    std::string t(time, strnlen(time, 19));
    if (t.size() != 19) return -1;
    t[10] = '-';
    std::stringstream spans(platformSetting("upload.spans"));
    std::string entry;
    while (std::getline(spans, entry, ';')) {
        int n = -1;
        char from[32] = "", to[32] = "";
        if (std::sscanf(entry.c_str(), "%d,%19[^,],%19s", &n, from, to) != 3) continue;
        if (t >= from && t <= to) return n;
    }
    return -1;
}

int ProcLogMsg_LocalFileAllNew() {
    Neighbours_Record("ProcLogMsg_LocalFileAllNew");
    g_fileAllNew.fetch_add(1);
    return 0;
}

int ProcLogMsg_LocalFileAllNewCount() {
    return g_fileAllNew.load();
}

int ProcFTPC_UpdateFirmware(int port, int target, char*) {
    {
        std::lock_guard lk(g_ftpcLock);
        g_ftpcCalls.push_back({port, target});
    }
    return platformSettingInt("ftpc.fail", 0) != 0 ? 1 : 0;
}

std::vector<UpdateStart> ProcFTPC_TakeCalls() {
    std::lock_guard lk(g_ftpcLock);
    std::vector<UpdateStart> out;
    out.swap(g_ftpcCalls);
    return out;
}

int xdelete(const char* boardPath) {
    const std::string path = boardPath ? platformMapPath(std::string(boardPath)) : std::string();
    if (path.empty()) return EINVAL;
    std::error_code ec;
    if (!std::filesystem::exists(path, ec)) return ENOENT;
    std::filesystem::remove_all(path, ec);
    return ec ? ec.value() : 0;
}

// ---- the recording list ----

#include "ptl/port_logs.h"

namespace {
RawDataList g_recordings{};
std::atomic<bool> g_haveRecordings{false};
}  // namespace

const RawDataList* ProcUpload_GetRecordingList() {
    return g_haveRecordings.load() ? &g_recordings : nullptr;
}

void ProcUpload_SetRecordingList(const RawDataList* list) {
    g_haveRecordings = false;
    if (list) {
        g_recordings = *list;
        g_haveRecordings = true;
    }
}
