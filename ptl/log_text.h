// Bounded text building for the log encoders: printf output appended within the
// capacity, with the frame's header and trailer.
#pragma once

#include <cstdarg>
#include <cstdio>

#include "ptl/log_frame.h"

struct LogText {
    char* out;
    int size;
    int n = 0;
    bool ok = true;

    // A frame with its ASCII (form non-zero) or abbreviated header; ok is false when
    // the header was refused.
    static LogText Framed(char* out, int size, const LogHeaderInfo* hd, const char* ascii, const char* abbrev,
                          int form) {
        LogText t{out, size};
        t.n = form ? PtlNovatelOut_SetNovatelHeaderA(out, ascii, hd)
                   : PtlNovatelOut_SetNovatelHeaderAA(out, abbrev, hd);
        if (t.n <= 0) t.ok = false;
        return t;
    }
    // The same with the ASCII name made of the abbreviated one and "A".
    static LogText Named(char* out, int size, const LogHeaderInfo* hd, const char* name, int form) {
        char full[kNovatelNameMax + 2];
        if (form) std::snprintf(full, sizeof full, "%sA", name);
        return Framed(out, size, hd, full, name, form);
    }
    __attribute__((format(printf, 2, 3))) void add(const char* fmt, ...) {
        if (!ok) return;
        va_list a;
        va_start(a, fmt);
        const int w = std::vsnprintf(out + n, static_cast<size_t>(size - n), fmt, a);
        va_end(a);
        if (w < 0 || w >= size - n) {
            ok = false;
            return;
        }
        n += w;
    }
    // The ASCII trailer after the text, or in place of its last character (a comma).
    int close() const { return ok ? PtlNovatelOut_CloseA(out, n, size) : 0; }
    int closeReplacingLast() const { return ok && n > 0 ? PtlNovatelOut_CloseA(out, n - 1, size) : 0; }
    int length() const { return ok ? n : 0; }
};
