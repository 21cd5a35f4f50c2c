// The board's GPIO lines 0-127: allocation, direction, level and interrupts.  A
// board fills a GpioOps table and the program plugs it in with gpioRegister; the
// vxbGpio... functions are thin calls through it (without a board: -1, level 0).
//
// Interrupt routines run on the board's one dispatcher thread, one at a time,
// never in a signal handler.  A level-triggered line whose routine disabled it
// runs the routine again when it is re-enabled while still active.
#pragma once

#include <cstdint>

constexpr int GPIO_LINE_NUM = 128;

constexpr uint32_t GPIO_DIR_INPUT = 0;
constexpr uint32_t GPIO_DIR_OUTPUT = 1;

// Interrupt trigger codes and polarity codes.
constexpr int GPIO_INTR_EDGE = 1;
constexpr int GPIO_INTR_LEVEL = 2;
constexpr int GPIO_POLAR_LOW = 0;   // level low, or the falling edge
constexpr int GPIO_POLAR_HIGH = 1;  // level high, or the rising edge
constexpr int GPIO_POLAR_BOTH = 2;  // both edges (edge trigger only)

using GpioIsr = void (*)(void* arg);

// Each returns 0, or -1 for a line outside 0-127, a line not allocated or no board.
int vxbGpioAlloc(uint32_t line);
int vxbGpioFree(uint32_t line);
int vxbGpioSetDir(uint32_t line, uint32_t direction);
int vxbGpioSetValue(uint32_t line, uint32_t level);
int vxbGpioGetValue(uint32_t line);  // 0 or 1 (0 without a board)
int vxbGpioIntConfig(uint32_t line, int trigger, int polarity);
int vxbGpioIntConnect(uint32_t line, GpioIsr isr, void* arg);
int vxbGpioIntDisconnect(uint32_t line, GpioIsr isr, void* arg);
int vxbGpioIntEnable(uint32_t line, GpioIsr isr, void* arg);
int vxbGpioIntDisable(uint32_t line, GpioIsr isr, void* arg);

struct GpioOps {
    int (*alloc)(uint32_t line);
    int (*free)(uint32_t line);
    int (*setDir)(uint32_t line, uint32_t direction);
    int (*setValue)(uint32_t line, uint32_t level);
    int (*getValue)(uint32_t line);
    int (*intConfig)(uint32_t line, int trigger, int polarity);
    int (*intConnect)(uint32_t line, GpioIsr isr, void* arg);
    int (*intDisconnect)(uint32_t line, GpioIsr isr, void* arg);
    int (*intEnable)(uint32_t line, GpioIsr isr, void* arg);
    int (*intDisable)(uint32_t line, GpioIsr isr, void* arg);
};
// Plugs the board's GPIO in (null: none).  The table must outlive every call.
void gpioRegister(const GpioOps* ops);
