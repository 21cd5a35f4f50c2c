/*
 * Formats the board's network address as a reply line and holds the FTP server's address and port
 * behind one lock, so a reader gets a pair that was set together.
 */
#include "hal/neighbours_command.h"

#include <cstdio>
#include <cstring>
#include <mutex>

#include "hal/hal_state.h"

int LogIPConfig(char* text) {
    HalState* hal = GetGlobalHal();
    if (!text) return 0;
    const uint8_t* a = hal ? hal->ethAddress : reinterpret_cast<const uint8_t*>("\0\0\0\0");
    // The longest line has 26 characters, so the caller's buffer needs 27 bytes with the
    // terminator.
    return std::sprintf(text, "IPCONFIG %u.%u.%u.%u\r\n", a[0], a[1], a[2], a[3]);
}

namespace {
std::mutex g_ftpLock;
uint8_t g_ftpAddress[4];
uint16_t g_ftpPort = 21;
}  // namespace

void SetFtpServerConfig(const uint8_t* address, uint16_t port) {
    std::lock_guard<std::mutex> g(g_ftpLock);
    // A null address keeps the stored one, while the port still changes.
    if (address) std::memcpy(g_ftpAddress, address, sizeof g_ftpAddress);
    g_ftpPort = port;
}

void GetFtpServerConfig(uint8_t* address, uint16_t* port) {
    std::lock_guard<std::mutex> g(g_ftpLock);
    if (address) std::memcpy(address, g_ftpAddress, sizeof g_ftpAddress);
    if (port) *port = g_ftpPort;
}
