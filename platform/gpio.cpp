/*
 * Forwards each GPIO call to the function table of the plugged-in board. One template picks the
 * member and checks both the table and the line, so the wrappers differ only in their arguments
 * and fallback value. The table pointer is the only state.
 */
#include "platform/gpio.h"

#include <atomic>

#include "platform/unplugged.h"

namespace {

std::atomic<const GpioOps*> g_gpio{nullptr};

// The member of the plugged-in board for a valid line, else null.
template <typename F>
F Op(F GpioOps::*member, uint32_t line) {
    // A single load serves the test and the member access, so unplugging in between cannot yield a
    // null table.
    const GpioOps* g = g_gpio.load(std::memory_order_acquire);
    if (!g) platformReportUnplugged(BoardInterface::Gpio);
    // A line of -1 arrives as 4294967295 and fails the range test.
    return g && line < static_cast<uint32_t>(GPIO_LINE_NUM) ? g->*member : nullptr;
}

}  // namespace

void gpioRegister(const GpioOps* ops) {
    // Pairs with the acquire load in Op: whoever sees the pointer also sees the table's contents.
    g_gpio.store(ops, std::memory_order_release);
}

int vxbGpioAlloc(uint32_t line) {
    auto f = Op(&GpioOps::alloc, line);
    return f ? f(line) : -1;
}
int vxbGpioFree(uint32_t line) {
    auto f = Op(&GpioOps::free, line);
    return f ? f(line) : -1;
}
int vxbGpioSetDir(uint32_t line, uint32_t direction) {
    auto f = Op(&GpioOps::setDir, line);
    return f ? f(line, direction) : -1;
}
int vxbGpioSetValue(uint32_t line, uint32_t level) {
    auto f = Op(&GpioOps::setValue, line);
    return f ? f(line, level) : -1;
}
int vxbGpioGetValue(uint32_t line) {
    auto f = Op(&GpioOps::getValue, line);
    // The result is a level, so the fallback is 0 rather than -1.
    return f ? f(line) : 0;
}
int vxbGpioIntConfig(uint32_t line, int trigger, int polarity) {
    auto f = Op(&GpioOps::intConfig, line);
    return f ? f(line, trigger, polarity) : -1;
}
int vxbGpioIntConnect(uint32_t line, GpioIsr isr, void* arg) {
    auto f = Op(&GpioOps::intConnect, line);
    return f ? f(line, isr, arg) : -1;
}
int vxbGpioIntDisconnect(uint32_t line, GpioIsr isr, void* arg) {
    auto f = Op(&GpioOps::intDisconnect, line);
    return f ? f(line, isr, arg) : -1;
}
int vxbGpioIntEnable(uint32_t line, GpioIsr isr, void* arg) {
    auto f = Op(&GpioOps::intEnable, line);
    return f ? f(line, isr, arg) : -1;
}
int vxbGpioIntDisable(uint32_t line, GpioIsr isr, void* arg) {
    auto f = Op(&GpioOps::intDisable, line);
    return f ? f(line, isr, arg) : -1;
}
