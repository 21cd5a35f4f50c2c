// Firmware update: update mode, the frame decoder and the installer, fed with
// frames that an independent script builds (struct, crcmod CRC-24Q, openssl
// for AES-128-CFB and the ECDSA signature, gzip for bundles).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "hal/bringup.h"
#include "hal/command/command_settings.h"
#include "hal/hal_state.h"
#include "hal/receive/update_divert.h"
#include "hal/storage/firmware_update.h"
#include "ipc/kxipc.h"
#include "hal_fixture.h"
#include "module_fixture.h"
#include "run_command.h"
#include "platform/board.h"
#include "platform/clock.h"
#include "platform/os.h"
#include "platform/settings.h"
#include "platform/update_support.h"
#include "sim/board_sim.h"
#include "temp_dir.h"

namespace {

using module_test::readFile;
using module_test::writeFile;

// AES key as 32 hex digits, 16 bytes. SetUp stores it under update.aes_key and the encrypted row
// of the first test passes the same string to the frame script, so both ends work with one key.
// The IV below is shared the same way.
constexpr const char* kKey = "000102030405060708090a0b0c0d0e0f";
constexpr const char* kIv = "f0e0d0c0b0a090807060504030201000";

// Guards g_sent, because sentences do not come from the test thread alone: the time-out tests
// merely wait while the watch task ends update mode and its failure sentence arrives here.
std::mutex g_sentLock;
std::vector<std::string> g_sent;

// The sentence sink that SetUp installs. It copies count bytes, so the text needs no terminator
// and the caller's buffer may be reused at once. The third argument plays no part in the tests.
void Capture(const char* data, int count, int) {
    std::lock_guard lk(g_sentLock);
    g_sent.emplace_back(data, static_cast<size_t>(count));
}

// Command prefix for the frame script. It ends in a space, so callers append the subcommand
// directly: "frame", "bundle" or "check".
std::string Script() {
    return std::string("/usr/bin/python3 ") + RCV_SOURCE_DIR + "/tests/hal/tools/update_frames.py ";
}

// Looks for a readable pynmeagps in two places relative to the source tree. With neither present
// it still returns the first candidate, so a missing package shows up when the "check" output is
// compared and not here.
std::string OraclePath() {
    for (const char* up : {"/../shared/oracles/python", "/../../shared/oracles/python"}) {
        const std::string p = std::string(RCV_SOURCE_DIR) + up;
        if (access((p + "/pynmeagps").c_str(), R_OK) == 0) return p;
    }
    return std::string(RCV_SOURCE_DIR) + "/../shared/oracles/python";
}

// Builds the sentence a test expects, with the checksum worked out here independently of the code
// under test. The XOR runs over the characters between '$' and '*'. For (11, 0, 0, 0) the letters
// BDAWS give 0x43, the four commas and the two 1s cancel out, and three '0' characters leave 0x30,
// so the sum is 0x73 and the text "$BDAWS,11,0,0,0*73".
std::string Bdaws(int kind, long a, long b, long c) {
    char body[96];
    std::snprintf(body, sizeof body, "BDAWS,%d,%ld,%ld,%ld", kind, a, b, c);
    unsigned x = 0;
    for (const char* p = body; *p; ++p) x ^= static_cast<unsigned char>(*p);
    char out[128];
    std::snprintf(out, sizeof out, "$%s*%02X\r\n", body, x);
    return out;
}

// Common ground of the tests. A test enters update mode with ProcUpdate_Init, feeds frame bytes
// through Feed or ProcUpdate_Update, then compares the captured sentences with Bdaws() and the
// installed bytes with Store(). In the final sentence, kind 10, the fields are the frame length,
// whether the CRC matched, and the result: 1 installed, 0 refused, 2 meant for another board.
class FirmwareUpdate : public module_test::HalFixture {
  protected:
    // Makes two unrelated P-256 keys once for the suite. p.pem is the public half of k.pem and
    // becomes the verification key in SetUp. The public half of other.pem is not configured
    // anywhere, so a frame signed with it must fail the check.
    static void SetUpTestSuite() {
        keys_ = new TempDir;
        commandOutput("openssl ecparam -name prime256v1 -genkey -noout -out " + keys_->file("k.pem") +
                      " && openssl ec -in " + keys_->file("k.pem") + " -pubout -out " + keys_->file("p.pem") +
                      " 2>/dev/null");
        commandOutput("openssl ecparam -name prime256v1 -genkey -noout -out " + keys_->file("other.pem"));
    }
    static void TearDownTestSuite() { delete keys_; }
    // The base fixture comes first and a fatal failure in it stops here, since the tests use hal_
    // without checking it. Take and ProcUpdate_TakeTrail drop what was gathered before the test,
    // because both collections outlive a single test object.
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(HalFixture::SetUp());
        platformSetSetting("update.aes_key", kKey);
        platformSetSetting("update.aes_iv", kIv);
        platformSetSetting("update.verify_key", keys_->file("p.pem"));
        ProcUpdate_SetSentenceSink(Capture);
        Take();
        ProcUpdate_TakeTrail();
        std::filesystem::create_directories(host("/ram0"));
        std::filesystem::create_directories(host("/sd0a"));
    }
    // Reset runs first, while hal_ and the sink are still in place, and ends an update that a
    // failed assertion may have left open. The settings and the manual clock are process-wide, so
    // they go back to their defaults here whether or not this test changed them.
    void TearDown() override {
        ProcUpdate_Reset(hal_);
        ProcUpdate_SetSentenceSink(nullptr);
        for (const char* k : {"update.aes_key", "update.aes_iv", "update.verify_key", "update.timeout_s",
                              "update.allow_downgrade", "update.min_bytes_per_s"})
            platformClearSetting(k);
        clockSetReal();
        HalFixture::TearDown();
    }
    static std::vector<std::string> Take() {
        std::lock_guard lk(g_sentLock);
        std::vector<std::string> out;
        // Swapping under the lock empties the shared list in one step, so a sentence is handed out
        // once and one that arrives later waits for the next call.
        out.swap(g_sent);
        return out;
    }
    // The $BDAWS sentences sent since the last take (the CRC report left out).
    static std::vector<std::string> TakeBdaws() {
        std::vector<std::string> out;
        // Take has already emptied the list, so the sentences filtered out here are gone. A test
        // that wants the CRC report has to call Take itself.
        for (std::string& s : Take())
            if (s.rfind("$BDAWS", 0) == 0) out.push_back(s);
        return out;
    }
    // Writes the content to a temporary file, has the script wrap it in a frame signed with k.pem,
    // and reads the result back. The framing adds 12 bytes: type (1), length (4), its complement
    // (4) and CRC (3). The options go last on the command line, and "--nosig" leaves the signature
    // block out even though the key is given.
    std::vector<uint8_t> Frame(int type, const std::string& content, const std::string& opts = "") {
        const std::string c = tmp_.write("content", content);
        const std::string out = tmp_.file("frame");
        commandOutput(Script() + "frame " + out + " " + std::to_string(type) + " " + c + " --key " +
                      keys_->file("k.pem") + " " + opts);
        const std::string f = readFile(out);
        return {f.begin(), f.end()};
    }
    // Builds the content of a type 30 frame. Entries read "type:file" or "type:file:length", where
    // the third part overrides the declared length. The script runs inside tmp_, so a file name is
    // the one given to tmp_.write. The default word 0x1234 appears as 4660 in the board's event
    // log.
    std::string BundleContent(const std::string& entries, unsigned word = 0x1234) {
        const std::string out = tmp_.file("bundle");
        commandOutput("cd " + tmp_.path() + " && " + Script() + "bundle " + out + " " + std::to_string(word) +
                      " " + entries);
        return readFile(out);
    }
    // Feeds the bytes in random chunks as a receive task would; the bytes taken.
    int Feed(const std::vector<uint8_t>& bytes, unsigned seed = 7) {
        // A fixed seed gives the same chunk boundaries on each run, so a failure can be repeated.
        std::mt19937 rng(seed);
        size_t at = 0;
        int taken = 0;
        while (at < bytes.size()) {
            const size_t n = std::min(bytes.size() - at, static_cast<size_t>(1 + rng() % 700));
            const int t = ProcUpdate_Update(hal_, bytes.data() + at, static_cast<int>(n), 0);
            taken += t;
            // A short take means the decoder stopped inside this chunk, because the frame was
            // complete or refused. The rest is not offered again, so the returned total marks
            // where the decoder stopped.
            if (t < static_cast<int>(n)) break;
            at += n;
        }
        return taken;
    }
    // A numeric setting read through its getter: each row a value (null: unset)
    // and what the getter gives for it.
    struct SettingRow {
        const char* value;
        int result;
    };
    static void ExpectSetting(const char* key, int (*get)(), std::initializer_list<SettingRow> rows) {
        for (const SettingRow& r : rows) {
            // A null value clears the setting instead of storing an empty string, so that row
            // reads the getter's built-in default.
            if (r.value)
                platformSetSetting(key, r.value);
            else
                platformClearSetting(key);
            EXPECT_EQ(get(), r.result) << key << " " << (r.value ? r.value : "default");
        }
    }
    // What the board store holds for a temporary install file: types 16-23 by
    // their path, components 24-30 by their type.
    std::string Store(const std::string& boardPath) {
        const int type = GetUpdateFileType(boardPath.c_str());
        std::string s;
        if (type >= 24) return BoardSim_Component(type, &s) ? s : "";
        // The store keeps a file under its board path with each '/' turned into '%', so
        // /ram0/cnf_tmp is looked up as %ram0%cnf_tmp.
        std::string name = boardPath;
        for (char& c : name)
            if (c == '/') c = '%';
        s = readFile(BoardSim_StorePath() + "/" + name);
        // The first 12 bytes of a store entry are not content and are cut off. Anything shorter
        // reads as empty, which is what the "nothing installed" checks compare with.
        return s.size() >= 12 ? s.substr(12) : "";
    }
    // Sets the hardware type that the model and marker checks compare against, and reads it back
    // to prove that the write took effect. The ASSERT leaves this helper alone: the calling test
    // goes on after a failure.
    void SetBoard(uint32_t type) {
        BoardInfo b{};
        b.type = type;
        std::memcpy(b.batch, "B123", 4);
        char reply[256] = {};
        UpdateFlashBoardInfo(&b, reply);
        ASSERT_EQ(GetBoardHWType(), static_cast<int>(type)) << reply;
    }
    TempDir tmp_;
    static TempDir* keys_;
};
TempDir* FirmwareUpdate::keys_ = nullptr;

