/*
 * Sends one ICMP echo request and waits for a matching reply until a fixed deadline. The packet is
 * built with its checksum, sent once, and incoming packets that do not match are dropped while
 * time remains. Nothing is kept between calls.
 */
#include "platform/ping.h"

#include <netinet/in.h>
#include <netinet/ip.h>
#include <netinet/ip_icmp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>

namespace {

// Adds big-endian 16-bit words, an odd last byte counting as a high half, folds the carries back
// in and complements. The fold loops because it can carry again: 0x2FFFF becomes 0x10001, then 2.
uint16_t Checksum(const uint8_t* data, size_t n) {
    uint32_t sum = 0;
    for (size_t i = 0; i + 1 < n; i += 2) sum += static_cast<uint32_t>(data[i] << 8 | data[i + 1]);
    if (n & 1) sum += static_cast<uint32_t>(data[n - 1] << 8);
    while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
    return static_cast<uint16_t>(~sum);
}

}  // namespace

int platformPing(const uint8_t address[4], int timeoutMs) {
    if (!address) return -1;
    bool raw = false;
    int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_ICMP);
    if (fd < 0) {
        fd = ::socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMP);
        raw = true;
    }
    if (fd < 0) return -2;

    static_assert(sizeof(in_addr_t) == 4);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    std::memcpy(&to.sin_addr.s_addr, address, 4);  // already in network order

    // Echo request: type 8, code 0, checksum, identifier, sequence, 8 bytes of data.
    const uint16_t ident = static_cast<uint16_t>(::getpid());
    // The identifier is the low 16 bits of the process id, high byte first: 70000 gives 0x1170,
    // sent as 0x11, 0x70.
    uint8_t packet[16] = {8,
                          0,
                          0,
                          0,
                          static_cast<uint8_t>(ident >> 8),
                          static_cast<uint8_t>(ident),
                          0,
                          1,
                          'r',
                          'c',
                          'v',
                          'p',
                          'i',
                          'n',
                          'g',
                          0};
    // The checksum bytes must still be zero while the sum is taken.
    const uint16_t sum = Checksum(packet, sizeof packet);
    packet[2] = static_cast<uint8_t>(sum >> 8);
    packet[3] = static_cast<uint8_t>(sum);
    // No broadcast permission is asked for: a broadcast address is refused at once.
    if (::sendto(fd, packet, sizeof packet, 0, reinterpret_cast<sockaddr*>(&to), sizeof to) < 0) {
        ::close(fd);
        return -1;
    }
    // Fixed once on a steady clock, so stray packets cannot prolong the wait. A timeoutMs of 0 or
    // less sends the request but reads no reply.
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    int result = -1;
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now())
                .count();
        if (left <= 0) break;
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left)) <= 0) break;
        uint8_t in[1500];
        sockaddr_in from{};
        socklen_t fl = sizeof from;
        const ssize_t n = ::recvfrom(fd, in, sizeof in, 0, reinterpret_cast<sockaddr*>(&from), &fl);
        if (n <= 0) continue;
        const uint8_t* icmp = in;
        ssize_t len = n;
        if (raw) {  // a raw socket hands the IP header too
            // The header length counts 32-bit words: a first byte of 0x45 gives 5 * 4 = 20, so at
            // least 28 bytes are needed.
            const int ihl = (in[0] & 0x0F) * 4;
            if (n < ihl + 8) continue;
            icmp = in + ihl;
            len = n - ihl;
            if (icmp[4] != packet[4] || icmp[5] != packet[5]) continue;  // another process's echo
        }
        // Type 0 is an echo reply. A raw socket pinging its own host also receives the request,
        // type 8, which is skipped here.
        if (len >= 8 && icmp[0] == 0 && std::memcmp(&from.sin_addr.s_addr, address, 4) == 0) {
            result = 0;
            break;
        }
    }
    ::close(fd);
    return result;
}
