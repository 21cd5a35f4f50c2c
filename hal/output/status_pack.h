// Packagers of the receiver status, list, configuration, port and data-list logs
// (the "status" form: subscription, output buffer of 16,384 bytes, header facts).
// Each gives the bytes built, 0 or less for nothing to send; the text logs give 0
// for a binary subscription.  The command core's immediate outputs call the first
// four and the stored-file packager.
#pragma once

#include "hal/output/pack.h"

struct LogSubscription;
struct LogHeaderInfo;
struct KxFileChunk;

int PtlNovatelPackage_IOSTATS(const LogSubscription* sub, char* out, const LogHeaderInfo* head);
int PtlNovatelPackage_LOGSTATS(const LogSubscription* sub, char* out, const LogHeaderInfo* head);
// The version sentence for format 0, nothing for the other formats.
int PtlNovatelPackage_VERSION(const LogSubscription* sub, char* out, const LogHeaderInfo* head);
int PtlNovatelPackage_LOGLIST(const LogSubscription* sub, char* out, const LogHeaderInfo* head);
// One piece of a stored file (the LOG command cuts the file and masks what it must).
int PtlNovatelPackage_KXFILE(const KxFileChunk* chunk, const LogSubscription* sub, char* out,
                             const LogHeaderInfo* head);

int PtlNovatelPackage_IPSTATUS(const LogSubscription* sub, char* out, const LogHeaderInfo* head);
int PtlNovatelPackage_COMCONFIG(const LogSubscription* sub, char* out, const LogHeaderInfo* head);
int PtlNovatelPackage_ICOMCONFIG(const LogSubscription* sub, char* out, const LogHeaderInfo* head);
int PtlNovatelPackage_CCOMCONFIG(const LogSubscription* sub, char* out, const LogHeaderInfo* head);
int PtlNovatelPackage_DATAOPTLIST(const LogSubscription* sub, char* out, const LogHeaderInfo* head);
int PtlNovatelPackage_RAWDATALIST(const LogSubscription* sub, char* out, const LogHeaderInfo* head);
int PtlNovatelPackage_RefStation(const LogSubscription* sub, char* out, const LogHeaderInfo* head);

// Configuration and status logs of the solution epoch.
int PtlNovatelPackage_KXCONFIG(const LogSubscription* sub, char* out, const LogHeaderInfo* head);
int PtlNovatelPackage_HWMONITOR(const LogSubscription* sub, char* out, const LogHeaderInfo* head);
int PtlNovatelPackage_KXCHECK(const SolutionRecord* sol, const LogSubscription* sub, uint8_t* out,
                              LogHeaderInfo* head);
int PtlNovatelPackage_KXSTATUS(const SolutionRecord* sol, const LogSubscription* sub, uint8_t* out,
                               LogHeaderInfo* head);
int PtlNovatelPackage_BCONFIG(const SolutionRecord* sol, const LogSubscription* sub, uint8_t* out,
                              LogHeaderInfo* head);
// Forgets the satellites BCONFIG chose (tests).
void PtlNovatelPackage_ResetBestSignals();
// INSPTNLPJKS of an INS record (short header).
struct InsPvaRecord;
int PtlNovatelPackage_INSPTNLPJK(const InsPvaRecord* record, const LogSubscription* sub, uint8_t* out,
                                 LogHeaderInfo* head);