TEST_F(FirmwareUpdate, PlainEncryptedAndImageFramesInstallInChunks) {
    // Three ways into the board: a plain file, an encrypted component and an image that goes
    // through the memory window. The encrypted row compares the installed bytes with the plain
    // content, so it passes only if the decryption gave the original back.
    struct Row {
        int type;
        std::string content, opts, check;  // check: store path, or "fs" for the image
    } rows[] = {
        {.type = 21, .content = "[RTK]\nrtktype=1\n", .opts = "", .check = "/ram0/cnf_tmp"},
        {.type = 24,
         .content = std::string(70000, 'm') + "app",
         .opts = std::string("--aes ") + kKey + " " + kIv,
         .check = "/ram0/main_app_tmp"},
        {.type = 29, .content = std::string(5000, 'f'), .opts = "", .check = "fs"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.type);
        const std::vector<uint8_t> f = Frame(r.type, r.content, r.opts);
        // 12 bytes of framing and at least one of content make 13, the smallest frame the decoder
        // accepts. A shorter result means that the script failed.
        ASSERT_GT(f.size(), 13u);
        const long L = static_cast<long>(f.size());
        ASSERT_EQ(ProcUpdate_Init(hal_, 2, 5), 0);
        // The mode word holds the target plus one, so target 5 reads as 6 and target 0 as 1, which
        // leaves 0 free to mean no update.
        EXPECT_EQ(hal_->firmwareUpdate, 6);
        // Three bytes past the end of the frame stand for traffic that follows on the same port.
        // The decoder must not consume them.
        std::vector<uint8_t> withTail = f;
        withTail.insert(withTail.end(), {'x', 'y', 'z'});
        EXPECT_EQ(Feed(withTail, static_cast<unsigned>(r.type)), L) << "bytes after the frame are returned";
        EXPECT_EQ(hal_->firmwareUpdate, 0) << "update mode ends after one frame";
        // The entry sentence, the report with the full length once the CRC has passed, and the
        // final sentence with both flags set. The list is compared whole, so an extra progress
        // report would fail too.
        EXPECT_EQ(TakeBdaws(),
                  (std::vector<std::string>{Bdaws(11, 0, 0, 0), Bdaws(11, L, 0, 0), Bdaws(10, L, 1, 1)}));
        EXPECT_EQ(ProcUpdate_LastInstall(), 1);
        if (r.check == "fs") {
            std::string img;
            ASSERT_TRUE(BoardSim_Component(29, &img)) << "the board took the window's image";
            EXPECT_EQ(img, r.content) << "the image without its signature block";
        } else {
            EXPECT_EQ(Store(r.check), r.content) << "installed without the signature block";
            EXPECT_FALSE(std::filesystem::exists(host(r.check))) << "the temporary file is removed";
        }
    }
}

