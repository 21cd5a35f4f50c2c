// CAN frames through the filters of a data port on the simulated bus (half of
// the frames pass, half are kept off by the filters; none may be lost), and the
// NTRIP relay server -> caster of servers -> caster of clients -> client over
// loopback sockets.
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/settings.h"
#include "sim/canbus.h"
#include "stream/can.h"
#include "stream/ntrip.h"
#include "tests/free_port.h"

namespace {

// Even indices pass and odd ones are stopped, so a burst should deliver 128 frames of 8 bytes,
// 1024 bytes in all.
constexpr int kBurst = 256;  // frames the node puts on the bus before the port reads

void BM_CanFramesThroughFilters(benchmark::State& state) {
    canbusReset();
    CanSettings* s = CAN_GetSettings();
    // The settings are changed in place through the returned pointer, before the port and node
    // layers are initialised and the port is opened.
    s->controller[0] = {1, 500000};
    s->node[0] = {1, 0};
    CANPort_Init();
    CANNode_Init();
    char message[STR_MSG_LEN] = "";
    CanComPort* port = Open_CANCOM("CCOM1 0 NONE 0 3 10", message);
    int node = canbusNodeOpen(0);
    if (!port || node < 0) {
        state.SkipWithError("no port");
        return;
    }
    CanFrame pass{}, stop{};
    pass.id = 0x310;
    pass.length = 8;
    stop.id = 0x311;
    stop.length = 8;
    std::vector<uint8_t> buf(kBurst * 8);
    int64_t delivered = 0, lost = 0;
    for (auto _ : state) {
        for (int i = 0; i < kBurst; ++i) canbusNodeSend(node, i % 2 ? &stop : &pass);
        int want = kBurst / 2 * 8, got = 0;
        // Reading goes on until the expected bytes are in, but for 1000 tries at most, so that a
        // lost frame ends up in the count and does not hang the benchmark. A negative return ends
        // the wait as well.
        for (int tries = 0; got < want && tries < 1000; ++tries) {
            int n = Read_CANCOM(port, buf.data(), static_cast<int>(buf.size()));
            if (n < 0) break;
            got += n;
        }
        delivered += got / 8;
        // Bytes are turned back into frames: with 1000 of 1024 bytes read, 125 frames count as
        // delivered and 3 as lost.
        lost += (want - got) / 8;
    }
    state.SetItemsProcessed(delivered);
    state.counters["frames_per_s"] =
        benchmark::Counter(static_cast<double>(delivered), benchmark::Counter::kIsRate);
    // Adds the frames the bus itself dropped, so this has to be read before canbusReset below.
    state.counters["lost"] = static_cast<double>(lost + static_cast<int64_t>(canbusCounters().dropped));
    Close_CANCOM(port);
    canbusReset();
}
BENCHMARK(BM_CanFramesThroughFilters)->UseRealTime();

// One thread drives all four ends. Data goes from server to casterS, is copied by hand to casterC
// and is read by client; each loop therefore has to serve every end in turn, since nobody else
// would move the data on.
void BM_NtripRelay(benchmark::State& state) {
    platformSetSetting("net.listen_address", "127.0.0.1");
    platformSetSetting("stream.tcp_reconnect_ms", "5");
    char m[4][STR_MSG_LEN] = {};
    std::string ps = std::to_string(FreePort()), pc = std::to_string(FreePort());
    NtripCaster* casterS = openntripc((":pw@:" + ps).c_str(), 0, m[0]);
    NtripCaster* casterC = openntripc(("u:pw@:" + pc).c_str(), 1, m[1]);
    NtripPort* server = openntrip((":pw@127.0.0.1:" + ps + "/M").c_str(), 0, m[2]);
    NtripPort* client = openntrip(("u:pw@127.0.0.1:" + pc + "/M").c_str(), 1, m[3]);
    if (!casterS || !casterC || !server || !client) {
        state.SkipWithError("open failed");
        return;
    }
    std::vector<char> block(65536, 0x5A), buf(65536);
    // Connect both ends first.
    for (int i = 0; i < 20000 && (client->state != 2 || server->state != 2); ++i) {
        // The calls with length zero carry no payload and only move the connection state of their
        // end forward. The casters are polled in the same round because the two ports cannot reach
        // state 2 without them. The sleeps alone allow 20000 x 100 µs, so about 2 s, before giving
        // up.
        readntrip(client, buf.data(), 0, m[3]);
        writentrip(server, nullptr, 0, m[2]);
        int slot;
        readntripc(casterS, buf.data(), 1, &slot, m[0]);
        writentripc(casterC, nullptr, 0, m[1]);
        usleep(100);
    }
    if (client->state != 2 || server->state != 2) {
        state.SkipWithError("no connection");
        return;
    }
    int64_t bytes = 0;
    for (auto _ : state) {
        size_t sent = 0, received = 0;
        while (received < block.size()) {
            if (sent < block.size()) {
                // A write may take less than offered, so sent grows by what was accepted. If all
                // is accepted, the 65536 bytes go out in four portions of 16384.
                int n = writentrip(server, block.data() + sent,
                                   static_cast<int>(std::min<size_t>(16384, block.size() - sent)), m[2]);
                if (n > 0) sent += static_cast<size_t>(n);
            }
            int slot;
            int n = readntripc(casterS, buf.data(), 16384, &slot, m[0]);
            // The bytes have already left casterS at this point. If casterC took only some of
            // them, received could never reach the block size and the loop would not end, so a
            // short write stops the benchmark.
            if (n > 0 && writentripc(casterC, buf.data(), n, m[1]) != n) {
                state.SkipWithError("caster write failed");
                return;
            }
            n = readntrip(client, buf.data(), static_cast<int>(buf.size()), m[3]);
            if (n > 0) received += static_cast<size_t>(n);
        }
        bytes += static_cast<int64_t>(received);
    }
    state.SetBytesProcessed(bytes);
    closentrip(server);
    closentrip(client);
    closentripc(casterS);
    closentripc(casterC);
}
// Wall time is used because the throughput also depends on the socket work done by the kernel, not
// just on the CPU time of this thread.
BENCHMARK(BM_NtripRelay)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
