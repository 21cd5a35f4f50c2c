/*
 * Drives the board's analog inputs, power chip, power-off, pin groups and SD card through platform
 * calls. The board type in the shared receiver state picks the ADC channel table and the power-off
 * method, so that state must be handed down before vxADC_Init or PMIC_POWOFF runs. Power chip
 * accesses go through pmicRead and pmicWrite to one I2C routine, which locks the controller for a
 * single transfer at a time. vxSDHC_Init raises the ready flag that both card size queries test
 * before they open the volume.
 */
#include "source/board_periph.h"

#include <atomic>
#include <mutex>
#include <string>
#include <system_error>

#include "platform/gpio.h"
#include "platform/os.h"
#include "platform/periph.h"
#include "runtime/os_wrap.h"
#include "runtime/trace.h"
#include "source/board_state.h"

namespace {

bool typeIn(uint32_t type, std::initializer_list<uint32_t> types) {
    for (uint32_t t : types) {
        if (t == type) return true;
    }
    return false;
}

// Without a receiver state the type reads as 0, which is in none of the type lists below, so ADC
// set-up and power-off then do nothing.
uint32_t boardType() {
    const RcvBoardState* s = Source_GetRcvState();
    return s ? s->boardType : 0;
}

std::string errorText(int error) {
    return std::error_code(error, std::generic_category()).message();
}

// ---- ADC ----

constexpr int kAdcChannels = 7;
// The index is the caller's channel 0-6; the value is used both as the ADC input selected and as
// the GPIO line made an input.
constexpr int channel_Q7_V1_4[kAdcChannels] = {4, 8, 3, 5, 7, 2, 6};
// Channels 0 and 1 both map to input 4 in this table and the next, so they measure the same input.
constexpr int channel_Q7_V2_0[kAdcChannels] = {4, 4, 3, 5, 7, 2, 6};
constexpr int channel_W9_3_V1_0[kAdcChannels] = {4, 4, 6, 5, 3, 7, 2};

struct Adc {
    std::mutex lock;
    int fd = -1;
    int channel[kAdcChannels] = {};
    double reference = 0;
    bool initialised = false;
};
Adc g_adc;

}  // namespace

void vxADC_Init() {
    const uint32_t type = boardType();
    const int* table = nullptr;
    double reference = 0;
    if (typeIn(type, {2, 3})) {
        table = channel_Q7_V1_4;
        reference = 3.1;
    } else if (typeIn(type, {4, 11, 12, 13, 14, 15})) {
        table = channel_Q7_V2_0;
        reference = 3.3;
    } else if (typeIn(type, {7, 9, 10})) {
        table = channel_W9_3_V1_0;
        reference = 3.3;
    }
    // An unlisted board type leaves before the lock, so an earlier initialisation stays as it was.
    if (!table) return;
    std::lock_guard<std::mutex> hold(g_adc.lock);
    // A repeated initialisation closes the old handle first; otherwise it would be lost when fd is
    // overwritten below.
    if (g_adc.fd >= 0) adcClose(g_adc.fd);
    for (int i = 0; i < kAdcChannels; ++i) g_adc.channel[i] = table[i];
    g_adc.reference = reference;
    g_adc.fd = adcOpen("/adc0");
    if (g_adc.fd < 0) trace(1, "open ADC err\n");
    for (int ch : g_adc.channel) {
        vxbGpioAlloc(static_cast<uint32_t>(ch));
        vxbGpioSetDir(static_cast<uint32_t>(ch), GPIO_DIR_INPUT);
    }
    // Set even when the open failed, which is why vxADC_GetVolt tests the handle as well as this
    // flag.
    g_adc.initialised = true;
}

void vxADC_DeInit() {
    std::lock_guard<std::mutex> hold(g_adc.lock);
    g_adc.initialised = false;
    if (g_adc.fd >= 0) adcClose(g_adc.fd);
    g_adc.fd = -1;
    for (int& ch : g_adc.channel) ch = 0;
}

double vxADC_GetVolt(int channel) {
    if (channel < 0 || channel >= kAdcChannels) return 0.0;
    std::lock_guard<std::mutex> hold(g_adc.lock);
    if (!g_adc.initialised || g_adc.fd < 0) return 0.0;
    if (adcIoctl(g_adc.fd, ADC_REQ_SELECT, g_adc.channel[channel]) != 0) return 0.0;
    uint8_t raw[20];
    const int n = adcRead(g_adc.fd, raw, sizeof raw);
    // Samples are two bytes, low byte first, so one read brings at most 10; an odd trailing byte
    // is dropped by the division.
    const int samples = n > 0 ? n / 2 : 0;
    if (samples == 0) return 0.0;
    uint32_t sum = 0;
    for (int i = 0; i < samples; ++i) sum += static_cast<uint32_t>(raw[2 * i] | (raw[2 * i + 1] << 8));
    // With a 3.3 V reference and a mean sample of 2048 this gives 3.3 * 2048 / 4096 = 1.65 V.
    return g_adc.reference * (static_cast<double>(sum) / samples) / 4096.0;
}

