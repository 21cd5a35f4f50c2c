// Small helpers the command handlers share: reply text, parsed records and relaxed field access.
#pragma once

#include <atomic>
#include <cstdarg>
#include <cstdio>

#include "hal/base/shared_field.h"
#include "hal/command/command_dispatch.h"

namespace command_helpers {

inline constexpr int kTextLimit = 8192;  // reply texts stay below this

// Writes from the start of the text; the length written.
[[gnu::format(printf, 2, 3)]] inline int Write(char* text, const char* format, ...) {
    if (!text) return 0;
    va_list ap;
    va_start(ap, format);
    const int n = std::vsnprintf(text, kTextLimit, format, ap);
    va_end(ap);
    return n < 0 ? 0 : n;
}

// The record a parser filled.
template <class T>
const T& As(const void* r) {
    return *static_cast<const T*>(r);
}

// Answers the command with the text and gives back result.
inline int Reply(const CommandCall& c, int kind, const char* text, int result) {
    respondInstruct(c.reply, kind, c.port, text);
    return result;
}

// A field of a shared record that other tasks read or write meanwhile.
using shared_field::Load;
using shared_field::Store;

}  // namespace command_helpers
