// NTRIP ports over loopback sockets, against independent peers written with
// Python's standard library (tests/stream/tools/ntrip_peer.py) and module to
// module (server -> caster of servers, caster of clients -> client).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "hal/shell.h"
#include "console_capture.h"
#include "hal/hal_state.h"
#include "platform/os.h"
#include "platform/settings.h"
#include "stream/ntrip.h"
#include "stream/stream.h"
#include "stream_fixture.h"
#include "hal_record.h"

namespace {

using stream_test::Slot;

constexpr const char* kPassword = "S3cr3t:pw/x@1";  // with ":", "/" and "@", which paths allow

// The peer prints requests and replies in hex, so that line ends and binary bytes survive its
// line-based output: "410d" becomes 'A' and a carriage return. An odd last digit is ignored.
std::string Unhex(const std::string& h) {
    std::string s;
    for (size_t i = 0; i + 1 < h.size(); i += 2)
        s += static_cast<char>(std::stoi(h.substr(i, 2), nullptr, 16));
    return s;
}

// Index of the first byte where got differs from want (want.size() when equal).
size_t FirstDiff(const std::string& got, const std::string& want) {
    size_t i = 0;
    while (i < got.size() && i < want.size() && got[i] == want[i]) ++i;
    // When got stops early, its own length comes back, so the first absent byte counts as the
    // difference: "ab" against "abc" gives 2.
    return i == got.size() && i == want.size() ? want.size() : i;
}

// The period of 251 does not divide the buffer sizes used here, so a lost or repeated block shows
// up: byte 8192 has the value 160, not 0 again.
std::string Pattern(size_t n) {
    std::string s(n, 0);
    for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>(i % 251);
    return s;
}

// One run of the Python peer; its output is collected without blocking while the
// test drives the module.
class Peer {
  public:
    explicit Peer(const std::string& args) {
        // The command goes through the shell, which strips the single quotes around arguments but
        // leaves \r\n inside them as typed characters for the peer to turn into bytes. Error
        // output joins the same pipe, so Output() shows why a peer failed.
        std::string cmd = std::string("/usr/bin/python3 ") + RCV_SOURCE_DIR +
                          "/tests/stream/tools/ntrip_peer.py " + args + " 2>&1";
        pipe_ = popen(cmd.c_str(), "r");
        // With O_NONBLOCK a read on an empty pipe returns at once, so the single test thread can
        // go on serving the port the peer is waiting for.
        if (pipe_) fcntl(fileno(pipe_), F_SETFL, O_NONBLOCK);
    }
    ~Peer() {
        // pclose waits for the process to end, so a Peer going out of scope blocks until its
        // script has finished.
        if (pipe_) pclose(pipe_);
    }
    void Poll() {
        if (!pipe_ || eof_) return;
        char buf[65536];
        for (;;) {
            // The pipe is drained until a read brings nothing. Zero means the peer closed its
            // output, which is remembered; a negative result, such as no data yet, ends only this
            // round.
            ssize_t n = read(fileno(pipe_), buf, sizeof(buf));
            if (n > 0) {
                out_.append(buf, static_cast<size_t>(n));
                continue;
            }
            if (n == 0) eof_ = true;
            break;
        }
    }
    // Drives `step` until the peer printed a line beginning with `key` (or ended).
    std::string Wait(
        const std::string& key, const std::function<void()>& step = [] {}, int ms = 10000) {
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (std::chrono::steady_clock::now() < end) {
            Poll();
            std::string v = Value(key);
            // An empty value is ambiguous while the peer runs, since Value also returns "" for a
            // line that has not come yet. It is accepted as the answer only once the output has
            // ended and contains the key.
            if (!v.empty() || (eof_ && out_.find(key) != std::string::npos)) return v;
            if (eof_) break;
            step();
            usleep(1000);
        }
        // A last look after the time limit or the end of the output; "" tells the caller that no
        // value came.
        return Value(key);
    }
    std::string Value(const std::string& key) const {
        size_t at = out_.find(key + " ");
        if (at == std::string::npos) at = out_.find(key + "\n");
        if (at == std::string::npos) return "";
        size_t nl = out_.find('\n', at);
        // A line without its newline is still arriving, so a number cut in half is never returned.
        // For the key PORT, "PORT 4711\n" gives "4711", while "PORT 47" gives "".
        if (nl == std::string::npos) return "";
        size_t start = at + key.size();
        if (start < nl && out_[start] == ' ') ++start;
        return out_.substr(start, nl - start);
    }
    const std::string& Output() const { return out_; }