// ---- I2C ----

namespace {
// One transfer on unit 0 under the controller's lock: the register phase, then
// body; stop, unlock and release after it whatever happened.  length or 0.
template <typename Body>
int i2cTransfer(uint8_t address, uint8_t reg, int length, Body body) {
    I2cController* c = i2cAcquire(0);
    if (!c) return 0;
    if (i2cLock(c) != 0) {
        i2cRelease(c);
        return 0;
    }
    // The chain stops at the first step that fails, so body runs only once the device has taken
    // its address and the register number. The address byte holds the 7-bit address above a zero
    // write bit: address 8 is sent as 0x10.
    bool ok = i2cStart(c) == 0 && i2cWriteByte(c, static_cast<uint8_t>(address << 1)) == 0 &&
              i2cWriteByte(c, reg) == 0 && body(c);
    // The stop is sent after a failed step too, and a failing stop turns an otherwise good
    // transfer into a 0 result.
    if (i2cStop(c) != 0) ok = false;
    i2cUnlock(c);
    i2cRelease(c);
    return ok ? length : 0;
}
}  // namespace

int I2C_Read(uint8_t address, uint8_t reg, uint8_t* buffer, int length) {
    if (!buffer || length <= 0) return 0;
    const uint8_t r = static_cast<uint8_t>(length >= 2 ? reg | 0x80 : reg);  // auto-increment
    return i2cTransfer(address, r, length, [&](I2cController* c) {
        // A second start without a stop turns the bus round from writing the register number to
        // reading; the low bit set marks a read, so address 8 is sent as 0x11.
        if (i2cStart(c) != 0 || i2cWriteByte(c, static_cast<uint8_t>((address << 1) | 1)) != 0) return false;
        for (int i = 0; i < length; ++i) {
            // The last argument is true for the final byte only, where an I2C master withholds its
            // acknowledge to end the read. A failure midway leaves the bytes already received in
            // the buffer.
            if (i2cReadByte(c, &buffer[i], i == length - 1) != 0) return false;
        }
        return true;
    });
}

int I2C_Write(uint8_t address, uint8_t reg, const uint8_t* buffer, int length) {
    if (!buffer || length <= 0) return 0;
    return i2cTransfer(address, reg, length, [&](I2cController* c) {
        for (int i = 0; i < length; ++i) {
            if (i2cWriteByte(c, buffer[i]) != 0) return false;
        }
        return true;
    });
}

namespace {
uint8_t pmicRead(uint8_t reg) {
    uint8_t v = 0;
    I2C_Read(PMIC_I2C_ADDRESS, reg, &v, 1);
    return v;
}
int pmicWrite(uint8_t reg, uint8_t value) {
    return I2C_Write(PMIC_I2C_ADDRESS, reg, &value, 1);
}
}  // namespace

void PMICGetVoltage(double* volts) {
    const int sw3a = pmicRead(60), sw2 = pmicRead(53), sw1ab = pmicRead(32);
    // Codes step by 25 mV from a base of 400 mV, or 300 mV for SW1AB: SW3A code 32 gives (0.8 +
    // 0.4) * 1000 = 1200 mV. Codes above the limits are reported as 0.
    const double v[3] = {sw3a > 62 ? 0.0 : (sw3a * 0.025 + 0.4) * 1000.0,
                         sw2 > 113 ? 0.0 : (sw2 * 0.025 + 0.4) * 1000.0,
                         sw1ab > 62 ? 0.0 : (sw1ab * 0.025 + 0.3) * 1000.0};
    if (volts) {
        for (int i = 0; i < 3; ++i) volts[i] = v[i];
    }
    trace(1, "Volatage SW3A:%.3fmv SW2:%.3fmv SW1AB:%.3fmv.\n", v[0], v[1], v[2]);
}

int PMICInitProtection() {
    struct Bit {
        uint8_t reg, bit;
    };
    constexpr Bit kBits[] = {{27, 0x80}, {36, 0x01}, {50, 0x01}, {57, 0x01},
                             {64, 0x01}, {71, 0x01}, {78, 0x01}};
    int result = 0;
    // Each register is read, its bit or-ed in and the result written back, so the other bits keep
    // the values just read.
    for (const Bit& b : kBits) result = pmicWrite(b.reg, static_cast<uint8_t>(pmicRead(b.reg) | b.bit));
    return result;
}