TEST_F(FirmwareUpdate, ModeStepsRecordedInOrderAndSentencesPassTheParser) {
    // The stream types decide which closing and opening steps run, and the slot numbers 0 and 3
    // come back in the trail below.
    hal_->streams[0].type = STR_FPGA;
    hal_->streams[3].type = STR_IMU;
    hal_->config.imuType = 1;
    ASSERT_EQ(ProcUpdate_Init(hal_, 3, 0), 0);
    // The refused second call must leave the first update untouched: the checks that follow still
    // find port 3 and target 0, not the 4 and 1 given here.
    EXPECT_EQ(ProcUpdate_Init(hal_, 4, 1), -1) << "one update at a time";
    EXPECT_EQ(hal_->firmwareUpdate, 1);
    EXPECT_EQ(hal_->updateState, 3);
    EXPECT_EQ(hal_->testMode, 1);
    EXPECT_EQ(hal_->testModePort, -1);
    std::vector<std::string> sent = Take();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0], "$BDAWS,11,0,0,0*73\r\n");
    EXPECT_NE(sent[1].find("CRC"), std::string::npos) << "then the firmware CRC report";
    // A complete frame ends update mode, which adds the reopening steps to the trail. The inputs
    // close before the watchdog is cancelled, and they are open again before it is fed.
    const std::vector<uint8_t> eph = Frame(22, "eph");
    EXPECT_EQ(Feed(eph), static_cast<int>(eph.size()));
    const std::vector<std::string> trail = ProcUpdate_TakeTrail();
    EXPECT_EQ(trail, (std::vector<std::string>{"close baseband 0", "close imu 3", "close event",
                                               "watchdog cancel", "test mode on -1", "open baseband 0",
                                               "open imu 3", "open event", "watchdog feed"}));
    // Every sentence passes pynmeagps with its checksum checked.
    std::string all;
    for (const std::string& s : TakeBdaws()) all += s;
    // Adds the widest lengths to the two sentences Feed produced (CRC passed, installed). The
    // entry sentence was already removed by Take above, so the script must count 4.
    all += Bdaws(10, 8388607, 1, 2) + Bdaws(11, 13631488, 1, 0);
    const std::string file = tmp_.write("s.nmea", all);
    EXPECT_EQ(commandOutput("PYTHONPATH='" + OraclePath() + "' " + Script() + "check " + file), "ok 4\n");
}