  private:
    // Stays null if popen failed. Poll and the destructor then do nothing, and Wait runs to its
    // time limit.
    FILE* pipe_ = nullptr;
    std::string out_;
    bool eof_ = false;
};

class NtripTest : public ::testing::Test {
  protected:
    void SetUp() override {
        platformSetSetting("net.listen_address", "127.0.0.1");
        // A short reconnect time lets a port that has to try again do so well within the time
        // limits of the tests.
        platformSetSetting("stream.tcp_reconnect_ms", "20");
        msg_[0] = 0;
    }
    void TearDown() override {
        platformClearSetting("net.listen_address");
        platformClearSetting("stream.tcp_reconnect_ms");
    }
    // Polls readntrip until `want` bytes arrived or the time is up.
    std::string ReadPort(NtripPort* p, size_t want, int size = 8192, int ms = 5000) {
        std::string got;
        std::vector<char> buf(static_cast<size_t>(size));
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        // Data is taken in pieces of up to `size` bytes, so the result may be longer than `want`,
        // and callers that compare the whole string also notice surplus bytes. With `want` at 0
        // nothing is read.
        while (got.size() < want && std::chrono::steady_clock::now() < end) {
            int n = readntrip(p, buf.data(), size, msg_);
            if (n > 0)
                got.append(buf.data(), static_cast<size_t>(n));
            else
                usleep(1000);
        }
        return got;
    }
    // Shared by all port calls of a test and overwritten by them, so it must be checked before
    // another call can replace the text.
    char msg_[STR_MSG_LEN];
};

TEST(NtripBase64, Rfc4648Vectors) {
    const char* cases[][2] = {{"", ""},
                              {"f", "Zg=="},
                              {"fo", "Zm8="},
                              {"foo", "Zm9v"},
                              {"foob", "Zm9vYg=="},
                              {"fooba", "Zm9vYmE="},
                              {"foobar", "Zm9vYmFy"}};
    for (auto& c : cases) {
        char out[64];
        int n =
            encbase64(out, reinterpret_cast<const unsigned char*>(c[0]), static_cast<int>(std::strlen(c[0])));
        EXPECT_STREQ(out, c[1]);
        // The returned length leaves out the terminating null: "f" gives 4 for "Zg==", and empty
        // input gives 0 with an empty string.
        EXPECT_EQ(n, static_cast<int>(std::strlen(c[1])));
    }
}

TEST_F(NtripTest, PathDefaultsAndLocalPort) {
    struct Case {
        const char* path;
        int type, port, localPort;
        const char *user, *password, *mount, *str;
    };
    // Without a port in the path, type 1 (client) falls back to 2101 and type 0 (server) to 80. In
    // "2102:3000" the first number is the remote port and the second the local one; -1 stands for
    // no local port.
    const Case cases[] = {
        {"127.0.0.1/MNT", 1, 2101, -1, "", "", "MNT", ""},
        {"127.0.0.1/MNT", 0, 80, -1, "", "", "MNT", ""},
        {"u:pw@127.0.0.1:2102:3000/M:STR1", 1, 2102, 3000, "u", "pw", "M", "STR1"},
    };
    for (const Case& c : cases) {
        // No peer is listening here, so a non-null result shows that opening parses the path and
        // does not depend on a connection.
        NtripPort* p = openntrip(c.path, c.type, msg_);
        ASSERT_NE(p, nullptr) << c.path;
        EXPECT_EQ(p->tcp->con.port, c.port) << c.path;
        EXPECT_EQ(p->tcp->con.localPort, c.localPort) << c.path;
        EXPECT_STREQ(p->user, c.user);
        EXPECT_STREQ(p->password, c.password);
        EXPECT_STREQ(p->mountPoint, c.mount);
        EXPECT_STREQ(p->sourceString, c.str);
        closentrip(p);
    }
    EXPECT_EQ(openntrip("127.0.0.1:notaport/M", 1, msg_), nullptr);
    // The message carries the text that failed to parse, so a user can find it in the path.
    EXPECT_STREQ(msg_, "port error: notaport");
}

TEST_F(NtripTest, ClientRequestsAndIcyReplyWithData) {
    struct Case {
        const char* credentials;  // path prefix
        std::string peerArgs;
    };
    const Case cases[] = {
        {"", "--get MNT"},
        {"user1:", "--get MNT --user user1 --password ''"},
        {"", ""},  // filled below: user and a password with ':', '/' and '@'
    };
    for (int i = 0; i < 3; ++i) {
        std::string prefix = cases[i].credentials;
        std::string args = cases[i].peerArgs;
        // The password holds ':', '/' and '@', the very characters that separate the parts of a
        // path. The port must still find the host behind the last '@'.
        if (i == 2) {
            prefix = std::string("user2:") + kPassword + "@";
            args = std::string("--get MNT --user user2 --password '") + kPassword + "'";
        } else if (i == 1) {
            // The colon with nothing after it gives an empty password, which the peer expects to
            // receive as such, unlike case 0 with no credentials at all.
            prefix = "user1:@";
        }
        Peer peer("caster " + args + " --reply 'ICY 200 OK\\r\\n' --data 100 --hold-ms 300");
        // The peer picks its own port and prints it, so the path cannot be built before this line
        // has arrived.
        std::string port = peer.Wait("PORT");
        ASSERT_FALSE(port.empty()) << peer.Output();
        NtripPort* p = openntrip((prefix + "127.0.0.1:" + port + "/MNT").c_str(), 1, msg_);
        ASSERT_NE(p, nullptr);
        std::string got = ReadPort(p, 100);
        EXPECT_EQ(got, Pattern(100)) << "case " << i;
        // State 2 is reached once the reply was accepted and data flows; refused requests fall
        // back to 0, as the tests below show.
        EXPECT_EQ(p->state, 2);
        EXPECT_STREQ(msg_, "127.0.0.1/MNT");
        // The peer compares the request with its arguments itself and prints the verdict. On a
        // mismatch the decoded request goes into the failure text.
        EXPECT_EQ(peer.Wait("CHECK"), "ok") << Unhex(peer.Value("REQUEST"));
        closentrip(p);
    }
}

TEST_F(NtripTest, BufferedReplyIsDeliveredFromItsHead) {
    Peer peer("caster --get MNT --reply 'ICY 200 OK\\r\\n' --data 10000 --hold-ms 500");
    std::string port = peer.Wait("PORT");
    NtripPort* p = openntrip(("127.0.0.1:" + port + "/MNT").c_str(), 1, msg_);
    ASSERT_NE(p, nullptr);
    std::vector<char> buf(8192);
    int first = 0;
    for (int i = 0; i < 5000 && first == 0; ++i) {
        first = readntrip(p, buf.data(), 8192, msg_);
        if (first == 0) usleep(1000);
    }
    ASSERT_GT(first, 0);
    std::string got(buf.data(), static_cast<size_t>(first));
    // TCP may deliver the reply in pieces, so the first read can be shorter than the buffer. The
    // count of waiting bytes is known only when that read filled it.
    if (first == 8192) {
        EXPECT_EQ(p->replyCount, 10000 - 8192);  // the 1,808 that did not fit wait
    }
    // The remaining bytes must continue exactly where the first read stopped; handing out the
    // buffer from its start again would break the pattern.
    got += ReadPort(p, 10000 - got.size());
    EXPECT_EQ(got.size(), 10000u);
    EXPECT_EQ(FirstDiff(got, Pattern(10000)), 10000u);
    closentrip(p);
}

TEST_F(NtripTest, ClientRefusalsAndSourceTables) {
    struct Case {
        const char* mount;
        const char* reply;
        int state;  // after the reply
        const char* message;
        const char* delivered;  // data handed out afterwards
    };
    // The same kind of reply is judged by what was asked for. A source table is a refusal when a
    // mount point was named, but wanted data when none was, and is then delivered with its header
    // line.
    const Case cases[] = {
        {"MNT", "SOURCETABLE 200 OK\\r\\nContent-Length: 0\\r\\n\\r\\n", 0, "no mountp. reconnect...", ""},
        {"", "SOURCETABLE 200 OK\\r\\nSTR;A;\\r\\n", 2, "source table received",
         "SOURCETABLE 200 OK\r\nSTR;A;\r\n"},
        {"MNT", "HTTP/1.0 401 Unauthorized\\r\\n\\r\\n", 0, "HTTP/1.0 401 Unauthorized", ""},
    };
    for (const Case& c : cases) {
        Peer peer(std::string("caster --get '") + c.mount + "' --reply '" + c.reply + "' --hold-ms 300");
        std::string port = peer.Wait("PORT");
        // Without a mount point the slash is left out as well, which makes the client ask for the
        // source table.
        std::string path = "127.0.0.1:" + port + (c.mount[0] ? std::string("/") + c.mount : std::string());
        NtripPort* p = openntrip(path.c_str(), 1, msg_);
        ASSERT_NE(p, nullptr);
        std::string got;
        // The port is read while waiting for the verdict, and those bytes are kept, because the
        // table may arrive before the peer's CHECK line does.
        peer.Wait("CHECK", [&] {
            char buf[256];
            int n = readntrip(p, buf, sizeof(buf), msg_);
            if (n > 0) got.append(buf, static_cast<size_t>(n));
        });
        // Let the reply arrive and be judged.
        for (int i = 0; i < 300 && std::string(msg_) != c.message; ++i) {
            char buf[256];
            int n = readntrip(p, buf, sizeof(buf), msg_);
            if (n > 0) got.append(buf, static_cast<size_t>(n));
            usleep(1000);
        }
        EXPECT_STREQ(msg_, c.message) << c.reply;
        EXPECT_EQ(peer.Value("CHECK"), "ok") << c.reply;
        // Only what has not arrived yet is asked for. The refused cases expect nothing and so make
        // no further read.
        got += ReadPort(p, std::strlen(c.delivered) - got.size(), 8192, 300);
        EXPECT_EQ(got, c.delivered) << c.reply;
        EXPECT_EQ(p->state, c.state) << c.reply;
        closentrip(p);
    }
}

TEST_F(NtripTest, ServerRequestUploadAndErrorReply) {
    {
        Peer peer("caster --source '" + std::string(kPassword) +
                  "' MNT 'STR;MNT;x' --reply 'ICY 200 OK\\r\\n' --read 3000");
        std::string port = peer.Wait("PORT");
        // A server path has no user: it starts with ':' and the password, and the text after the
        // mount point's colon is the source string sent along with the request.
        NtripPort* p = openntrip(
            (std::string(":") + kPassword + "@127.0.0.1:" + port + "/MNT:STR;MNT;x").c_str(), 0, msg_);
        ASSERT_NE(p, nullptr);
        std::string data = Pattern(3000);
        size_t at = 0;
        std::string read = peer.Wait("READ", [&] {
            if (at < data.size()) {
                int n = writentrip(p, data.data() + at, 1000, msg_);
                // The position moves on only by what the port accepted. A write made before the
                // caster has replied can return 0, and the same bytes are then offered again.
                if (n > 0) at += static_cast<size_t>(n);
            }
        });
        EXPECT_EQ(read, "ok");
        EXPECT_EQ(peer.Value("CHECK"), "ok") << Unhex(peer.Value("REQUEST"));
        closentrip(p);
    }
    Peer peer(
        "caster --source pw MNT '' --reply 'ERROR - Bad Pasword\\r\\nsomething more than 32 characters'");
    std::string port = peer.Wait("PORT");
    NtripPort* p = openntrip((":pw@127.0.0.1:" + port + "/MNT").c_str(), 0, msg_);
    ASSERT_NE(p, nullptr);
    // Writing is what drives the port here: the caster's reply is picked up during these calls, so
    // the loop repeats them until the message appears.
    for (int i = 0; i < 3000 && std::string(msg_) != "ERROR - Bad Pasword"; ++i) {
        writentrip(p, "x", 1, msg_);
        usleep(1000);
    }
    // Only the first line of the reply becomes the message. The spelling "Pasword" is part of the
    // text being compared and must stay the same on both sides.
    EXPECT_STREQ(msg_, "ERROR - Bad Pasword");
    EXPECT_EQ(p->state, 0);
    closentrip(p);
}

// A caster of the module answering Python peers.
class CasterTest : public NtripTest {
  protected:
    NtripCaster* Open(const std::string& credentials, int type, const std::string& mount = "") {
        // Each caster gets a fresh port, kept in port_ for the peers, so Open must run before Ask.
        // Type 1 serves clients, type 0 takes servers.
        port_ = FreePort();
        NtripCaster* c = openntripc((credentials + ":" + std::to_string(port_) + mount).c_str(), type, msg_);
        EXPECT_NE(c, nullptr) << msg_;
        return c;
    }
    std::string Ask(NtripCaster* c, const std::string& args) {
        Peer peer("client " + std::to_string(port_) + " " + args);
        // The peer prints its reply once the caster closed the connection or took
        // the request; the caster is served meanwhile.
        std::string reply = peer.Wait(
            "REPLY",
            [&] {
                // The caster runs in this thread and answers only while readntripc is called.
                // Uploaded data read here is thrown away, since only the reply matters.
                char buf[4096];
                int slot = -1;
                readntripc(c, buf, sizeof(buf), &slot, msg_);
            },
            60000);
        // An empty result means the connection was closed without a reply, or that none came in
        // time.
        return Unhex(reply);
    }
    int port_ = 0;
};

TEST_F(CasterTest, CasterOfClientsAnswers) {
    NtripCaster* c = Open(std::string("user:") + kPassword + "@", 1);
    ASSERT_NE(c, nullptr);
    std::string token = "dXNlcjpTM2NyM3Q6cHcveEAx";  // base64 of "user:S3cr3t:pw/x@1"
    struct Case {
        std::string args;
        std::string reply;  // exact, or a prefix ending in '*'
    };
    // A valid GET padded to `total` bytes: a request that fills the whole buffer
    // (32,767 bytes) is dropped, one byte less is answered.
    auto padded = [&](size_t total) {
        std::string head =
            "GET /MNT HTTP/1.0\\r\\nUser-Agent: NTRIP x\\r\\nAuthorization: Basic " + token + "\\r\\nX-Pad: ";
        std::string tail = "\\r\\n\\r\\n";
        size_t escapes = 2 * 5;  // five escaped "\r\n" pairs take two characters more each
        // Length on the wire without padding: 88 characters of text plus five line ends of 2 bytes
        // make 98, so a total of 32,766 needs 32,668 padding characters.
        size_t bare = head.size() + tail.size() - escapes;
        return "--raw '" + head + std::string(total - bare, 'a') + tail + "'";
    };
    // A request sent in parts must be held until it is whole. A valid token with extra characters
    // fails, so the comparison covers its full length. A wrong version or method gets no reply at
    // all, and an empty mount point yields the source table even without credentials.
    const Case cases[] = {
        {std::string("--get MNT --user user --password '") + kPassword + "'", "ICY 200 OK\r\n"},
        {padded(32766), "ICY 200 OK\r\n"},
        {padded(32767), ""},
        {std::string("--get MNT --user user --password '") + kPassword + "' --split-ms 150",
         "ICY 200 OK\r\n"},
        {"--get MNT --user user --password wrong", "HTTP/1.0 401 Unauthorized\r\n"},
        {"--get MNT", "HTTP/1.0 401 Unauthorized\r\n"},
        {"--raw 'GET /MNT HTTP/1.0\\r\\nUser-Agent: NTRIP x\\r\\nAuthorization: Basic " + token +
             "EXTRA\\r\\n\\r\\n'",
         "HTTP/1.0 401 Unauthorized\r\n"},
        {"--raw 'GET /MNT HTTP/1.1\\r\\nUser-Agent: NTRIP x\\r\\n\\r\\n'", ""},
        {"--raw 'PUT /MNT HTTP/1.0\\r\\nUser-Agent: NTRIP x\\r\\n\\r\\n'", ""},
        {"--get ''", "SOURCETABLE 200 OK\r\nServer: KAVEX 2.4.3 b29\r\nDate: *"},
    };
    for (const Case& k : cases) {
        std::string reply = Ask(c, k.args);
        // The Date line changes with each run, so the text before it is compared as a prefix and
        // the fixed headers after it are searched for.
        if (!k.reply.empty() && k.reply.back() == '*') {
            EXPECT_EQ(reply.rfind(k.reply.substr(0, k.reply.size() - 1), 0), 0u) << k.args << "\n" << reply;
            EXPECT_NE(
                reply.find(
                    " UTC\r\nConnection: close\r\nContent-Type: text/plain\r\nContent-Length: 0\r\n\r\n"),
                std::string::npos)
                << reply;
            // With a content length of 0 the blank line must be the very end of the reply.
            EXPECT_EQ(reply.substr(reply.size() - 4), "\r\n\r\n");
        } else {
            EXPECT_EQ(reply, k.reply) << k.args;
        }
    }
    closentripc(c);

    // A user without a password still requires credentials.
    c = Open("onlyuser:@", 1);
    // An absent Authorization header is not the same as an empty password: the first is refused,
    // the second accepted.
    EXPECT_EQ(Ask(c, "--get MNT"), "HTTP/1.0 401 Unauthorized\r\n");
    EXPECT_EQ(Ask(c, "--get MNT --user onlyuser --password ''"), "ICY 200 OK\r\n");
    closentripc(c);
}

TEST_F(CasterTest, CasterOfServersAnswers) {
    NtripCaster* c = Open(std::string(":") + kPassword + "@", 0);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(Ask(c, "--source wrong MNT x"), "ERROR - Bad Pasword\r\n");
    // The password is wrong here as well, yet the reply names the mount point, so the mount point
    // is judged first.
    EXPECT_EQ(Ask(c, "--raw 'SOURCE pw\\r\\nSource-Agent: NTRIP x\\r\\n\\r\\n'"),
              "ERROR - Bad Mountpoint\r\n");
    EXPECT_EQ(Ask(c, "--raw 'SOURCE pw MNT\\r\\n\\r\\n'"), "");  // no Source-Agent: dropped

    // The first server keeps MNT (its peer stays connected until the caster closes).
    Peer first("client " + std::to_string(port_) + " --source '" + kPassword +
               "' MNT 'STR;MNT' --data 500 --until-closed");
    std::string got;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // One thread plays both sides, so each round serves the caster and then empties the peer's
    // pipe.
    while (got.size() < 500 && std::chrono::steady_clock::now() < until) {
        char buf[4096];
        int slot = -1;
        const int n = readntripc(c, buf, sizeof(buf), &slot, msg_);
        if (n > 0) got.append(buf, static_cast<size_t>(n));
        first.Poll();
        usleep(1000);
    }
    EXPECT_EQ(got, Pattern(500));
    // No mount point was configured in the path; the caster took this one from the first server's
    // request.
    EXPECT_STREQ(c->mountPoint, "MNT");
    EXPECT_STREQ(c->connections[0].sourceString, "STR;MNT");
    // The password is right this time. The refusal comes from the mount point being in use by the
    // server that is still connected.
    EXPECT_EQ(Ask(c, "--source '" + std::string(kPassword) + "' MNT x"), "ERROR - Bad Mountpoint\r\n");
    // The first peer ends only when its connection closes, so the caster must be closed before its
    // reply is awaited. No step is needed after that.
    closentripc(c);
    const std::string firstReply = first.Wait(
        "REPLY", [] {}, 60000);
    EXPECT_EQ(Unhex(firstReply), "ICY 200 OK\r\n");
}

// A caster configured with a mount point takes uploads to that mount point alone,
// whole, written with or without the leading slash, and hands clients nothing but
// that one.
TEST_F(CasterTest, ConfiguredMountPointAloneIsAccepted) {
    // MNT1 would pass a comparison by prefix, "//MNT" one that strips every leading slash, and "/"
    // leaves an empty name once its slash is gone.
    const struct {
        const char* mount;
        const char* reply;
    } uploads[] = {
        {"OTHER", "ERROR - Bad Mountpoint\r\n"},
        {"MNT1", "ERROR - Bad Mountpoint\r\n"},
        {"/MNT1", "ERROR - Bad Mountpoint\r\n"},
        {"//MNT", "ERROR - Bad Mountpoint\r\n"},
        {"/", "ERROR - Bad Mountpoint\r\n"},
        {"MNT", "ICY 200 OK\r\n"},
        {"/MNT", "ICY 200 OK\r\n"},
    };
    for (const auto& u : uploads) {
        // A new caster for each case, so that an accepted upload cannot occupy the mount point for
        // the next one.
        NtripCaster* c = Open(std::string(":") + kPassword + "@", 0, "/MNT");
        ASSERT_NE(c, nullptr);
        EXPECT_EQ(Ask(c, "--source '" + std::string(kPassword) + "' " + u.mount + " x"), u.reply) << u.mount;
        if (std::string(u.reply) == "ICY 200 OK\r\n") {
            // The name is stored without the slash, whichever way it was written.
            EXPECT_STREQ(c->connections[0].mountPoint, "MNT");
        }
        closentripc(c);
    }

    NtripCaster* c = Open(std::string("user:") + kPassword + "@", 1, "/MNT");
    ASSERT_NE(c, nullptr);
    const std::string who = std::string(" --user user --password '") + kPassword + "'";
    // A client asking for another mount point gets the source table, not an error. Only its first
    // line is compared, because the date varies.
    EXPECT_EQ(Ask(c, "--get OTHER" + who).rfind("SOURCETABLE 200 OK\r\n", 0), 0u);
    EXPECT_EQ(Ask(c, "--get MNT" + who), "ICY 200 OK\r\n");
    closentripc(c);
}

// Module to module through the stream layer: NTRIP server -> caster of servers,
// caster of clients -> NTRIP client, carried between the casters by a loop in
// the test as the receive and send tasks would.
TEST_F(NtripTest, RelayModuleToModuleKeepsPasswordsOutOfTexts) {
    // Capturing starts before any port is opened, so whatever the module prints during the whole
    // run is searched for the password at the end.
    ConsoleCapture console;
    std::string ps = std::to_string(FreePort()), pc = std::to_string(FreePort());
    Slot casterS, casterC, server, client;
    // Both casters are opened first, so that they already listen when the server and the client
    // connect.
    ASSERT_EQ(Str_Open(&casterS.s, STR_NTRIPC_S, 3, (std::string(":") + kPassword + "@:" + ps).c_str()), 1);
    ASSERT_EQ(Str_Open(&casterC.s, STR_NTRIPC_C, 3, (std::string("rover:") + kPassword + "@:" + pc).c_str()),
              1);
    ASSERT_EQ(Str_Open(&server.s, STR_NTRIPSVR, 3,
                       (std::string(":") + kPassword + "@127.0.0.1:" + ps + "/RTCM3:STR;RTCM3;x").c_str()),
              1);
    ASSERT_EQ(Str_Open(&client.s, STR_NTRIPCLI, 3,
                       (std::string("rover:") + kPassword + "@127.0.0.1:" + pc + "/RTCM3").c_str()),
              1);
    EXPECT_GE(Str_MaxFd(&casterS.s), 0);

    // Far more than one read of 8,192 bytes or one push of 4,096 bytes, so the data has to pass
    // through the rings many times over.
    const std::string data = Pattern(200000);
    std::string received;
    size_t queued = 0;
    std::vector<char> buf(8192);
    char text[STR_STAT_LEN];
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (received.size() < data.size() && std::chrono::steady_clock::now() < end) {
        // The server's output waits in its send ring until the caster accepted it.
        if (queued < data.size()) {
            // The push may take fewer bytes than offered when the ring is full; `queued` counts
            // only those taken, and the rest is offered in a later round.
            int n = Str_PackPush(&server.s, STR_RAW_MSG_ID, data.data() + queued,
                                 static_cast<int>(std::min<size_t>(4096, data.size() - queued)));
            queued += static_cast<size_t>(n);
        }
        Str_SendPiece(&server.s);
        int slot = -1;
        int n = Str_Read(&casterS.s, buf.data(), static_cast<int>(buf.size()), 0, &slot);
        // The caster of clients sends only once its client streams (a caster
        // without connections lets its output go).
        bool streaming = Str_Stat(&client.s, text) >= 2;
        if (n > 0) {
            EXPECT_EQ(slot, 0);
            // The bytes just read exist only in buf, so the second ring has to take them all; a
            // partial push would leave a gap in the stream.
            EXPECT_EQ(Str_PackPush(&casterC.s, STR_RAW_MSG_ID, buf.data(), n), n);
        }
        if (streaming) Str_SendPiece(&casterC.s);
        Str_Read(&casterC.s, buf.data(), 0, 0, &slot);  // answers the client's request
        n = Str_Read(&client.s, buf.data(), static_cast<int>(buf.size()), 0, nullptr);
        if (n > 0) received.append(buf.data(), static_cast<size_t>(n));
    }
    EXPECT_EQ(received.size(), data.size());
    EXPECT_EQ(FirstDiff(received, data), data.size());

    std::string texts;
    Stream* all[] = {&server.s, &client.s, &casterS.s, &casterC.s};
    for (Stream* st : all) {
        EXPECT_GE(Str_Stat(st, text), 2);
        texts += text;
        texts += st->message;
    }
    // The user, mount point and source string must appear, which shows the texts were really
    // filled in; otherwise not finding the password would prove nothing.
    EXPECT_NE(texts.find("  user    = rover\n"), std::string::npos) << texts;
    EXPECT_NE(texts.find("    mntpnt= RTCM3\n    str   = STR;RTCM3;x\n"), std::string::npos) << texts;

    // StrShow prints the same texts through the trace.
    {
        HalRecord hal(HalRecord::kBare);
        // Copying a whole Stream also overwrites the lock of the port it lands on. The originals
        // are kept here and put back afterwards, so that each port keeps its own lock. The copies
        // share their objects with client and casterC, which must stay open until both StrShow
        // calls are done.
        SEM_ID own[] = {hal->streams[9].lock, hal->streams[10].lock};
        std::memcpy(&hal->streams[9], &client.s, sizeof(Stream));
        std::memcpy(&hal->streams[10], &casterC.s, sizeof(Stream));
        StrShow(9);
        StrShow(10);
        hal->streams[9].lock = own[0];  // the copied locks stay the ports' own
        hal->streams[10].lock = own[1];
    }
    texts += console.text();
    EXPECT_NE(console.text().find("ntrip:\n"), std::string::npos);
    // The part of the password before its first ':' is searched for, so a text that cut the
    // password at a separator would be caught too.
    EXPECT_EQ(texts.find("S3cr3t"), std::string::npos);
    char token[128];  // nor the credentials in Base64
    std::string credentials = std::string("rover:") + kPassword;
    // The credentials are 19 bytes and encode to 28 characters, well within the token buffer.
    encbase64(token, reinterpret_cast<const unsigned char*>(credentials.data()),
              static_cast<int>(credentials.size()));
    EXPECT_EQ(texts.find(token), std::string::npos);
}

}  // namespace
