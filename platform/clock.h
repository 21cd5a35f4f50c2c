// The system's microsecond and millisecond ticks (the wall clock read with
// gettimeofday) and a millisecond sleep.
#pragma once

#include <cstdint>

int64_t tickgetus();
uint32_t tickget();
void sleepms(int ms);