TEST_F(FirmwareUpdate, HeaderAndCrcErrorsEndTheUpdateWithoutInstalling) {
    // Builds the 9 header bytes: the type, then the length and its complement, most significant
    // byte first. The complement is passed separately so that a row can make it disagree with the
    // length.
    auto header = [](uint8_t type, uint32_t L, uint32_t comp) {
        std::vector<uint8_t> f{type};
        for (uint32_t v : {L, comp})
            for (int s = 24; s >= 0; s -= 8) f.push_back(static_cast<uint8_t>(v >> s));
        return f;
    };
    // Apart from the first row, the complements are right, so a single field is at fault in each:
    // types 15 and 31 lie just outside 16 to 30, and lengths 12 and 8388608 just outside 13 to
    // 8388607.
    struct Row {
        const char* name;
        std::vector<uint8_t> bytes;
        std::string last;
        int taken;
    } rows[] = {
        {"complement mismatch", header(21, 100, ~100u ^ 4), Bdaws(10, 0, 0, 0), 9},
        {"type 15", header(15, 100, ~100u), Bdaws(10, 0, 0, 0), 9},
        {"type 31", header(31, 100, ~100u), Bdaws(10, 0, 0, 0), 9},
        {"L 12", header(21, 12, ~12u), Bdaws(10, 0, 0, 0), 9},
        {"L 2^23", header(21, 8388608, ~8388608u), Bdaws(10, 0, 0, 0), 9},
        {"L 0", header(21, 0, ~0u), Bdaws(10, 0, 0, 0), 9},
    };
    for (Row& r : rows) {
        SCOPED_TRACE(r.name);
        ASSERT_EQ(ProcUpdate_Init(hal_, 2, 5), 0);
        // Filler after the header shows where the decoder stops: it takes the 9 header bytes and
        // leaves these 20.
        r.bytes.insert(r.bytes.end(), 20, 0x55);
        EXPECT_EQ(ProcUpdate_Update(hal_, r.bytes.data(), static_cast<int>(r.bytes.size()), 0), r.taken);
        const auto s = TakeBdaws();
        ASSERT_FALSE(s.empty());
        EXPECT_EQ(s.back(), r.last);
        EXPECT_EQ(hal_->firmwareUpdate, 0);
    }
    // A CRC mismatch reports L; L = 13 passes the decoder but has no room for a signature.
    std::vector<uint8_t> bad = Frame(21, "abc", "--badcrc");
    const long L = static_cast<long>(bad.size());
    // One byte of content without a signature block gives 1 + 12 = 13 bytes, exactly the lower
    // limit.
    std::vector<uint8_t> small = Frame(21, "Z", "--nosig");
    ASSERT_EQ(small.size(), 13u);
    for (const auto& [frame, last] :
         {std::pair{bad, Bdaws(10, L, 0, 0)}, std::pair{small, Bdaws(10, 13, 1, 0)}}) {
        ASSERT_EQ(ProcUpdate_Init(hal_, 2, 5), 0);
        EXPECT_EQ(Feed(frame), static_cast<int>(frame.size()));
        // The third field tells the two failures apart: 0 when the CRC did not match, 1 when it
        // did and the installer then refused the frame.
        EXPECT_EQ(TakeBdaws().back(), last);
        EXPECT_EQ(ProcUpdate_LastInstall(), 0);
    }
    EXPECT_EQ(Store("/ram0/cnf_tmp"), "") << "nothing installed";
}

TEST_F(FirmwareUpdate, LargestFrameAndProgressOnAQuietPort) {
    clockSetManual(1000000000);
    ASSERT_EQ(ProcUpdate_Init(hal_, 2, 5), 0);
    Take();
    // Progress reports depend on elapsed time, so the test moves the manual clock 1.1 s instead of
    // sleeping. The update call without data that follows gives the code a chance to report.
    clockAdvanceUs(1100000);
    EXPECT_EQ(ProcUpdate_Update(hal_, nullptr, 0, 0), 0);
    EXPECT_EQ(TakeBdaws(), std::vector<std::string>{Bdaws(11, 1, 1, 0)}) << "no byte came: stalled form";
    const uint8_t head[] = {21, 0x00, 0x7F, 0xFF, 0xFF, 0xFF, 0x80, 0x00, 0x00};  // L = 8,388,607
    EXPECT_EQ(ProcUpdate_Update(hal_, head, sizeof head, 0), 9);
    EXPECT_EQ(TakeBdaws(), std::vector<std::string>{Bdaws(11, 9, 0, 0)}) << "bytes came: report renewed";
    clockAdvanceUs(1100000);
    // Any value would do here: the header is complete, so this byte counts as frame content and
    // becomes byte 10 in the report.
    EXPECT_EQ(ProcUpdate_Update(hal_, head, 1, 0), 1);
    EXPECT_EQ(TakeBdaws(), std::vector<std::string>{Bdaws(11, 10, 0, 0)});
    clockSetReal();
    // The largest frame, unsigned: the decoder takes it whole and checks its CRC.
    std::vector<uint8_t> body(8388607 - 12, 0);
    for (size_t i = 0; i < body.size(); ++i) body[i] = static_cast<uint8_t>(i * 7);
    const std::string c = tmp_.write("big", std::string(body.begin(), body.end()));
    commandOutput(Script() + "frame " + tmp_.file("bigf") + " 21 " + c + " --nosig");
    const std::string big = readFile(tmp_.file("bigf"));
    ASSERT_EQ(big.size(), 8388607u);
    // The 10 bytes fed above left a frame half received. Without this reset the next
    // ProcUpdate_Init would return -1.
    ProcUpdate_Reset(hal_);
    ASSERT_EQ(ProcUpdate_Init(hal_, 2, 5), 0);
    Take();
    EXPECT_EQ(Feed(std::vector<uint8_t>(big.begin(), big.end())), 8388607);
    // On the real clock a transfer this long may also send progress reports, so the checks look at
    // the last two sentences and not at the whole list.
    const auto s = TakeBdaws();
    ASSERT_GE(s.size(), 2u);
    EXPECT_EQ(s[s.size() - 2], Bdaws(11, 8388607, 0, 0)) << "the CRC passed";
    EXPECT_EQ(s.back(), Bdaws(10, 8388607, 1, 0)) << "unsigned: refused by the installer";
}