void PMICSetVoltP3(int millivolts) {
    if (millivolts < 1125 || millivolts > 1200) {
        trace(0, "Set Voltage %d mv exceed limit.\n", millivolts);
        return;
    }
    // Codes 17 to 20 stand for 1125 to 1200 mV in 25 mV steps. The integer division rounds down:
    // 1160 gives 35 / 25 + 17 = 18, the code of 1150 mV.
    const int code = (millivolts - 1125) / 25 + 17;
    pmicWrite(46, static_cast<uint8_t>(code));
    trace(0, "Set P3 volt %d mv reg %x\n", millivolts, code);
}

void PMICSetVoltage() {
    // Lowers P3 in 25 mV steps (codes 19, 18, 17) with a 100 ms wait after each, ending at 1125
    // mV.
    for (int mv : {1175, 1150, 1125}) {
        PMICSetVoltP3(mv);
        mssleep(100);
    }
}

void PMICResetVoltP3() {
    // Code 20 is what PMICSetVoltP3 computes for 1200 mV.
    pmicWrite(46, 20);
    trace(0, "Reset P3 volt 1.2V\n");
}

uint8_t GetVolPoint(int millivolts, int kind) {
    if (millivolts < 600 || millivolts > 1500) return 0;
    int code = 0;
    // Inverse of the formulas in PMICGetVoltage, rounded down to a 25 mV step: 1200 mV gives 36
    // for kind 1 and 32 for kind 0. Kind 2 above 1250 mV and unknown kinds give 0. The largest
    // code is 48, so the byte never overflows.
    if (kind == 1) {
        code = (millivolts - 300) / 25;
    } else if (kind == 0 || (kind == 2 && millivolts <= 1250)) {
        code = (millivolts - 400) / 25;
    }
    return static_cast<uint8_t>(code & 0xFF);
}

// ---- secure low-power block and power-off ----

uintptr_t m_SNVSBase = 0;

// Overwrites the base without unmapping an earlier window, so pair each call with PMIC_SNVSDeInit.
void PMIC_SNVSInit() {
    uintptr_t virt = 0;
    const int error = memMap(SNVS_PHYS_BASE, SNVS_SIZE, &virt);
    if (error != 0) {
        m_SNVSBase = 0;
        trace(0, "SNVS: Addr err=%d\n", error);
        return;
    }
    m_SNVSBase = virt;
    trace(0, "SNVS: Reg 0x%X\n", static_cast<unsigned>(virt));
}

int PMIC_SNVSDeInit() {
    if (m_SNVSBase == 0) return 0;
    const int error = memUnmap(m_SNVSBase, SNVS_SIZE);
    if (error != 0) {
        trace(0, "SNVS: Addr Unmap err=%d\n", error);
    } else {
        trace(0, "SNVS: Addr Unmap OK\n");
    }
    // Cleared even when the unmap failed, so a second call returns at once and no caller uses the
    // old address.
    m_SNVSBase = 0;
    return 0;
}

void PMIC_POWOFF() {
    const uint32_t type = boardType();
    auto linesLow = [](std::initializer_list<uint32_t> order) {
        // All three lines become outputs before the first is driven low, so no set-up work falls
        // between the switching steps, whose order depends on the board type.
        for (uint32_t line : {0u, 18u, 1u}) {
            vxbGpioAlloc(line);
            vxbGpioSetDir(line, GPIO_DIR_OUTPUT);
        }
        for (uint32_t line : order) vxbGpioSetValue(line, 0);
    };
    if (typeIn(type, {4, 7, 11, 12, 13, 14, 15})) {
        linesLow({0, 18, 1});
    } else if (type == 10) {
        linesLow({18, 0, 1});
    } else if (typeIn(type, {1, 2, 3})) {
        PMIC_SNVSInit();
        if (m_SNVSBase == 0) {
            trace(0, "Invalid SNVSBase\n");
            return;
        }
        const uintptr_t lpcr = m_SNVSBase + SNVS_LPCR;
        // Sets bits 5 and 6 and keeps the rest of the register as read.
        memWrite32(lpcr, memRead32(lpcr) | 0x60);  // the processor switches its supply off
        PMIC_SNVSDeInit();
    }
}

int PMIC_INTBSet(int value) {
    return value;
}

// ---- pin multiplexing ----

