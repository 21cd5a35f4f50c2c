// Packagers of the solution logs: velocity and heading, DOP and the ENU average,
// tracking, compressed ranges, time, visibility and AGRIC, with the record fills
// they use.  Each takes what its packer-table entry hands it and gives the bytes built
// into `out` (16,384 bytes; the encoders are given 8,192), 0 or less for nothing.
#pragma once

#include <cstdint>

#include "gnss/solution.h"
#include "ptl/agric_log.h"
#include "ptl/log_frame.h"
#include "ptl/solution_logs.h"

struct LogSubscription;
struct IonUtcRecord;

void GetBestVel(const SolutionRecord* sol, BestVelocity* vel);
void GetHeading(const SolutionRecord* sol, HeadingInfo* heading);
void GetAGRICInfo(const SolutionRecord* sol, AgricInfo* agric);

int PtlNovatelPackage_BESTVEL(const SolutionRecord* sol, const LogSubscription* sub, uint8_t* out,
                              LogHeaderInfo* hd);
int PtlNovatelPackage_BESTGNSSVEL(const SolutionRecord* sol, const LogSubscription* sub, uint8_t* out,
                                  LogHeaderInfo* hd);
int PtlNovatelPackage_PSRVEL(const SolutionRecord* sol, const LogSubscription* sub, uint8_t* out,
                             LogHeaderInfo* hd);
int PtlNovatelPackage_HEADING(const SolutionRecord* sol, const LogSubscription* sub, uint8_t* out,
                              LogHeaderInfo* hd);
int PtlNovatelPackage_HEADING2(const SolutionRecord* sol, const LogSubscription* sub, uint8_t* out,
                               LogHeaderInfo* hd);
int PtlNovatelPackage_RTKDOP(const SolutionRecord* sol, const LogSubscription* sub, uint8_t* out,
                             LogHeaderInfo* hd);
int PtlNovatelPackage_PSRDOP(const SolutionRecord* sol, const LogSubscription* sub, uint8_t* out,
                             LogHeaderInfo* hd);
int PtlNovatelPackage_ENUAVR(const SolutionRecord* sol, const LogSubscription* sub, uint8_t* out,
                             LogHeaderInfo* hd);
// group: 0 master, 1 slave, 2 third group of the record's observations.
int PtlNovatelPackage_TRACKSTAT(const SolutionRecord* sol, const LogSubscription* sub, uint8_t* out,
                                LogHeaderInfo* hd, int group);
int PtlNovatelPackage_RANGECMP(const SolutionRecord* sol, const LogSubscription* sub, uint8_t* out,
                               LogHeaderInfo* hd);
int PtlNovatelPackage_RANGECMP_1(const SolutionRecord* sol, const LogSubscription* sub, uint8_t* out,
                                 LogHeaderInfo* hd);
// The ionosphere/UTC record of channel 6, or none (a zero TIME record).
int PtlNovatelPackage_TIME(const IonUtcRecord* ion, const LogSubscription* sub, uint8_t* out,
                           LogHeaderInfo* hd);
// One log per system whose visibility record has entries, back to back; their total.
int PtlNovatelPackage_SATVIS2(const SolutionRecord* sol, const LogSubscription* sub, uint8_t* out,
                              LogHeaderInfo* hd);
int PtlVadarodPackage_AGRIC(const SolutionRecord* sol, const LogSubscription* sub, uint8_t* out,
                            LogHeaderInfo* hd);

// ENU averaging on and off: the ENU-offset assist bit (0x40) of the receiver
// state's INS configuration and of the running engine, a fresh average, and the
// engine's assist flags to MainApp.  Called by the LOG, UNLOG and UNLOGALL commands.
void SmoothEnu_Init();
void SmoothEnu_DeInit();
