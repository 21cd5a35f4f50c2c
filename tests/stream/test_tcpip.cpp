// TCP and UDP ports over loopback: the path decoder, the server with its client
// slots, the client's connect, reconnect and time-out, UDP both ways, and the
// send path's no-loss rules.
#include <netinet/tcp.h>

#include <algorithm>
#include <cstring>
#include <cstdio>
#include <cstdlib>

#include "stream/tcpip.h"
#include "stream_fixture.h"

using namespace stream_test;

namespace {

TcpServer* Server(Slot& slot) {
    return static_cast<TcpServer*>(slot.s.object);
}
TcpClient* Client(Slot& slot) {
    return static_cast<TcpClient*>(slot.s.object);
}

// Reads the client port (as the receive task would) until it is connected.
bool ReadUntilConnected(Slot& slot) {
    char buf[16];
    return WaitFor([&] {
        Str_Read(&slot.s, buf, sizeof buf, 0, nullptr);
        return Client(slot)->con.state == 2;
    });
}

// Reads the port until its message text is the one given.
bool ReadUntilMessage(Slot& slot, const std::string& text) {
    char buf[16];
    return WaitFor([&] {
        Str_Read(&slot.s, buf, sizeof buf, 0, nullptr);
        return slot.s.message == text;
    });
}

int ServerPort(Slot& slot) {
    return GetLocalPort(GetFd_TcpSvr(Server(slot), -1));
}

int Connected(Slot& slot) {
    int n = 0;
    for (const TcpConnection& c : Server(slot)->clients) n += c.state == 2;
    return n;
}

// Connects a peer and waits until the server has taken it into a slot.
int Join(Slot& slot, int rcvbuf = 0) {
    int before = Connected(slot);
    int s = TcpConnect(ServerPort(slot), rcvbuf);
    EXPECT_GE(s, 0);
    char buf[16];
    EXPECT_TRUE(WaitFor([&] {
        Str_Read(&slot.s, buf, sizeof buf, 0, nullptr);
        return Connected(slot) == before + 1;
    }));
    return s;
}

// Moves the send ring out until it is empty or the time is up.
bool Pump(Slot& slot, const std::function<void()>& peers, int ms = 5000) {
    return WaitFor(
        [&] {
            for (int i = 0; i < 64 && Str_SendPiece(&slot.s) > 0;) ++i;
            peers();
            return Str_GetSendBufFreeBytes(&slot.s) == 0;
        },
        ms);
}

void ResetClose(int sock) {
    linger l{1, 0};
    setsockopt(sock, SOL_SOCKET, SO_LINGER, &l, sizeof l);
    close(sock);
}

}  // namespace

