// Board peripherals over the platform's devices: the analog inputs, the power
// chip on I2C unit 0, the secure low-power block that switches the board off,
// pin multiplexing by device, and the SD card.  The board type and the SD-ready
// flag live in the handed-down receiver state.
#pragma once

#include <cstdint>

struct RcvBoardState;

// ---- ADC ----
// The ADC state (handle, channel table, reference, flag) is guarded by one lock,
// so a channel select and its read are never split by another reader.
void vxADC_Init();
void vxADC_DeInit();
// Volts of channel index 0-6: reference x mean sample / 4,096; 0 when not
// initialised, the device did not open, or no complete sample came.
double vxADC_GetVolt(int channel);

// ---- I2C and the power chip ----
constexpr int PMIC_I2C_ADDRESS = 8;
// Register transfers on I2C unit 0, each holding the controller's lock; length,
// or 0 after any failure.
int I2C_Read(uint8_t address, uint8_t reg, uint8_t* buffer, int length);
int I2C_Write(uint8_t address, uint8_t reg, const uint8_t* buffer, int length);
// SW3A, SW2 and SW1AB in mV into volts[0..2] (when given).
void PMICGetVoltage(double* volts);
int PMICInitProtection();
void PMICSetVoltP3(int millivolts);
void PMICSetVoltage();
void PMICResetVoltP3();
// Register code of a voltage for a regulator kind (0, 1, 2); 0 outside the range.
uint8_t GetVolPoint(int millivolts, int kind);

// ---- secure low-power block and power-off ----
constexpr uint64_t SNVS_PHYS_BASE = 0x020CC000;
constexpr uint32_t SNVS_SIZE = 0x4000;
constexpr uint32_t SNVS_LPCR = 0x38;
extern uintptr_t m_SNVSBase;  // the mapped window, 0 when not mapped
void PMIC_SNVSInit();
int PMIC_SNVSDeInit();
void PMIC_POWOFF();
int PMIC_INTBSet(int value);

// ---- pin multiplexing ----
int VxPinMux_DevPinMuxSet(int code, int on);
int VxPinMux_SwitchByName(const char* name, int unit, int id);

// ---- SD card ----
void vxSDHC_Init(RcvBoardState* state);
int64_t vxSDHC_GetFreeBytes();
int64_t vxSDHC_GetTotalBytes();
