// The list of recorded SD-card directories with the span each covers, the
// DATAOPT request queue (kept in "/sd0a/dataopt" across restarts) and the task
// tUpload that runs the oldest request.
//
// Settings: "upload.start_ms" (5,000), "upload.idle_ms" (200) and
// "upload.retry_ms" (10,000), the waits of tUpload.
#pragma once

#include <cstdint>
#include <vector>

struct HalState;

// One listed directory: start and end time texts ("yyyy/mm/dd hh:mm:ss", zero-padded).
struct DataListEntry {
    char start[32];
    char end[32];
};
static_assert(sizeof(DataListEntry) == 64);

struct DataList {
    int32_t count;
    std::vector<DataListEntry> entries;
};

constexpr int DATAOPT_QUEUE_MAX = 9;
constexpr int DATAOPT_RECORD = 108;
constexpr int DATAOPT_FILE_MAX = 2048;

// Builds the list (kind 2: the SD card); 0 built, -1 (count 0) otherwise.  A
// null list: the receiver's own list.
int ProcUpload_GetDataList(DataList* list, int kind);
// The directory whose span holds the time; -1 when none.  A null list: the receiver's own.
int ProcUpload_GetDataNum(const DataList* list, const char* time);
// A copy of the receiver's list (the RAWDATALIST log reads it); built, when
// given, says whether the receiver has a list yet.
DataList ProcUpload_DataListCopy(bool* built = nullptr);
// The copy as the RAWDATALIST and DATAOPTLIST logs take it, written into room;
// null when the receiver has no list yet.
struct RawDataList;
const RawDataList* ProcUpload_RawDataList(RawDataList* room);

int ProcUpload_DataOpt_Push(const void* request, int size);
int ProcUpload_DataOpt_Pop(void* buffer, int size, int remove);
int ProcUpload_DataOpt_Flush();
int ProcUpload_DataOpt_NPack();
const char* GetSyncFileName(int index);
void ProcUpload_DataOpt_Reset();
int DataOpt_InfoSaveOrLoad(HalState* hal, int save);
int ProcUpload_DataOpt_Init(HalState* hal);
int ProcUpload_DataOpt(const void* request);
int SyncFile_NFS(const char* destination, const char* source);
void ProcUpload_Main(HalState* hal);
