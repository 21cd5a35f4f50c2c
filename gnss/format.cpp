// Small formatter.
#include "gnss/format.h"

#include <climits>
#include <mutex>

namespace {

std::mutex g_printfLock;
putcf g_putf = nullptr;
void* g_putp = nullptr;

// Digits of an unsigned value into buf (12 bytes), returns the text.
char* utoa(unsigned int value, unsigned int base, bool upper, char* buf) {
    const char* digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
    // Digits go in from the right. The largest value, 4294967295, fills buf[1] to buf[10] before
    // the terminator at buf[11], which leaves buf[0] free for the minus sign that tfp_format puts
    // in front.
    char* p = buf + 11;
    *p = '\0';
    // Runs at least once, so zero gives "0" and not an empty text.
    do {
        *--p = digits[value % base];
        value /= base;
    } while (value);
    return p;
}

// Pads on the left up to width; a longer text is written whole.
void putText(void* putp, putcf putf, int width, char fill, const char* text) {
    int len = 0;
    for (const char* q = text; *q; q++) len++;
    for (int i = len; i < width; i++) putf(putp, fill);
    for (; *text; text++) putf(putp, *text);
}

// The context p is the address of a write cursor, which moves on by one with each character.
void putBuffer(void* p, char c) {
    char** s = static_cast<char**>(p);
    *(*s)++ = c;
}

}  // namespace

void tfp_format(void* putp, putcf putf, const char* fmt, va_list va) {
    if (!fmt || !putf) return;
    char buf[12];
    char ch;
    while ((ch = *fmt++) != '\0') {
        if (ch != '%') {
            putf(putp, ch);
            continue;
        }
        char fill = ' ';
        int width = 0;
        ch = *fmt++;
        if (ch == '0') {
            fill = '0';
            ch = *fmt++;
        }
        while (ch >= '0' && ch <= '9') {
            int digit = ch - '0';
            // Stops at INT_MAX, since signed overflow would be undefined.
            width = width > (INT_MAX - digit) / 10 ? INT_MAX : width * 10 + digit;
            ch = *fmt++;
        }
        switch (ch) {
            case '\0':
                // fmt already points past the terminator here, so another turn of the loop would
                // read beyond the format text.
                return;
            case 'd': {
                int v = va_arg(va, int);
                // The magnitude is formed unsigned so that INT_MIN is exact.
                unsigned int mag = v < 0 ? 0u - static_cast<unsigned int>(v) : static_cast<unsigned int>(v);
                char* text = utoa(mag, 10, false, buf);
                if (v < 0) *--text = '-';
                putText(putp, putf, width, fill, text);
                break;
            }
            case 'u':
                putText(putp, putf, width, fill, utoa(va_arg(va, unsigned int), 10, false, buf));
                break;
            case 'x':
            case 'X':
                putText(putp, putf, width, fill, utoa(va_arg(va, unsigned int), 16, ch == 'X', buf));
                break;
            case 'c':
                putf(putp, static_cast<char>(va_arg(va, int)));
                break;
            case 's': {
                const char* text = va_arg(va, const char*);
                // Texts are padded with spaces even under the 0 flag, and a null pointer prints as
                // an empty text.
                putText(putp, putf, width, ' ', text ? text : "");
                break;
            }
            case '%':
                putf(putp, '%');
                break;
            default:
                break;
        }
    }
}

void init_printf(void* putp, putcf putf) {
    std::lock_guard<std::mutex> lock(g_printfLock);
    g_putf = putf;
    g_putp = putp;
}

void tfp_printf(const char* fmt, ...) {
    putcf putf;
    void* putp;
    {
        // The pair is copied out so that the callback runs without the lock; a callback that
        // itself calls tfp_printf then does not deadlock.
        std::lock_guard<std::mutex> lock(g_printfLock);
        putf = g_putf;
        putp = g_putp;
    }
    if (!putf) return;
    va_list va;
    va_start(va, fmt);
    tfp_format(putp, putf, fmt, va);
    va_end(va);
}

void tfp_sprintf(char* s, const char* fmt, ...) {
    if (!s) return;
    va_list va;
    va_start(va, fmt);
    // putBuffer advances the local s through its address, so afterwards s points just past the
    // last character, where the terminator belongs.
    tfp_format(&s, putBuffer, fmt, va);
    va_end(va);
    *s = '\0';
}