int VxPinMux_SwitchByName(const char* name, int unit, int id) {
    PinMuxDevice* d = pinMuxAcquire(name, unit);
    if (!d) {
        trace(0, "Dev %s-%d not found\n", name ? name : "", unit);
        return -1;
    }
    const int result = vxbPinMuxEnableById(d, id);
    pinMuxRelease(d);
    if (result != 0) {
        trace(0, "Dev %s-%d PinMuxSet %d Enable failed\n", name, unit, id);
        return -1;
    }
    return 0;
}

int VxPinMux_DevPinMuxSet(int code, int on) {
    // Codes 11 and 15 pass on itself as the group instead, so there switching on selects group 1;
    // on must be 0 or 1 for them. Codes 6 and 7 ignore it and take group 0 of GPIO units 1 and 2.
    const int offId = on ? 0 : 1;  // group 0 when switching on, 1 when off
    if (code >= 0 && code <= 4) return VxPinMux_SwitchByName("imx-sio", code, offId);
    if (code == 6 || code == 7) return VxPinMux_SwitchByName("imx-gpio", code - 5, 0);
    if (code == 10 || code == 12) return VxPinMux_SwitchByName("imx-ecspi", code - 10, offId);
    if (code == 11) return VxPinMux_SwitchByName("imx-ecspi", 1, on);
    if (code == 13) return VxPinMux_SwitchByName("flexcan", 0, offId);
    if (code == 14 || code == 16) return VxPinMux_SwitchByName("i2c", 0, offId);
    if (code == 15) return VxPinMux_SwitchByName("i2c", 1, on);
    // Codes without a mapping, such as 5, change nothing and still report success.
    return 0;
}

// ---- SD card ----

void vxSDHC_Init(RcvBoardState* state) {
    if (!state) return;
    std::atomic_ref<uint8_t> ready(state->sdReady);
    // Lowered before probing, so the size queries return 0 until the card is known to be usable;
    // each early return below leaves it so.
    ready.store(0);
    if (!sdDevicePresent("sdStorage", 0)) {
        trace(0, "SDCard:Probe Failed\n");
        return;
    }
    // taskDelay counts ticks, so three times the tick rate waits three seconds.
    taskDelay(3 * sysClkRateGet());
    const int raw = sdOpen("/sd0");
    const int rawB = sdOpen("/sd0b");
    const int volume = sdVolumeExists("/sd0a");
    // The card is kept as it is only if the volume /sd0a exists and neither /sd0 nor /sd0b opens.
    // Otherwise it is partitioned and formatted anew, which loses its contents.
    if (!volume || raw >= 0 || rawB >= 0) {
        trace(0, "%d %d %d\n", raw, rawB, volume);
        if (raw >= 0) sdClose(raw);
        if (rawB >= 0) sdClose(rawB);
        // The clean goes to the first device that opened, or to /sd0a when neither did.
        const char* clean = raw >= 0 ? "/sd0" : rawB >= 0 ? "/sd0b" : "/sd0a";
        if (int e = sdPartitionClean(clean); e != 0) {
            trace(0, "SDCard:Partition Clean Failed %s\n", errorText(e).c_str());
            return;
        }
        if (int e = sdPartitionCreate("/sd0", 1); e != 0) {
            trace(0, "SDCard:Partition Create Failed %s\n", errorText(e).c_str());
            return;
        }
        if (int e = sdFormat("/sd0a"); e != 0) {
            trace(0, "SDCard:Fs Format Failed %s\n", errorText(e).c_str());
            return;
        }
    }
    ready.store(1);
    trace(1, "SDCard:Init Ok\n");
}

namespace {
// Opens the volume and asks it with request; 0 when not ready or on failure.
template <typename Ask>
int64_t askVolume(Ask ask) {
    RcvBoardState* s = Source_GetRcvState();
    if (!s || std::atomic_ref<uint8_t>(s->sdReady).load() == 0) return 0;
    const int fd = sdOpen("/sd0a");
    if (fd < 0) return 0;
    int64_t bytes = 0;
    const bool ok = ask(fd, &bytes);
    sdClose(fd);
    return ok ? bytes : 0;
}
}  // namespace

int64_t vxSDHC_GetFreeBytes() {
    return askVolume([](int fd, int64_t* bytes) {
        if (sdIoctl(fd, SD_REQ_FREE_BYTES, bytes) != 0) return false;
        trace(1, "SDCard:Fs free bytes %lld\n", static_cast<long long>(*bytes));
        return true;
    });
}

int64_t vxSDHC_GetTotalBytes() {
    return askVolume([](int fd, int64_t* bytes) {
        SdFsStatus st{};
        if (sdIoctl(fd, SD_REQ_FS_STATUS, &st) != 0) return false;
        *bytes = st.blockSize * st.blocks;
        trace(1, "SDCard:Fs total bytes %lld\n", static_cast<long long>(*bytes));
        return true;
    });
}
