// Device map of the serial ports: which host character device each of the
// board's serial device names ("/tyCo/1" and so on) opens.  The map is a named
// setting per board name: "/tyCo/1" is the setting "serial.tyco.1" (environment
// RCV_SERIAL_TYCO_1); the run command and the tests point them at
// pseudo-terminals.  A name without a setting opens nothing.
#pragma once

#include <cstddef>
#include <string>

// The setting key of a board device name; "" when the name holds characters
// other than letters, digits, '/', '_' and '-'.
std::string serialMapKey(const char* boardName);

// Writes the host device of a board device name into out; its length, or -1 when
// the name is not mapped or the host path does not fit (out is then "").
int serialMapDevice(const char* boardName, char* out, size_t outSize);

// Points a board device name at a host device ("" removes the mapping).
void serialMapSet(const char* boardName, const std::string& hostPath);