TEST_F(FirmwareUpdate, BundleInstallsEntryByEntry) {
    // The entries go to the three store paths checked at the end. The second carries a marker
    // naming Q7, which has to agree with the board type set below.
    tmp_.write("a", "cnf-data");
    tmp_.write("b", "HWVer=Q7 eph");
    tmp_.write("c", std::string(3000, 'w'));
    const std::string content = BundleContent("21:a 22:b 27:c");
    const std::vector<uint8_t> f = Frame(30, content);
    const long L = static_cast<long>(f.size());
    SetBoard(4);  // a Q7 board
    ASSERT_EQ(ProcUpdate_Init(hal_, 2, 5), 0);
    EXPECT_EQ(Feed(f), L);
    // An entry counts as its content plus 12 bytes: 20, 24 and 3012, together 3056. The expected
    // reports first give that total with stage 1, then the running sum after each entry with stage
    // 2: 20, 44 and 3056.
    const long e1 = 8 + 12, e2 = 12 + 12, e3 = 3000 + 12;
    EXPECT_EQ(TakeBdaws(),
              (std::vector<std::string>{Bdaws(11, 0, 0, 0), Bdaws(11, L, 0, 0), Bdaws(11, e1 + e2 + e3, 1, 0),
                                        Bdaws(11, e1, 2, 0), Bdaws(11, e1 + e2, 2, 0),
                                        Bdaws(11, e1 + e2 + e3, 2, 0), Bdaws(10, L, 1, 1)}));
    EXPECT_EQ(Store("/ram0/cnf_tmp"), "cnf-data");
    EXPECT_EQ(Store("/ram0/eph_tmp"), "HWVer=Q7 eph");
    EXPECT_EQ(Store("/ram0/web_tmp"), std::string(3000, 'w'));
    const std::string events = readFile(BoardSim_Dir() + "/events.log");
    // The logged length leaves out the 4-byte word at the front of the bundle content, hence the
    // minus 4.
    EXPECT_NE(events.find("update info type 30 length " + std::to_string(content.size() - 4) + " word 4660"),
              std::string::npos);
}

