// Small printf-style formatter for integers, characters and texts: %d %u %x %X
// %c %s %%, an optional "0" fill flag and a decimal width.  Arguments are read
// at their own width (int, unsigned int, a text pointer).
//
// The callback registered with init_printf is shared by all tasks; it and its
// context are stored and read together under one lock, so tfp_printf never
// pairs one registration's callback with another's context.
#pragma once

#include <cstdarg>

typedef void (*putcf)(void* putp, char c);

void tfp_format(void* putp, putcf putf, const char* fmt, va_list va);
void init_printf(void* putp, putcf putf);
// Without a registered callback the output is discarded.
void tfp_printf(const char* fmt, ...);
// The buffer must hold the whole text and its terminator.
void tfp_sprintf(char* s, const char* fmt, ...);
