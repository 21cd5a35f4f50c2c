// Str_IsNetNeedUpdate reports a changed connection of a TCP server or client,
// and also of an NTRIP caster (its TCP server), so that the receive task rebuilds
// its descriptor set.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "free_port.h"
#include "platform/settings.h"
#include "stream/stream.h"
#include "stream/tcpip.h"
#include "stream_fixture.h"

namespace {

// The kernel completes the handshake from the listen backlog, so true means only that the
// connection is pending, not that the server has accepted it. Callers must go on to drive
// Str_Read.
bool ConnectLoopback(int fd, int port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
}

TEST(NetUpdate, CasterAcceptAndDropAreReported) {
    platformSetSetting("net.listen_address", "127.0.0.1");
    for (int type : {STR_NTRIPC_S, STR_NTRIPC_C, STR_TCPSVR}) {
        SCOPED_TRACE(type);
        stream_test::Slot slot;
        const int port = FreePort();
        const std::string path = (type == STR_TCPSVR ? ":" : "user:pw@:") + std::to_string(port);
        ASSERT_NE(Str_Open(&slot.s, type, STR_MODE_R | STR_MODE_W, path.c_str()), 0);
        // Opening the port is not a change in itself, so the first report must come from the
        // connection below.
        EXPECT_EQ(Str_IsNetNeedUpdate(&slot.s, 0), 0);
        int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        ASSERT_TRUE(ConnectLoopback(fd, port));
        bool changed = false;
        char buf[256];
        // Each round reads once and then asks, for up to 100 rounds of 10 ms, about one second,
        // because a single read may come before the connection is ready.
        for (int i = 0; i < 100 && !changed; ++i) {
            int client = -1;
            Str_Read(&slot.s, buf, sizeof buf, 0, &client);
            changed = Str_IsNetNeedUpdate(&slot.s, 0) == 1;
            if (!changed) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        EXPECT_TRUE(changed) << "an accepted connection";
        // The query that returned 1 also used up the report. With no read in between, the second
        // answer has to be 0, or the receive task would rebuild its set on every pass.
        EXPECT_EQ(Str_IsNetNeedUpdate(&slot.s, 0), 0) << "reported once";
        ::close(fd);
        changed = false;
        for (int i = 0; i < 100 && !changed; ++i) {
            int client = -1;
            Str_Read(&slot.s, buf, sizeof buf, 0, &client);
            changed = Str_IsNetNeedUpdate(&slot.s, 0) == 1;
            if (!changed) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        EXPECT_TRUE(changed) << "a dropped connection";
    }
    platformClearSetting("net.listen_address");
}

// The descriptors the receive tasks wait on and the highest one follow accepts
// and drops, and are answered at once while another task holds the stream's lock
// (a write that blocks holds it for long).
TEST(NetUpdate, DescriptorsWithoutWaitingForTheLock) {
    platformSetSetting("net.listen_address", "127.0.0.1");
    stream_test::Slot slot;
    const int port = FreePort();
    ASSERT_NE(Str_Open(&slot.s, STR_TCPSVR, STR_MODE_R | STR_MODE_W, (":" + std::to_string(port)).c_str()),
              0);
    TcpServer* server = static_cast<TcpServer*>(slot.s.object);
    const int listening = server->svr.socket;
    EXPECT_EQ(Str_MaxFd(&slot.s), listening);
    // Only the n entries that were filled in are copied, so comparing the vectors checks the count
    // and the order as well as the values.
    auto readFds = [&] {
        int fds[STR_READ_FDS];
        const int n = Str_ReadFds(&slot.s, fds, STR_READ_FDS);
        return std::vector<int>(fds, fds + n);
    };
    EXPECT_EQ(readFds(), std::vector<int>{listening});
    // The query that ends the wait consumes the report, so each call waits for one new change.
    auto readUntilChanged = [&] {
        char buf[256];
        return stream_test::WaitFor([&] {
            int client = -1;
            Str_Read(&slot.s, buf, sizeof buf, 0, &client);
            return Str_IsNetNeedUpdate(&slot.s, 0) == 1;
        });
    };
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_TRUE(ConnectLoopback(fd, port));
    ASSERT_TRUE(readUntilChanged());
    const int accepted = GetMaxFd_TcpSvr(server);
    // If the maximum were still the listening socket, the checks below would prove nothing about
    // the client. Being greater, it must be the accepted one.
    EXPECT_GT(accepted, listening);
    EXPECT_EQ(Str_MaxFd(&slot.s), accepted);

    // Two promises fix the order: the query starts only after the lock is held, and the lock stays
    // held until the query has had its second.
    std::promise<void> held, release;
    std::thread holder([&] {
        Str_Lock(&slot.s);
        held.set_value();
        release.get_future().wait();
        Str_Unlock(&slot.s);
    });
    held.get_future().wait();
    // The query runs on its own thread, so one that blocks on the lock makes the wait time out
    // instead of hanging the test.
    auto query =
        std::async(std::launch::async, [&] { return std::make_pair(Str_MaxFd(&slot.s), readFds()); });
    const bool answered = query.wait_for(std::chrono::seconds(1)) == std::future_status::ready;
    // The lock is released and the holder joined before any check or query.get(), so even a
    // blocked query can finish.
    release.set_value();
    holder.join();
    EXPECT_TRUE(answered) << "the descriptor queries waited for the lock";
    const auto [top, fds] = query.get();
    EXPECT_EQ(top, accepted);
    EXPECT_EQ(fds, (std::vector<int>{listening, accepted}));

    ::close(fd);
    ASSERT_TRUE(readUntilChanged());
    EXPECT_EQ(Str_MaxFd(&slot.s), listening);
    EXPECT_EQ(readFds(), std::vector<int>{listening});
    // The stream is closed while the slot is still in scope, to query it without a port: -1 and an
    // empty list.
    Str_Close(&slot.s);
    EXPECT_EQ(Str_MaxFd(&slot.s), -1);
    EXPECT_TRUE(readFds().empty());
    platformClearSetting("net.listen_address");
}

}  // namespace