TEST_F(FirmwareUpdate, InstallerRefusals) {
    tmp_.write("ok", "plain");
    tmp_.write("w9", std::string("HWVer=W9") + '\0' + "rest");
    tmp_.write("big", std::string(100, 'i'));
    // The frames here have a correct CRC, so the refusal comes from the installer. Content with a
    // zero byte in it is built with an explicit length or by appending '\0', because a plain
    // literal would end at the first zero.
    struct Row {
        const char* name;
        int type;
        std::string content, opts;
        int board, burnstat;
    } rows[] = {
        {"bad signature", 21, "cnf", "--badsig", 0, 0},
        {"no signature", 21, "cnf-longer-than-six", "--nosig", 0, 0},
        {"block shorter than model and version", 21, std::string("\0\x05SIG2", 6), "--nosig", 0, 0},
        {"signed by another key", 21, "cnf", "OTHER", 0, 0},
        {"older block without model and version", 21, "cnf", "--sig1", 0, 0},
        {"boot rom for another board", 16, std::string("HWVer=W9") + '\0', "", 4, 2},
        {"bundle for another board", 30, BundleContent("21:w9"), "", 4, 2},
        {"signed for another board model", 21, "cnf", "--model W9", 4, 2},
        {"bundle entry type 15", 30, BundleContent("15:ok"), "", 0, 0},
        {"bundle entry type 31", 30, BundleContent("31:ok"), "", 0, 0},
        {"bundle entry past the data", 30, BundleContent("21:ok 21:ok:40"), "", 0, 0},
        {"bundle entry under 13 bytes", 30, BundleContent("21:ok:12"), "", 0, 0},
        {"nested bundle", 30, BundleContent("21:ok 30:ok"), "", 0, 0},
        {"damaged gzip", 30, std::string("\0\0\0\1garbage", 11), "", 0, 0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        SetBoard(r.board);
        std::vector<uint8_t> f;
        // Frame() signs with k.pem, so this row calls the script itself with the other key.
        // "OTHER" is a marker for the test and is not passed on as an option.
        if (r.opts == "OTHER") {
            const std::string c = tmp_.write("content", r.content);
            commandOutput(Script() + "frame " + tmp_.file("frame") + " 21 " + c + " --key " +
                          keys_->file("other.pem"));
            const std::string s = readFile(tmp_.file("frame"));
            f.assign(s.begin(), s.end());
        } else {
            f = Frame(r.type, r.content, r.opts);
        }
        ASSERT_EQ(ProcUpdate_Init(hal_, 2, 5), 0);
        EXPECT_EQ(Feed(f), static_cast<int>(f.size()));
        EXPECT_EQ(TakeBdaws().back(), Bdaws(10, static_cast<long>(f.size()), 1, r.burnstat));
        // This also covers the bundles whose first entry is good, such as "21:ok 30:ok": a fault
        // in a later entry must keep the earlier one out of the store as well.
        EXPECT_EQ(Store("/ram0/cnf_tmp"), "") << "nothing installed";
        EXPECT_EQ(Store("/ram0/bootrom_tmp"), "");
    }
    // Without the verification key nothing installs; firmware without a marker installs on any board.
    platformClearSetting("update.verify_key");
    ASSERT_EQ(ProcUpdate_Init(hal_, 2, 5), 0);
    const std::vector<uint8_t> noKey = Frame(21, "cnf");
    Feed(noKey);
    EXPECT_EQ(ProcUpdate_LastInstall(), 0);
    EXPECT_EQ(TakeBdaws().back(), Bdaws(10, static_cast<long>(noKey.size()), 1, 0)) << "reported as refused";
    platformSetSetting("update.verify_key", keys_->file("p.pem"));
    SetBoard(7);
    ASSERT_EQ(ProcUpdate_Init(hal_, 2, 5), 0);
    // Model W9 matches board type 7, so the signed model passes and the row tests just the absence
    // of a marker in the content.
    Feed(Frame(16, "boot rom without marker", "--model W9"));
    EXPECT_EQ(ProcUpdate_LastInstall(), 1);
    EXPECT_EQ(Store("/ram0/bootrom_tmp"), "boot rom without marker");
}

TEST_F(FirmwareUpdate, SignedModelAndVersionGuardTheInstall) {
    // The model: the one of the board's hardware type; board type 0 takes any,
    // a type without a model none.
    struct ModelRow {
        int board;
        const char* model;
        int burnstat;
    } models[] = {
        {4, "Q7", 1}, {4, "W9", 2}, {4, "Q7X", 2}, {1, "KX440", 1}, {1, "Q7", 2}, {0, "W9", 1}, {18, "Q7", 2},
    };
    for (const ModelRow& r : models) {
        // The Q7X row shows that the model must match in full: sharing the first two characters
        // with Q7 is not enough.
        SCOPED_TRACE(std::to_string(r.board) + " " + r.model);
        SetBoard(r.board);
        const std::vector<uint8_t> f =
            Frame(22, std::string("eph for ") + r.model, std::string("--model ") + r.model);
        ASSERT_EQ(ProcUpdate_Init(hal_, 2, 5), 0);
        Feed(f);
        EXPECT_EQ(TakeBdaws().back(), Bdaws(10, static_cast<long>(f.size()), 1, r.burnstat));
        // The content names the model, so a refused row can be told from an installed one: the
        // store must still hold the text of an earlier row. After Q7 is installed, for example,
        // the refused W9 frame must not leave "eph for W9" there.
        EXPECT_EQ(Store("/ram0/eph_tmp") == std::string("eph for ") + r.model, r.burnstat == 1);
    }
    // The version: never older than the one installed for the type, unless a
    // downgrade is asked for; a bundle's version holds for each of its entries.
    SetBoard(4);
    tmp_.write("a", "bundled cnf");
    tmp_.write("b", "bundled app");
    tmp_.write("c", "bundled eph");
    // The rows build on each other, so their order matters. Type 21 goes 5, 6, then down to 2 on
    // request, and version 1 is then refused against that 2. An equal version installs again.
    // Bundle version 7 lifts types 21, 24 and 30 to 7, which is why app version 6 and a bundle of
    // version 6 are refused afterwards.
    struct VersionRow {
        const char* name;
        int type;
        std::string content, opts, stored;  // stored: what the store then holds for stored's type
        int burnstat;
    } versions[] = {
        {"first install", 21, "cnf v5", "--version 5", "cnf v5", 1},
        {"older", 21, "cnf v4", "--version 4", "cnf v5", 0},
        {"the same again", 21, "cnf v5 again", "--version 5", "cnf v5 again", 1},
        {"newer", 21, "cnf v6", "--version 6", "cnf v6", 1},
        {"downgrade asked for", 21, "cnf v2", "--version 2 DOWNGRADE", "cnf v2", 1},
        {"back to normal: older refused", 21, "cnf v1", "--version 1", "cnf v2", 0},
        {"bundle v7", 30, BundleContent("21:a 24:b"), "--version 7", "bundled cnf", 1},
        {"single entry older than its bundle", 24, "app v6", "--version 6", "bundled cnf", 0},
        {"bundle older than the last bundle", 30, BundleContent("22:c"), "--version 6", "bundled cnf", 0},
        {"bundle v8", 30, BundleContent("22:c"), "--version 8", "bundled cnf", 1},
    };
    for (const VersionRow& r : versions) {
        SCOPED_TRACE(r.name);
        std::string opts = r.opts;
        // " DOWNGRADE" is a marker for the test: it is cut off before the script sees the options
        // and turned into the setting.
        const bool downgrade = opts.find(" DOWNGRADE") != std::string::npos;
        if (downgrade) {
            opts.resize(opts.find(" DOWNGRADE"));
            platformSetSetting("update.allow_downgrade", "1");
        }
        const std::vector<uint8_t> f = Frame(r.type, r.content, opts);
        ASSERT_EQ(ProcUpdate_Init(hal_, 2, 5), 0);
        Feed(f);
        // Cleared straight after the feed, so that the next row meets the version check again.
        platformClearSetting("update.allow_downgrade");
        EXPECT_EQ(TakeBdaws().back(), Bdaws(10, static_cast<long>(f.size()), 1, r.burnstat));
        EXPECT_EQ(Store("/ram0/cnf_tmp"), r.stored);
    }
    // Version 8 carried type 22 alone, so 22 and 30 stand at 8 while 21 and 24 stay at 7. Type 23
    // was not installed in this test and reads as 0.
    for (const auto& [type, version] : {std::pair{21, 7u}, {22, 8u}, {24, 7u}, {30, 8u}, {23, 0u}})
        EXPECT_EQ(ProcUpdate_InstalledVersion(type), version) << type;
    std::string app;
    EXPECT_TRUE(BoardSim_Component(24, &app));
    EXPECT_EQ(app, "bundled app") << "the older single entry was not installed";
    EXPECT_EQ(Store("/ram0/eph_tmp"), "bundled eph");
    EXPECT_EQ(readFile(host(UPDATE_VERSIONS_PATH)), "21 7\n22 8\n24 7\n30 8\n")
        << "kept on the flash file system";
}

TEST_F(FirmwareUpdate, UpdateModeWithEveryComponentInstalled) {
    // Five components with long lengths: the report is one line more each.
    for (int type = 24; type <= 28; ++type)
        ASSERT_TRUE(module_test::installComponent(type, std::string(100000 + type, static_cast<char>(type))));
    ASSERT_EQ(ProcUpdate_Init(hal_, 2, 5), 0);
    const std::vector<std::string> sent = Take();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0], Bdaws(11, 0, 0, 0));
    for (int type = 24; type <= 28; ++type)
        EXPECT_NE(sent[1].find("type " + std::to_string(type) + " length " + std::to_string(100000 + type)),
                  std::string::npos)
            << sent[1];
    // Strictly less, so that a terminating zero also fits within that many bytes.
    EXPECT_LT(sent[1].size(), static_cast<size_t>(BOARD_FIRMWARE_CRC_TEXT));
}

