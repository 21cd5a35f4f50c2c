// Trace facility: every diagnostic line of the module goes through trace().
#pragma once

#include <cstddef>
#include "platform/os.h"

// The attribute lets the compiler check the arguments against the format, which is the second
// parameter here.
void trace(int level, const char* format, ...) __attribute__((format(printf, 2, 3)));
int gettracelevel();
int tracelevel(int level);
int gettracelevelapp();
int tracelevelapp(int level);

void SetTrace(int mode);  // 0 console, 1 log
int InitLogPre();
int InitLog();
// The tasks call this with 0 when they start and LogDelete(0) when they end; keep the two calls
// paired on each way out of a task.
int LogAdd(TASK_ID taskId, int ringSize);
int LogDelete(TASK_ID taskId);
void LogTrace(const char* data, int length);
void tracemat(int level, const double* A, int n, int m, int p, int q);
void traceimat(int level, const int* A, int n, int m, int p);
void matfprint_l(const double* A, int n, int m, int p, int q);

void OruLog(int level, const char* format, ...) __attribute__((format(printf, 2, 3)));
// File and line come before the format, so the attribute counts from the fourth parameter.
void OruLogTrace(int level, const char* file, int line, const char* format, ...)
    __attribute__((format(printf, 4, 5)));
void OruLogHex(int level, const unsigned char* data, int length);
void OruLogHexStr(const char* title, const unsigned char* data, int length);
void OruLogU8(const char* title, const unsigned char* data, int length);