TEST(TcpPath, DecodesEveryPart) {
    struct Case {
        const char* path;
        const char *address, *port, *local, *user, *password, *mount, *string;
    };
    const Case cases[] = {
        {"user:pass@caster.example:2101/MNT:str", "caster.example", "2101", "", "user", "pass", "MNT", "str"},
        {"u:p/a:s@w@10.0.0.1:2101/RTCM3:x:y", "10.0.0.1", "2101", "", "u", "p/a:s@w", "RTCM3", "x:y"},
        {":6666", "", "6666", "", "", "", "", ""},
        {"127.0.0.1:80:9000", "127.0.0.1", "80", "9000", "", "", "", ""},
        {"host", "host", "", "", "", "", "", ""},
        {"host:abc", "host", "abc", "", "", "", "", ""},
        {"a@b:1/m", "b", "1", "", "a", "", "m", ""},
        {"b:1/", "b", "1", "", "", "", "", ""},
        {"@:5", "", "5", "", "", "", "", ""},
        {"", "", "", "", "", "", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        char a[TCP_TEXT_LEN], p[TCP_TEXT_LEN], l[TCP_TEXT_LEN] = "", u[TCP_TEXT_LEN], pw[TCP_TEXT_LEN],
                                               m[TCP_TEXT_LEN], s[TCP_TEXT_LEN];
        decodetcppath(c.path, a, p, l, u, pw, m, s);
        EXPECT_STREQ(a, c.address);
        EXPECT_STREQ(p, c.port);
        EXPECT_STREQ(l, c.local);
        EXPECT_STREQ(u, c.user);
        EXPECT_STREQ(pw, c.password);
        EXPECT_STREQ(m, c.mount);
        EXPECT_STREQ(s, c.string);
    }
    // Without a local-port output the port text keeps the rest; long parts are cut.
    char a[TCP_TEXT_LEN], p[TCP_TEXT_LEN];
    decodetcppath("h:1:2", a, p, nullptr, nullptr, nullptr, nullptr, nullptr);
    EXPECT_STREQ(p, "1:2");
    decodetcppath((std::string(600, 'x') + ":1").c_str(), a, p, nullptr, nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(strlen(a), TCP_TEXT_LEN - 1u);
    EXPECT_STREQ(p, "1");
}

TEST(TcpPath, OpenFailuresAndTheirMessages) {
    ShortLimits limits;
    struct Case {
        int type;
        const char* path;
        const char* message;
    };
    const Case cases[] = {
        {STR_TCPCLI, "127.0.0.1:abc", "port error: abc"},
        {STR_TCPCLI, "127.0.0.1", "port error: "},
        {STR_TCPCLI, "no.such.host.invalid:80", ""},  // resolver failure: cannot open
        {STR_TCPCLI, "300.1.2.3:80", ""},
        {STR_TCPSVR, ":x", ""},
        {STR_UDPSVR, ":x", "openudpsvr: port error port=x\n"},
        {STR_UDPCLI, "127.0.0.1:y", "openudpcli: port error port=y\n"},
        {STR_UDPCLI, "no.such.host.invalid:5", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        Slot slot;
        EXPECT_EQ(Str_Open(&slot.s, c.type, 3, c.path), 0);
        EXPECT_EQ(slot.s.state, -1);
        EXPECT_STREQ(slot.s.message, c.message);
    }
    // A port in use cannot be bound twice.
    Slot a, b;
    ASSERT_EQ(Str_Open(&a.s, STR_TCPSVR, 3, ":0"), 1);
    ConsoleCapture cap;
    EXPECT_EQ(Str_Open(&b.s, STR_TCPSVR, 3, (":" + std::to_string(ServerPort(a))).c_str()), 0);
    EXPECT_NE(cap.text().find("bind sock"), std::string::npos);
}

// 32 clients are served, output reaches every one; a 33rd is closed at once (not
// left connected to nothing) and a client that comes once a slot is free is served.
TEST(TcpServer, ThirtyTwoClientsAllGetTheOutput) {
    ShortLimits limits(60000);
    Slot slot;
    slot.s.portId = 5;
    ASSERT_EQ(Str_Open(&slot.s, STR_TCPSVR, 3, ":0"), 1);
    EXPECT_EQ(Str_Stat(&slot.s, nullptr), 1);
    std::vector<int> peers;
    for (int i = 0; i < TCP_CLIENT_SLOTS; ++i) peers.push_back(Join(slot));
    EXPECT_STREQ(slot.s.message, "32 clients");
    {
        ConsoleCapture cap;
        EXPECT_EQ(Str_IsNetNeedUpdate(&slot.s, 0), 1);
        EXPECT_EQ(Str_IsNetNeedUpdate(&slot.s, 0), 0);
        EXPECT_NE(cap.text().find("ICOM1 update fd set\n"), std::string::npos);
    }
    char buf[16];
    {
        ConsoleCapture cap;
        const int extra = TcpConnect(ServerPort(slot));
        ASSERT_GE(extra, 0);
        EXPECT_TRUE(WaitFor([&] {
            Str_Read(&slot.s, buf, sizeof buf, 0, nullptr);
            return recv(extra, buf, sizeof buf, MSG_DONTWAIT) == 0;
        })) << "the 33rd client is not closed";
        EXPECT_TRUE(cap.has("accsock: all 32 slots taken, refused addr=127.0.0.1 port=" +
                            std::to_string(BoundPort(extra))))
            << cap.text();
        close(extra);
    }

    const std::string data = Pattern(5000, 1);
    ASSERT_EQ(Str_PackPush(&slot.s, 0, data.data(), static_cast<int>(data.size())), 5000);
    std::vector<std::string> got(peers.size());
    ASSERT_TRUE(Pump(slot, [&] {
        for (size_t i = 0; i < peers.size(); ++i) Drain(peers[i], &got[i]);
    }));
    WaitFor([&] {
        for (size_t i = 0; i < peers.size(); ++i) Drain(peers[i], &got[i]);
        for (const std::string& g : got)
            if (g.size() < data.size()) return false;
        return true;
    });
    for (size_t i = 0; i < peers.size(); ++i) EXPECT_EQ(got[i], data) << "client " << i;
    EXPECT_EQ(Connected(slot), 32);

    // Descriptor queries of the receive task.
    TcpServer* s = Server(slot);
    int maxFd = s->svr.socket;
    for (const TcpConnection& c : s->clients) maxFd = std::max(maxFd, c.socket);
    EXPECT_EQ(GetMaxFd_TcpSvr(s), maxFd);
    EXPECT_EQ(Str_MaxFd(&slot.s), maxFd);
    EXPECT_EQ(GetFd_TcpSvr(s, 32), -1);
    EXPECT_EQ(GetFd_TcpSvr(s, -2), -1);
    EXPECT_EQ(GetFd_TcpSvr(nullptr, 0), -1);
    fd_set set;
    FD_ZERO(&set);
    FD_SET(s->clients[7].socket, &set);
    int which = -5;
    EXPECT_EQ(IsFdSet_TcpSvr(s, &set, &which), 1);
    EXPECT_EQ(which, 7);
    FD_SET(s->svr.socket, &set);
    EXPECT_EQ(IsFdSet_TcpSvr(s, &set, &which), 1);
    EXPECT_EQ(which, -1);

    // A client leaves; the next one takes its slot.
    close(peers[3]);
    ASSERT_TRUE(WaitFor([&] {
        Str_Read(&slot.s, buf, sizeof buf, 0, nullptr);
        return Connected(slot) == 31;
    }));
    peers[3] = Join(slot);
    EXPECT_EQ(s->clients[3].port, BoundPort(peers[3]));

    // Every client leaves before the read path has seen any of them go (a busy
    // receive task), by reset (a reader quitting with unread data): as many new
    // clients take the slots the closed ones held, none refused.
    for (int p : peers) ResetClose(p);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::vector<int> late;
    for (int i = 0; i < TCP_CLIENT_SLOTS; ++i) late.push_back(TcpConnect(ServerPort(slot)));
    char message[256] = "";
    auto taken = [&](int peer) {
        for (const TcpConnection& c : s->clients)
            if (c.state == 2 && c.port == BoundPort(peer)) return true;
        return false;
    };
    EXPECT_TRUE(WaitFor([&] {
        waittcpsvr(s, message);
        return std::all_of(late.begin(), late.end(), taken);
    })) << "a new client was refused while every slot's peer had closed";
    EXPECT_EQ(Connected(slot), TCP_CLIENT_SLOTS);
    for (int p : late) close(p);
}

TEST(TcpServer, ReadsTellTheClientSlot) {
    ShortLimits limits(60000);
    Slot slot;
    ASSERT_EQ(Str_Open(&slot.s, STR_TCPSVR, 3, ":0"), 1);
    int a = Join(slot), b = Join(slot);
    ASSERT_EQ(send(b, "LOG BESTPOSA\r\n", 14, 0), 14);
    char buf[64];
    int client = -1, n = 0;
    ASSERT_TRUE(WaitFor([&] { return (n = Str_Read(&slot.s, buf, sizeof buf, 0, &client)) > 0; }));
    EXPECT_EQ(n, 14);
    EXPECT_EQ(client, 1);
    // A peer that closes is dropped at the next read.
    close(a);
    ASSERT_TRUE(WaitFor([&] {
        Str_Read(&slot.s, buf, sizeof buf, 0, &client);
        return Connected(slot) == 1;
    }));
    EXPECT_EQ(Server(slot)->clients[0].state, 0);
    close(b);
}

// A send failure on one client drops that client only: the clients after it
// still get the piece.
TEST(TcpServer, FailedClientCostsTheOthersNothing) {
    ShortLimits limits(60000);
    Slot slot;
    ASSERT_EQ(Str_Open(&slot.s, STR_TCPSVR, 3, ":0"), 1);
    int p0 = Join(slot), p1 = Join(slot), p2 = Join(slot);
    ResetClose(p1);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(Str_Write(&slot.s, "piece", 5, 0, 0), 5);
    EXPECT_EQ(Server(slot)->clients[1].state, 0);
    EXPECT_EQ(Connected(slot), 2);
    EXPECT_STREQ(slot.s.message, "2 clients");
    std::string g0, g2;
    ASSERT_TRUE(WaitFor([&] {
        Drain(p0, &g0);
        Drain(p2, &g2);
        return g0.size() == 5 && g2.size() == 5;
    }));
    EXPECT_EQ(g2, "piece");
    close(p0);
    close(p2);
}

// A client with no data in or out is dropped once the limit passes at a pass
// that finds it not ready; a client that only receives stays.  Every piece is
// taken whole by the reading client, so it loses nothing.
TEST(TcpServer, IdleClientDroppedReceivingClientStays) {
    ShortLimits limits(400);
    Slot slot;
    ASSERT_EQ(Str_Open(&slot.s, STR_TCPSVR, 3, ":0"), 1);
    int stuck = Join(slot, 4096);  // never reads: soon not writable
    int reader = Join(slot);
    std::string got, sent;
    auto start = std::chrono::steady_clock::now();
    int seed = 0;
    bool dropped = WaitFor(
        [&] {
            std::string piece = Pattern(4000, seed++);
            // Whole pieces or none: a piece cut at a full ring is not what this is about.
            if (Str_PackPushWhole(&slot.s, 0, piece.data(), 4000) == 4000) sent += piece;
            for (int i = 0; i < 16 && Str_SendPiece(&slot.s) > 0;) ++i;
            char buf[64];
            Str_Read(&slot.s, buf, sizeof buf, 0, nullptr);
            Drain(reader, &got);
            return Server(slot)->clients[0].state == 0;
        },
        10000);
    ASSERT_TRUE(dropped);
    auto elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_GE(elapsed, std::chrono::milliseconds(400));
    EXPECT_STREQ(slot.s.message, "127.0.0.1");  // the one client left
    EXPECT_EQ(Server(slot)->clients[1].state, 2);
    ASSERT_TRUE(Pump(slot, [&] { Drain(reader, &got); }));
    // The rest may still be on its way on a loaded host: keep sending and
    // reading until the reader has everything, or whole pieces and nothing
    // more has come for a while.
    size_t seen = got.size();
    auto quietSince = std::chrono::steady_clock::now();
    WaitFor(
        [&] {
            for (int i = 0; i < 64 && Str_SendPiece(&slot.s) > 0;) ++i;
            Drain(reader, &got);
            if (got.size() >= sent.size()) return true;
            const auto now = std::chrono::steady_clock::now();
            if (got.size() != seen) {
                seen = got.size();
                quietSince = now;
                return false;
            }
            return got.size() % 4000 == 0 && now - quietSince > std::chrono::milliseconds(300);
        },
        15000);
    // While the stuck client's socket still swallowed bytes it could run ahead of
    // the reader; a client more than half a ring behind a faster one skips ahead.
    // Whatever the reader did not get, it missed as whole pieces, in order.
    ASSERT_FALSE(got.empty());
    ASSERT_EQ(got.size() % 4000, 0u);
    size_t at = 0;
    for (size_t i = 0; i < got.size(); i += 4000) {
        const size_t where = sent.find(got.substr(i, 4000), at);
        ASSERT_NE(where, std::string::npos)
            << "piece " << i / 4000 << " is not a whole piece sent after the last";
        ASSERT_EQ(where % 4000, 0u);
        at = where + 4000;
    }
    EXPECT_EQ(got.substr(got.size() - 4000), sent.substr(sent.size() - 4000))
        << "the last piece reaches the reader";
    close(stuck);
    close(reader);
}

// Without a client the piece goes at once; the state text lists the clients.
TEST(TcpServer, NoClientDropsThePieceAndStateText) {
    ShortLimits limits(60000);
    Slot slot;
    ASSERT_EQ(Str_Open(&slot.s, STR_TCPSVR, 3, ":0"), 1);
    ASSERT_EQ(Str_PackPush(&slot.s, 0, "abc", 3), 3);
    EXPECT_EQ(Str_SendPiece(&slot.s), 3);
    EXPECT_EQ(Str_GetSendBufFreeBytes(&slot.s), 0);
    EXPECT_STREQ(slot.s.message, "waiting...");
    int p = Join(slot);
    std::vector<char> text(STR_STAT_LEN);
    EXPECT_EQ(Str_Stat(&slot.s, text.data()), 2);
    std::string t(text.data());
    EXPECT_EQ(t.rfind("tcpsvr:\n  state   = 2\n  svr:\n    state = 2\n    saddr = \n    port  = ", 0), 0u)
        << t;
    EXPECT_NE(
        t.find("  sndbuf(free/used) = 262144 | 0\n  total(send/recv)  = 0 | 0\n  cli#0:\n    state = 2\n"
               "    saddr = 127.0.0.1\n"),
        std::string::npos)
        << t;
    EXPECT_EQ(t.find("cli#1"), std::string::npos);
    close(p);
}

// Each client takes the ring from its own place.  A client that joins while
// packets wait begins with the next packet; one that stops reading holds nobody
// back: the ring fills behind it, it loses whole packets only (the count is in the
// state text) and, stuck inside a packet while the ring is full, it gets the
// rest of that packet once it reads again and stays connected.
TEST(TcpServer, EachClientItsOwnPlaceAndAStalledOneLosesWholePackets) {
    ShortLimits limits(60000);
    Slot slot;
    ASSERT_EQ(Str_Open(&slot.s, STR_TCPSVR, 3, ":0"), 1);
    ConsoleCapture cap;
    const int reader = Join(slot), stalled = Join(slot, 4096);
    auto packet = [](int k) {
        std::string p(1000, static_cast<char>('a' + k % 26));
        char head[16];
        std::snprintf(head, sizeof head, "#%06d", k % 1000000);
        std::memcpy(p.data(), head, 8);
        p.back() = '\n';
        return p;
    };
    std::string sent, got;
    ASSERT_EQ(Str_PackPushWhole(&slot.s, 0, packet(0).data(), 1000), 1000);
    sent += packet(0);
    const int late = Join(slot);
    std::string lateGot;
    int k = 1;
    // Until the stalled client's socket and the ring behind it are full, twice over.
    for (int full = 0; full < 2 && k < 5000; ++k) {
        const std::string p = packet(k);
        if (Str_PackPushWhole(&slot.s, 0, p.data(), 1000) == 0) {
            Str_DropQueued(&slot.s);  // as the send path does with a full ring
            ++full;
            continue;
        }
        sent += p;
        for (int i = 0; i < 8 && Str_SendPiece(&slot.s) > 0; ++i) {
        }
        Drain(reader, &got);
        Drain(late, &lateGot);
    }
    ASSERT_TRUE(WaitFor([&] {
        Str_SendPiece(&slot.s);
        Drain(reader, &got);
        Drain(late, &lateGot);
        return got.size() >= sent.size();
    }));
    EXPECT_TRUE(got == sent) << got.size() << " of " << sent.size();
    EXPECT_EQ(lateGot, sent.substr(1000, lateGot.size()));
    EXPECT_EQ(lateGot.size(), sent.size() - 1000);

    // What the stalled client has is whole packets, in order; the rest is counted.
    // The packet it stopped inside comes whole once its socket has room again
    // (the read just made it).
    std::string stalledGot;
    Drain(stalled, &stalledGot);
    EXPECT_TRUE(WaitFor([&] {
        Str_SendPiece(&slot.s);
        Drain(stalled, &stalledGot);
        return stalledGot.size() % 1000 == 0;
    })) << "the packet the stalled client stopped inside never came whole";
    ASSERT_EQ(Server(slot)->clients[1].state, 2) << "the stalled client was dropped";
    ASSERT_EQ(stalledGot.size() % 1000, 0u);
    int last = -1;
    for (size_t at = 0; at < stalledGot.size(); at += 1000) {
        const int n = std::atoi(stalledGot.c_str() + at + 1);
        EXPECT_EQ(stalledGot.substr(at, 1000), packet(n));
        EXPECT_GT(n, last);
        last = n;
    }
    const TcpSlotOutput& o = Server(slot)->out[1];
    EXPECT_GT(o.missedLogs, 0u);
    std::vector<char> text(STR_STAT_LEN);
    Str_Stat(&slot.s, text.data());
    EXPECT_NE(
        std::string(text.data()).find("    missed(logs/bytes) = " + std::to_string(o.missedLogs) + " | "),
        std::string::npos);
    // Its loss outlives it in the trace when it leaves.
    close(stalled);
    char buf[16];
    ASSERT_TRUE(WaitFor([&] {
        Str_Read(&slot.s, buf, sizeof buf, 0, nullptr);
        return Server(slot)->clients[1].state == 0;
    }));
    EXPECT_GT(o.missedLogs, 0u);
    EXPECT_FALSE(cap.has("writetcpsvr: tcp cli too slow"));
    EXPECT_TRUE(cap.has("discontcp: cli#1 missed(logs/bytes) = " + std::to_string(o.missedLogs) + " | " +
                        std::to_string(o.missedBytes) + "\n"))
        << cap.text();
    close(reader);
    close(late);
}

// A client's commands wait while too much of the replies to them (packets queued
// with its slot as message id) has not reached it: its command lines stay in its
// socket while another client's are read, and are read once it has taken its
// replies.  Nothing of either is lost.
TEST(TcpServer, AClientsCommandsWaitWhileItsRepliesDo) {
    ShortLimits limits(60000);
    Slot slot;
    ASSERT_EQ(Str_Open(&slot.s, STR_TCPSVR, 3, ":0"), 1);
    const int asker = Join(slot, 4096), other = Join(slot);
    const std::string reply = Pattern(1000, 7);
    std::string sent, askerGot, otherGot;
    ASSERT_TRUE(WaitFor(
        [&] {
            if (Str_PackPushWhole(&slot.s, 0, reply.data(), 1000) == 1000) sent += reply;
            for (int i = 0; i < 8 && Str_SendPiece(&slot.s) > 0; ++i) {
            }
            Drain(other, &otherGot);
            return TcpSvr_RepliesHeld(Server(slot), 0);
        },
        10000));
    ASSERT_EQ(send(asker, "ASK\r\n", 5, 0), 5);
    ASSERT_EQ(send(other, "OTHER\r\n", 7, 0), 7);
    std::string readOf[2];
    char buf[64];
    ASSERT_TRUE(WaitFor([&] {
        int client = -1;
        const int n = Str_Read(&slot.s, buf, sizeof buf, 0, &client);
        if (n > 0 && client >= 0 && client < 2) readOf[client].append(buf, static_cast<size_t>(n));
        return readOf[1] == "OTHER\r\n";
    }));
    EXPECT_EQ(readOf[0], "") << "the asker's command was read while its replies waited";
    ASSERT_TRUE(WaitFor(
        [&] {
            for (int i = 0; i < 8 && Str_SendPiece(&slot.s) > 0; ++i) {
            }
            Drain(asker, &askerGot);
            Drain(other, &otherGot);
            int client = -1;
            const int n = Str_Read(&slot.s, buf, sizeof buf, 0, &client);
            if (n > 0 && client >= 0 && client < 2) readOf[client].append(buf, static_cast<size_t>(n));
            return readOf[0] == "ASK\r\n";
        },
        10000))
        << "the asker's command was never read";
    EXPECT_FALSE(TcpSvr_RepliesHeld(Server(slot), 0));
    EXPECT_EQ(askerGot, sent.substr(0, askerGot.size()));
    EXPECT_GE(askerGot.size() + TCP_REPLY_BOUND, sent.size()) << "the asker's replies were not sent";
    EXPECT_EQ(Server(slot)->out[0].missedLogs, 0u);
    close(asker);
    close(other);
}

// A refused connect is a connect error, not a connection: a new attempt follows
// one reconnect interval later and succeeds once the server listens.
TEST(TcpClient, RefusedConnectRetriesAfterTheInterval) {
    ShortLimits limits(60000, 60000, 300);
    int server = TcpBound(false);  // bound, not listening: connects are refused
    Slot slot;
    std::string path = "127.0.0.1:" + std::to_string(BoundPort(server));
    ASSERT_EQ(Str_Open(&slot.s, STR_TCPCLI, 3, path.c_str()), 1);
    EXPECT_EQ(Client(slot)->con.state, 1);
    ASSERT_TRUE(ReadUntilMessage(slot, "connect error (111)"));
    auto refused = std::chrono::steady_clock::now();
    EXPECT_EQ(Client(slot)->con.state, 0);
    EXPECT_EQ(GetFd_TcpCli(Client(slot)), -1);
    listen(server, 5);
    ASSERT_TRUE(ReadUntilConnected(slot));
    EXPECT_GE(std::chrono::steady_clock::now() - refused, std::chrono::milliseconds(280));
    EXPECT_STREQ(slot.s.message, "127.0.0.1");
    EXPECT_EQ(Str_IsNetNeedUpdate(&slot.s, 0), 1);
    EXPECT_EQ(GetFd_TcpCli(Client(slot)), Client(slot)->con.socket);
    close(server);
}

// A server that accepts and never sends: the client is dropped after the
// inactivity limit with "timeout" and connects again.
TEST(TcpClient, InactivityTimeoutAndReconnect) {
    ShortLimits limits(60000, 300, 50);
    int server = TcpBound(true);
    Slot slot;
    ASSERT_EQ(Str_Open(&slot.s, STR_TCPCLI, 3, ("127.0.0.1:" + std::to_string(BoundPort(server))).c_str()),
              1);
    char buf[16];
    ASSERT_TRUE(ReadUntilConnected(slot));
    int peer = accept(server, nullptr, nullptr);
    auto connected = std::chrono::steady_clock::now();
    ASSERT_TRUE(ReadUntilMessage(slot, "timeout"));
    EXPECT_GE(std::chrono::steady_clock::now() - connected, std::chrono::milliseconds(290));
    // The peer sees the close; a new connection follows.
    ASSERT_TRUE(ReadUntilConnected(slot));
    int peer2 = accept(server, nullptr, nullptr);
    ASSERT_EQ(send(peer2, "RTCM", 4, 0), 4);
    int n = 0;
    ASSERT_TRUE(WaitFor([&] { return (n = Str_Read(&slot.s, buf, sizeof buf, 0, nullptr)) > 0; }));
    EXPECT_EQ(std::string(buf, static_cast<size_t>(n)), "RTCM");
    // A peer that closes: "disconnected".
    close(peer2);
    ASSERT_TRUE(ReadUntilMessage(slot, "disconnected"));
    close(peer);
    close(server);
}

// One slow peer: every byte of the send ring arrives, in order.
TEST(TcpClient, SlowReaderLosesNothing) {
    ShortLimits limits(60000, 60000, 20);
    int server = TcpBound(true);
    int small = 4096;
    setsockopt(server, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    Slot slot;
    ASSERT_EQ(Str_Open(&slot.s, STR_TCPCLI, 3, ("127.0.0.1:" + std::to_string(BoundPort(server))).c_str()),
              1);
    ASSERT_TRUE(ReadUntilConnected(slot));
    int peer = accept(server, nullptr, nullptr);
    const std::string data = Pattern(1500000, 9);
    size_t queued = 0;
    std::string got;
    int refused = 0;
    ASSERT_TRUE(WaitFor(
        [&] {
            if (queued < data.size()) {
                int n = std::min<int>(65536, static_cast<int>(data.size() - queued));
                queued += static_cast<size_t>(Str_PackPush(&slot.s, 0, data.data() + queued, n));
            }
            for (int i = 0; i < 64; ++i) {
                if (Str_SendPiece(&slot.s) == 0) {
                    if (Str_GetSendBufFreeBytes(&slot.s) > 0) ++refused;
                    break;
                }
            }
            char in[3000];
            ssize_t n = recv(peer, in, sizeof in, MSG_DONTWAIT);
            if (n > 0) got.append(in, static_cast<size_t>(n));
            return got.size() == data.size();
        },
        30000));
    EXPECT_EQ(got, data);
    EXPECT_GT(refused, 0);
    EXPECT_EQ(Client(slot)->con.state, 2);
    close(peer);
    close(server);
}

// The UDP server answers the source of the last datagram, and discards output
// until one has come.
TEST(Udp, ServerAnswersTheLastSender) {
    ShortLimits limits;
    Slot slot;
    ASSERT_EQ(Str_Open(&slot.s, STR_UDPSVR, 3, ":0"), 1);
    UdpServer* s = static_cast<UdpServer*>(slot.s.object);
    int port = GetLocalPort(GetFd_UdpSvr(s));
    EXPECT_EQ(Str_Write(&slot.s, "early", 5, 0, 0), 0);
    ASSERT_EQ(Str_PackPush(&slot.s, 0, "early", 5), 5);
    EXPECT_EQ(Str_SendPiece(&slot.s), 5);  // nowhere to send: the piece goes

    int peer = UdpBound();
    sockaddr_in to = Loopback(port);
    ASSERT_EQ(sendto(peer, "hello", 5, 0, reinterpret_cast<sockaddr*>(&to), sizeof to), 5);
    char buf[64];
    int n = 0;
    ASSERT_TRUE(WaitFor([&] { return (n = Str_Read(&slot.s, buf, sizeof buf, 0, nullptr)) > 0; }));
    EXPECT_EQ(std::string(buf, static_cast<size_t>(n)), "hello");
    EXPECT_EQ(s->udp.state, 2);
    EXPECT_EQ(Str_Write(&slot.s, "reply", 5, 0, 0), 5);
    ASSERT_TRUE(WaitFor([&] { return recv(peer, buf, sizeof buf, MSG_DONTWAIT) == 5; }));
    EXPECT_EQ(std::string(buf, 5), "reply");
    std::vector<char> text(STR_STAT_LEN);
    Str_Stat(&slot.s, text.data());
    EXPECT_NE(
        std::string(text.data())
            .find("  cli:\n    saddr = 127.0.0.1\n    port  = " + std::to_string(BoundPort(peer)) + "\n"),
        std::string::npos)
        << text.data();
    close(peer);
}

// A UDP server holds its port alone: one another socket holds (even one asking
// for address reuse, as a second receiver would) or another server of the
// module holds fails to open, so no two of them split the datagrams.
TEST(Udp, ServerPortHeldElsewhereFailsToOpen) {
    ShortLimits limits;
    Slot first, second;
    ASSERT_EQ(Str_Open(&first.s, STR_UDPSVR, 3, ":0"), 1);
    const int port = GetLocalPort(GetFd_UdpSvr(static_cast<UdpServer*>(first.s.object)));
    EXPECT_EQ(Str_Open(&second.s, STR_UDPSVR, 3, (":" + std::to_string(port)).c_str()), 0);
    Str_Close(&first.s);

    int other = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    const int one = 1;
    setsockopt(other, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a = Loopback(port, "0.0.0.0");
    ASSERT_EQ(bind(other, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    EXPECT_EQ(Str_Open(&second.s, STR_UDPSVR, 3, (":" + std::to_string(port)).c_str()), 0);
    close(other);
    EXPECT_EQ(Str_Open(&second.s, STR_UDPSVR, 3, (":" + std::to_string(port)).c_str()), 1);
}

// The UDP client takes datagrams only from its peer's address (the port may
// change, and the output follows it); other senders are dropped with a trace.
TEST(Udp, ClientFollowsOnlyItsPeer) {
    ShortLimits limits;
    int peer = UdpBound();
    Slot slot;
    ASSERT_EQ(Str_Open(&slot.s, STR_UDPCLI, 3, ("127.0.0.1:" + std::to_string(BoundPort(peer))).c_str()), 1);
    UdpPort* c = static_cast<UdpPort*>(slot.s.object);
    EXPECT_EQ(Str_Write(&slot.s, "one", 3, 0, 0), 3);
    char buf[64];
    sockaddr_in from{};
    socklen_t len = sizeof from;
    ASSERT_TRUE(WaitFor([&] {
        return recvfrom(peer, buf, sizeof buf, MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from), &len) == 3;
    }));
    int clientPort = ntohs(from.sin_port);
    EXPECT_EQ(GetLocalPort(GetFd_UdpCli(c)), clientPort);

    int stranger = UdpBound("127.0.0.2");
    sockaddr_in to = Loopback(clientPort);
    {
        ConsoleCapture cap;
        ASSERT_EQ(sendto(stranger, "evil", 4, 0, reinterpret_cast<sockaddr*>(&to), sizeof to), 4);
        WaitFor([&] {
            return cap.text().find("dropped") != std::string::npos ||
                   Str_Read(&slot.s, buf, 64, 0, nullptr) != 0;
        });
        EXPECT_NE(cap.text().find("readudpcli: datagram from 127.0.0.2:"), std::string::npos) << cap.text();
    }
    EXPECT_EQ(c->state, 1);
    EXPECT_EQ(Str_Write(&slot.s, "two", 3, 0, 0), 3);
    ASSERT_TRUE(WaitFor([&] { return recv(peer, buf, sizeof buf, MSG_DONTWAIT) == 3; }));
    EXPECT_EQ(std::string(buf, 3), "two");

    int moved = UdpBound();  // the peer's address, another port
    ASSERT_EQ(sendto(moved, "corr", 4, 0, reinterpret_cast<sockaddr*>(&to), sizeof to), 4);
    int n = 0;
    ASSERT_TRUE(WaitFor([&] { return (n = Str_Read(&slot.s, buf, sizeof buf, 0, nullptr)) > 0; }));
    EXPECT_EQ(std::string(buf, static_cast<size_t>(n)), "corr");
    EXPECT_EQ(c->state, 2);
    ASSERT_EQ(Str_PackPush(&slot.s, 0, "three", 5), 5);
    EXPECT_EQ(Str_SendPiece(&slot.s), 5);
    ASSERT_TRUE(WaitFor([&] { return recv(moved, buf, sizeof buf, MSG_DONTWAIT) == 5; }));
    EXPECT_EQ(std::string(buf, 5), "three");

    fd_set set;
    FD_ZERO(&set);
    FD_SET(c->socket, &set);
    EXPECT_EQ(IsFdSet_UdpCli(c, &set), 1);
    EXPECT_EQ(IsFdSet_UdpSvr(nullptr, &set), 0);
    EXPECT_EQ(Str_MaxFd(&slot.s), c->socket);
    close(peer);
    close(stranger);
    close(moved);
}