TEST_F(FirmwareUpdate, AQuietPortLeavesUpdateModeAfterTheTimeout) {
    // Values from 1 to 86400 are used as given. Zero, negative and larger ones fall back to the
    // default of 60.
    ExpectSetting("update.timeout_s", ProcUpdate_TimeoutSeconds,
                  {{nullptr, 60}, {"5", 5}, {"86400", 86400}, {"0", 60}, {"-3", 60}, {"86401", 60}});
    platformSetSetting("update.timeout_s", "5");
    clockSetManual(1000000000);
    ConsoleCapture cap;
    ASSERT_EQ(ProcUpdate_Init(hal_, 2, 5), 0);
    // The watch is found by its task name, so these checks see whether the task exists and not
    // merely a flag.
    auto watching = [] { return taskNameToId("tUpdWatch") != TASK_ID_ERROR; };
    EXPECT_TRUE(watching());
    clockAdvanceUs(4000000);
    const uint8_t type = 21;
    EXPECT_EQ(ProcUpdate_Update(hal_, &type, 1, 0), 1) << "a byte renews the wait";
    clockAdvanceUs(4000000);
    // The watch runs in real time while the time-out is measured on the test clock. The sleep lets
    // it look several times at a clock that stands 8 s after the entry but 4 s after the last
    // byte.
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    EXPECT_EQ(hal_->firmwareUpdate, 6) << "still waiting: 4 s since the last byte";
    // Now 5.1 s have passed since the last byte, just over the 5 s set above.
    clockAdvanceUs(1100000);
    EXPECT_TRUE(module_test::waitFor([&] { return hal_->firmwareUpdate == 0; }, 5000));
    EXPECT_EQ(hal_->updateState, -1);
    EXPECT_EQ(TakeBdaws().back(), Bdaws(10, 0, 0, 0)) << "the failure sentence";
    EXPECT_TRUE(cap.has("Update time-out: no byte for 5 s")) << cap.text();
    EXPECT_TRUE(module_test::waitFor([&] { return !watching(); }, 2000)) << "the watch ends with update mode";
    // -1 means that no install was attempted, unlike 0 for a refused one.
    EXPECT_EQ(ProcUpdate_LastInstall(), -1);
    // A frame that completes ends the watch too; and so does the end of the receiver state.
    ASSERT_EQ(ProcUpdate_Init(hal_, 2, 5), 0);
    Feed(Frame(22, "eph"));
    EXPECT_TRUE(module_test::waitFor([&] { return !watching(); }, 2000));
    ASSERT_EQ(ProcUpdate_Init(hal_, 2, 5), 0);
    ProcUpdate_Release(hal_);
    // Checked without waiting, unlike after a finished frame: the task must be gone by the time
    // ProcUpdate_Release returns.
    EXPECT_FALSE(watching());
    EXPECT_EQ(hal_->firmwareUpdate, 0);
    clockAdvanceUs(10000000);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const std::vector<std::string> after = TakeBdaws();
    // The list still holds the sentences of the frame installed above, so the test counts the
    // failure sentence instead of expecting an empty list.
    EXPECT_EQ(std::count(after.begin(), after.end(), Bdaws(10, 0, 0, 0)), 0) << "no time-out after the end";
}

// A client that declares an 8 MiB frame and then sends a byte now and then,
// never silent for the time-out, is cut off at the frame's bound: the time-out
// plus the declared bytes at the minimum rate, from the entry.
// The frame's bytes are measured over a sliding window of the time-out's length
// from its first byte on: a trickle (a byte just inside the silence time-out)
// ends update mode one window after the header came, whatever length the header
// declares, while a frame at a 9600-baud line's rate stays well inside.
TEST_F(FirmwareUpdate, ATrickleLeavesUpdateModeOneWindowAfterTheHeader) {
    // Zero and 8388609 are out of range and give the default of 512.
    ExpectSetting("update.min_bytes_per_s", ProcUpdate_MinByteRate,
                  {{nullptr, 512}, {"65536", 65536}, {"0", 512}, {"8388609", 512}});
    platformSetSetting("update.timeout_s", "5");
    hal_->streams[0].type = STR_FPGA;
    auto header = [](uint32_t L) {
        std::vector<uint8_t> h{21};
        for (uint32_t v : {L, ~L})
            for (int shift = 24; shift >= 0; shift -= 8) h.push_back(static_cast<uint8_t>(v >> shift));
        return h;
    };
    auto inUpdateMode = [&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the watch looks every 100 ms
        return hal_->firmwareUpdate == 6;
    };
    const uint8_t byte = 0x55;
    // A very long and a modest declared length must end at the same moment, which shows that the
    // limit does not grow with the length.
    for (uint32_t L : {static_cast<uint32_t>(MAX_APP_LEN - 1), 65535u}) {
        SCOPED_TRACE(L);
        clockSetManual(1000000000);
        ConsoleCapture cap;
        ASSERT_EQ(ProcUpdate_Init(hal_, 2, 5), 0);
        // Drops the closing steps of the entry, so that the trail gathered later holds the leaving
        // steps alone.
        ProcUpdate_TakeTrail();
        clockAdvanceUs(3000000);  // the window starts with the frame, not with the entry
        // The temporary vector lives until the end of the full expression, so its data() stays
        // valid for the whole call.
        ASSERT_EQ(ProcUpdate_Update(hal_, header(L).data(), 9, 0), 9);
        clockAdvanceUs(4000000);
        ASSERT_EQ(ProcUpdate_Update(hal_, &byte, 1, 0), 1);
        EXPECT_TRUE(inUpdateMode()) << "4 s after the header: no whole window yet";
        // 5.1 s after the header but 1.1 s after the last byte, so the silence time-out cannot be
        // what ends the mode. The header has left the 5 s window, which now holds 1 byte against
        // the 5 x 512 = 2560 needed.
        clockAdvanceUs(1100000);
        EXPECT_TRUE(module_test::waitFor([&] { return hal_->firmwareUpdate == 0; }, 5000))
            << "a window of one byte";
        EXPECT_EQ(TakeBdaws().back(), Bdaws(10, 0, 0, 0)) << "the failure sentence";
        EXPECT_TRUE(cap.has("Update time-out: frame bytes in the last 5 s: 1, below 512 a second"))
            << cap.text();
        // The leaving steps end after the mode word drops: gather them as they come.
        std::vector<std::string> trail;
        // ProcUpdate_TakeTrail empties the trail on each call, so the steps are added up across
        // polls. Comparing a single call could catch the list half written.
        module_test::waitFor(
            [&] {
                for (std::string& step : ProcUpdate_TakeTrail()) trail.push_back(std::move(step));
                return trail.size() >= 3;
            },
            5000);
        EXPECT_EQ(trail, (std::vector<std::string>{"open baseband 0", "open event", "watchdog feed"}))
            << "observations resume";
        EXPECT_EQ(ProcUpdate_LastInstall(), -1) << "nothing installed";
    }

    // 960 bytes a second, 96 every 100 ms, for three windows.
    clockSetManual(1000000000);
    ASSERT_EQ(ProcUpdate_Init(hal_, 2, 5), 0);
    ASSERT_EQ(ProcUpdate_Update(hal_, header(MAX_APP_LEN - 1).data(), 9, 0), 9);
    // A 5 s window at this pace holds 50 pieces, 4800 bytes, well over the 2560 required. The 150
    // steps of 100 ms cover 15 s, so the window moves on through frame data long after the first
    // check.
    const std::vector<uint8_t> piece(96, 0x55);
    for (int step = 1; step <= 150; ++step) {
        clockAdvanceUs(100000);
        ASSERT_EQ(ProcUpdate_Update(hal_, piece.data(), 96, 0), 96) << "left update mode at step " << step;
    }
    EXPECT_TRUE(inUpdateMode()) << "a frame at a 9600-baud line's rate";
    // The frame is far from complete at 9 + 14400 bytes, so update mode has to be ended by hand.
    ProcUpdate_Reset(hal_);
}

TEST_F(FirmwareUpdate, BackupsKeepTheSignedFrameAndSkipAnEqualCopy) {
    tmp_.write("a", "entry-a");
    const std::vector<uint8_t> f = Frame(30, BundleContent("21:a"));
    // NandBurn gets a writable copy, and the expected backup is built from the untouched f. The
    // pointer starts one byte in because the type travels as its own argument.
    std::vector<uint8_t> work = f;
    ASSERT_EQ(NandBurn(30, work.data() + 1, 1), 1);
    const std::string copy = readFile(host("/sd0a/firmware/firmware.dat"));
    std::string expect(f.begin(), f.end());
    expect[0] = 30;
    EXPECT_EQ(copy, expect) << "type byte, then the frame from its length field on, signature block kept";
    ConsoleCapture cap;
    // A fresh copy of the same frame, so that the second backup sees the same input as the first
    // whatever happened to the buffer.
    work = f;
    ASSERT_EQ(NandBurn(30, work.data() + 1, 1), 1);
    EXPECT_TRUE(cap.has("Backup: /sd0a/firmware/firmware.dat skip bak"));
    // The window copy fails the install when the image does not fit.
    std::vector<uint8_t> big(PHYS_WINDOW_SIZE, 1);
    EXPECT_EQ(ProcUpdate_CopyFS2Ram(29, static_cast<int>(big.size()), big.data()), 0);
}

TEST_F(FirmwareUpdate, OnlyTheAskingPortOfACommandLanguageIsDiverted) {
    // A type byte and two length bytes: too few for a complete header, so the decoder can neither
    // refuse nor finish the frame and the update stays open during the check.
    const char bytes[] = {21, 0, 0};
    struct Row {
        int port, target, readTarget, taken;
    } rows[] = {
        {.port = 3, .target = 5, .readTarget = 5, .taken = 3},
        {.port = 3, .target = 5, .readTarget = 6, .taken = 0},
        {.port = 24, .target = 5, .readTarget = 5, .taken = 3},
        {.port = -1, .target = 5, .readTarget = 5, .taken = 0},  // an update by FTP
        {.port = 0, .target = 5, .readTarget = 5, .taken = 0},
    };
    // Diversion needs both a suitable port and a read target equal to the one that asked. The
    // second row differs from the first in the read target alone and gets 0, which leaves the
    // bytes with the caller.
    for (const Row& r : rows) {
        ASSERT_EQ(ProcUpdate_Init(hal_, r.port, r.target), 0);
        EXPECT_EQ(ProcRcv_UpdateDivert(hal_, r.readTarget, bytes, 3), r.taken)
            << r.port << " " << r.readTarget;
        // Ends the update, or ProcUpdate_Init would refuse the next row.
        ProcUpdate_Reset(hal_);
    }
    EXPECT_EQ(ProcRcv_UpdateDivert(hal_, 5, bytes, 3), 0) << "no update";
}

}  // namespace
