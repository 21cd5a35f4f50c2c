// The FTP connections against a real server (pyftpdlib in its own process on
// 127.0.0.1): resumed uploads, the directory part, login failures, refused
// arguments, the firmware download that feeds the update, and the DATAOPT
// uploads, run directly and by the running task tUpload.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "console_capture.h"
#include "hal/bringup.h"
#include "hal/command/maint_commands.h"
#include "hal/command/command_settings.h"
#include "hal/hal_state.h"
#include "hal/startup.h"
#include "hal/storage/dataopt.h"
#include "hal/storage/firmware_update.h"
#include "hal/storage/ftp.h"
#include "ipc/kxipc.h"
#include "hal_fixture.h"
#include "module_fixture.h"
#include "run_command.h"
#include "platform/ftp_client.h"
#include "platform/os.h"
#include "platform/settings.h"
#include "ptl/maint_commands.h"
#include "runtime/checksum.h"
#include "runtime/trace.h"
#include "sim/board_sim.h"
#include "temp_dir.h"

namespace {

using module_test::readFile;
using module_test::writeFile;
namespace fs = std::filesystem;

class Ftp : public module_test::HalFixture {
  protected:
    void SetUp() override {
        // A fatal failure in the base SetUp only returns from that function, so it has to be
        // checked here before host() and hal_ are used.
        ASSERT_NO_FATAL_FAILURE(HalFixture::SetUp());
        fs::create_directories(host("/ram0"));
        fs::create_directories(host("/sd0a"));
        platformSetSetting("ftp.rawdata_password", "raw-secret-pass-18");
        platformSetSetting("ftp.firmware_password", "fw-secret-pass-19ch");
        platformSetSetting("ftp.timeout_ms", "5000");
        // in carries the server's standard input and out its standard output; index 0 is the read
        // end and index 1 the write end.
        int in[2], out[2];
        ASSERT_EQ(pipe(in), 0);
        ASSERT_EQ(pipe(out), 0);
        const std::string script = std::string(RCV_SOURCE_DIR) + "/tests/hal/tools/ftp_server.py";
        pid_ = fork();
        if (pid_ == 0) {
            dup2(in[0], 0);
            dup2(out[1], 1);
            // The signal mask survives execl, so without this the server would start with every
            // signal blocked that the test thread blocks.
            sigset_t none;
            sigemptyset(&none);
            sigprocmask(SIG_SETMASK, &none, nullptr);
            execl("/usr/bin/python3", "python3", script.c_str(), home_.path().c_str(), "raw-secret-pass-18",
                  "fw-secret-pass-19ch", static_cast<char*>(nullptr));
            // Reached only if execl fails. _exit skips the exit handlers and buffers copied from
            // the test process, and the empty output then stops SetUp at its assertion.
            _exit(127);
        }
        // The parent drops the ends it does not use. While it held out[1] itself, the read loop
        // below would never see end of file if the server died before printing a line.
        close(in[0]);
        close(out[1]);
        stdin_ = in[1];
        // Read one byte at a time up to the newline. End of file leaves line empty or partial, and
        // an empty line counts as a server that did not start.
        std::string line;
        char c;
        while (read(out[0], &c, 1) == 1 && c != '\n') line += c;
        close(out[0]);
        ASSERT_FALSE(line.empty()) << "the server did not start";
        port_ = std::stoi(line);
        const uint8_t lo[4] = {127, 0, 0, 1};
        std::memcpy(hal_->eth.ftp, lo, 4);
        hal_->eth.ftpPort = static_cast<uint16_t>(port_);
        // A sink that drops every sentence keeps update progress out of the tests; TearDown sets
        // it back to null.
        ProcUpdate_SetSentenceSink([](const char*, int, int) {});
    }
    // gtest also calls this when SetUp stopped at a failed assertion, hence the checks of stdin_
    // and pid_ against their -1 start values.
    void TearDown() override {
        ProcFTPC_Close(1);
        ProcFTPC_Close(0);
        if (stdin_ >= 0) close(stdin_);
        if (pid_ > 0) {
            int status = 0;
            // Polls 100 times at 20 ms, about two seconds. Once the child has been reaped, the
            // next waitpid returns -1 rather than 0, so the kill below is skipped.
            for (int i = 0; i < 100 && waitpid(pid_, &status, WNOHANG) == 0; ++i) usleep(20000);
            if (waitpid(pid_, &status, WNOHANG) == 0) {
                kill(pid_, SIGKILL);
                waitpid(pid_, &status, 0);
            }
        }
        ProcUpdate_SetSentenceSink(nullptr);
        // The settings outlive the fixture, so the ones single tests set are cleared here too,
        // even when a test ended early at an ASSERT.
        for (const char* k : {"ftp.rawdata_password", "ftp.firmware_password", "ftp.timeout_ms",
                              "update.verify_key", "upload.start_ms", "upload.idle_ms", "upload.retry_ms"})
            platformClearSetting(k);
        HalFixture::TearDown();
    }
    std::string Remote(const std::string& name) { return home_.file(name); }
    TempDir home_;
    pid_t pid_ = -1;
    int stdin_ = -1;
    int port_ = 0;
};

TEST_F(Ftp, ResumedUploads) {
    std::string data(300000, 0);
    // The pattern repeats only every 256 bytes, so a rest sent from a slightly wrong offset shows
    // up. At the resume point, i = 1000, the byte is 13001 mod 256 = 201.
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 13 + 1);
    writeFile(host("/sd0a/kxRaw.bin"), data);
    struct Row {
        const char* name;
        std::string remote;  // what the server holds before
        // The content expected on the server after the upload.
        std::string after;
    } rows[] = {
        {"nothing remote", "", data},
        {"equal", data, data},
        {"remote longer: left alone", data + "more", data + "more"},
        {"remote shorter: the rest appended", data.substr(0, 1000), data},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        // Each row starts without the file the row before left behind; an empty remote string
        // means no file at all, not an empty one.
        fs::remove(Remote("up.bin"));
        if (!r.remote.empty()) writeFile(Remote("up.bin"), r.remote);
        EXPECT_EQ(ProcFTPC_UploadFile("/sd0a/kxRaw.bin", "up.bin", 1), 0);
        // Compared inside EXPECT_TRUE so that a failure prints the file size instead of 300000
        // bytes.
        EXPECT_TRUE(readFile(Remote("up.bin")) == r.after) << fs::file_size(Remote("up.bin"));
    }
    // The directory part is made; a missing local file is skipped as done.
    EXPECT_EQ(ProcFTPC_UploadFile("/sd0a/kxRaw.bin", "B123 2024-01-01 00.00.00~x/kxRaw.bin", 0), 0);
    EXPECT_TRUE(readFile(Remote("B123 2024-01-01 00.00.00~x/kxRaw.bin")) == data);
    EXPECT_EQ(ProcFTPC_UploadFile("/sd0a/none.bin", "none.bin", 0), 0);
    EXPECT_FALSE(fs::exists(Remote("none.bin")));
}

TEST_F(Ftp, AGapOverSixteenMegabytesGoesInTwoPasses) {
    // 17838137 bytes. With the 100 already on the server the gap is 17838037, which is 1060821
    // more than 16 MiB.
    std::string data((17 << 20) + 12345, 0);
    // The i >> 16 term changes the pattern from one 64 KiB block to the next, so a piece taken
    // from a neighbouring block is noticed although i * 7 alone repeats every 256 bytes.
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>((i * 7) ^ (i >> 16));
    writeFile(host("/sd0a/big.bin"), data);
    writeFile(Remote("big.bin"), data.substr(0, 100));
    ConsoleCapture cap;
    ASSERT_EQ(ProcFTPC_UploadFile("/sd0a/big.bin", "big.bin", 1), 0);
    EXPECT_EQ(fs::file_size(Remote("big.bin")), data.size());
    EXPECT_TRUE(readFile(Remote("big.bin")) == data);
    // The temporary file must not be there once the upload has returned.
    EXPECT_FALSE(fs::exists(host("/ram0/ftp_tmp.txt")));
}

TEST_F(Ftp, LoginFailureRefusedArgumentsAndHostileReplies) {
    platformSetSetting("ftp.rawdata_password", "wrong");
    {
        ConsoleCapture cap;
        // Raised so that the login error reaches the captured console.
        tracelevel(1);
        EXPECT_EQ(ProcFTPC_Open(1), -1);
        EXPECT_TRUE(cap.has("kavex_rawdata login err")) << cap.text();
        // The password in use is the word "wrong" itself, so finding that word anywhere in the
        // captured text means it was printed.
        EXPECT_FALSE(cap.has("wrong")) << "no password in the trace";
    }
    ProcFTPC_Close(1);
    platformSetSetting("ftp.rawdata_password", "raw-secret-pass-18");
    ASSERT_EQ(ProcFTPC_Open(1), 0);
    // The argument checks need a client session of their own, opened straight on the ipftpc layer
    // with port and address in network byte order.
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(port_));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    uint16_t id = 0;
    ASSERT_EQ(ipftpc_open(&id, &to, nullptr), IPFTPC_OK);
    // FTP commands end at CR LF, so this argument would turn one MKD into MKD plus DELE. The
    // client must refuse it with IPFTPC_ERR_ARG; a lone line feed in the user name or the LIST
    // path below is refused as well.
    EXPECT_EQ(ipftpc_cmd(id, "MKD %s", "a\r\nDELE x"), IPFTPC_ERR_ARG);
    EXPECT_EQ(ipftpc_login(id, "kavex_rawdata\nPASS x", "y"), IPFTPC_ERR_ARG);
    EXPECT_EQ(ipftpc_list(id, "LIST %s", "x\n"), IPFTPC_ERR_ARG);
    // The refusals leave the session open, so closing it still succeeds.
    EXPECT_EQ(ipftpc_close(id), IPFTPC_OK);
    // No server at the port: an open error.
    hal_->eth.ftpPort = 1;
    EXPECT_EQ(ProcFTPC_Open(0), -1);
    std::memset(hal_->eth.ftp, 0, 4);
    EXPECT_EQ(ProcFTPC_Open(0), -1);
}

TEST_F(Ftp, FirmwareDownloadFeedsTheUpdate) {
    TempDir keys;
    // A fresh P-256 key pair for this run: k.pem goes to the frame script and p.pem becomes the
    // verify key. Both must come from the same pair for the good frames to be accepted.
    commandOutput("openssl ecparam -name prime256v1 -genkey -noout -out " + keys.file("k.pem") +
                  " && openssl ec -in " + keys.file("k.pem") + " -pubout -out " + keys.file("p.pem") +
                  " 2>/dev/null");
    platformSetSetting("update.verify_key", keys.file("p.pem"));
    BoardInfo b{};
    // With board type 4 the download takes firmware-P3/firmware_P3.dat, the path the rows below
    // fill.
    b.type = 4;
    char reply[4096] = {};
    UpdateFlashBoardInfo(&b, reply);
    ASSERT_EQ(GetBoardHWType(), 4);
    const std::string script =
        "/usr/bin/python3 " + std::string(RCV_SOURCE_DIR) + "/tests/hal/tools/update_frames.py ";
    const std::string content = keys.write("c", "[RTK]\nrtktype=2\n");
    fs::create_directories(Remote("firmware-P3"));
    struct Row {
        const char* name;
        // opts goes to the frame script; tail is added to the finished frame, so it lies outside
        // what the script built.
        std::string opts, tail;
        bool ok;
    } rows[] = {
        {"good frame", "", "", true},
        {"good frame, bytes after it", "", "trailing", true},
        {"CRC error, bytes after it", "--badcrc", "trailing", false},
        {"CRC error", "--badcrc", "", false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        commandOutput(script + "frame " + keys.file("f") + " 21 " + content + " --key " + keys.file("k.pem") +
                      " " + r.opts);
        writeFile(Remote("firmware-P3/firmware_P3.dat"), readFile(keys.file("f")) + r.tail);
        reply[0] = 0;
        EXPECT_EQ(ProcFTPC_UpdateFirmware(0, 5, reply), r.ok ? 0 : -1);
        const std::string text = reply;
        // The time line is expected in failing rows as well, because there the download itself
        // works and only the update is refused.
        EXPECT_NE(text.find("Firmware donwload time"), std::string::npos) << text;
        EXPECT_NE(text.find(r.ok ? "Firmware update success\n" : "Firmware update err\n"), std::string::npos)
            << text;
        // Update mode has to end after a refused frame too, or the next row would start inside it.
        EXPECT_EQ(hal_->firmwareUpdate, 0) << "update mode left";
        EXPECT_TRUE(fs::exists(host("/ram0/firmware/firmware_P3.dat")));
    }
    // Type 5 has no firmware name, so the call fails with this one message and no time line.
    b.type = 5;
    UpdateFlashBoardInfo(&b, reply);
    reply[0] = 0;
    EXPECT_EQ(ProcFTPC_UpdateFirmware(0, 5, reply), -1);
    EXPECT_STREQ(reply, "firmware name not found\n");
}

// Recording directory sd~0 spanning 2024/01/01 00:00:00 ~ 01:00:00 (sd~1 makes
// it a listed one) with a raw file and a trace log; the upload's target directory.
std::string RecordingOnSd() {
    // Layout of datainfo.txt: start time at byte 0, end time at byte 32, zero padding up to byte
    // 64, then the CRC of those 64 bytes, low byte first.
    uint8_t rec[68] = {};
    std::memcpy(rec, "2024/01/01 00:00:00", 19);
    std::memcpy(rec + 32, "2024/01/01 01:00:00", 19);
    const uint32_t crc = CalculateBlockCRC32(64, rec);
    for (int i = 0; i < 4; ++i) rec[64 + i] = static_cast<uint8_t>(crc >> (8 * i));
    fs::create_directories(platformMapPath("/sd0a/sd~0"));
    fs::create_directories(platformMapPath("/sd0a/sd~1"));
    // Built from a pointer range because the record holds zero bytes, at which a C string would
    // end.
    writeFile(platformMapPath("/sd0a/sd~0/datainfo.txt"), std::string(rec, rec + 68));
    writeFile(platformMapPath("/sd0a/sd~0/kxRaw.bin"), std::string(5000, 'k'));
    writeFile(platformMapPath("/sd0a/sd~0/log.txt"), "trace\n");
    // The remote name joins start and end with ~ and writes / as - and : as a dot, so 2024/01/01
    // 01:00:00 becomes 2024-01-01 01.00.00.
    return "Unknown 2024-01-01 00.00.00~2024-01-01 01.00.00";
}

TEST_F(Ftp, DataOptUploadsARecordingDirectory) {
    const std::string dir = Remote(RecordingOnSd());
    hal_->board->sdReady = 1;
    ASSERT_EQ(ProcUpload_GetDataList(nullptr, 2), 0);
    DataOptRequest r{};
    r.operation = 3;  // FTP upload of every file
    r.number = 0;
    uint8_t b[kDataOptRequestSize];
    // ProcUpload_DataOpt takes the encoded bytes, not the struct. It does the upload within the
    // call, so the files can be compared right after it returns.
    ASSERT_TRUE(DataOptRequest_Encode(r, b, sizeof b));
    EXPECT_EQ(ProcUpload_DataOpt(b), 0);
    EXPECT_EQ(readFile(dir + "/kxRaw.bin"), std::string(5000, 'k'));
    EXPECT_EQ(readFile(dir + "/log.txt"), "trace\n");
    EXPECT_FALSE(fs::exists(dir + "/eph.dat")) << "a file the directory lacks is skipped";
}

// A DATAOPT FTPUPLOAD command queues the request by time; the running tUpload
// keeps it at the head while the login fails, then uploads the directory, and
// the queue, its saved file and the busy flag end empty.
TEST_F(Ftp, TheUploadTaskRunsAQueuedFtpUpload) {
    const std::string dir = Remote(RecordingOnSd());
    hal_->board->sdReady = 1;
    // Short times keep the test quick: with a 300 ms retry, two failed logins fit easily into the
    // 10 second wait below.
    for (const auto& [k, v] : {std::pair<const char*, const char*>{"upload.start_ms", "20"},
                               {"upload.idle_ms", "20"},
                               {"upload.retry_ms", "300"}})
        platformSetSetting(k, v);
    platformSetSetting("ftp.rawdata_password", "wrong");
    __atomic_store_n(&hal_->runFlag, 1, __ATOMIC_RELEASE);
    ConsoleCapture cap;
    tracelevel(1);
    // The lambda captures nothing, so it converts to the plain function pointer a task needs; the
    // state pointer travels as the first long argument and is cast back inside.
    const TASK_ID task = taskSpawn(
        "tUpload", 202, 0, 256 * 1024,
        [](long h, long, long, long, long, long, long, long, long, long) {
            ProcUpload_Main(reinterpret_cast<HalState*>(h));
        },
        reinterpret_cast<long>(hal_));
    ASSERT_GT(task, 0);

    DataOptRequest r{};
    r.operation = kDataOptFtpUpload;
    // Number -1 leaves the choice to the time: 00:30:00 lies inside the 00:00:00 to 01:00:00 span
    // of sd~0.
    r.number = -1;
    r.fileType = 0;
    std::snprintf(r.time, sizeof r.time, "2024/01/01 00:30:00");
    char reply[512] = {};
    EXPECT_EQ(SetDATAOPT(&r, reply), eNvtOK) << reply;
    EXPECT_TRUE(fs::exists(host("/sd0a/dataopt")));
    // Waiting for two errors proves the task came back to the same request; one error would only
    // show the first attempt.
    EXPECT_TRUE(module_test::waitFor([&] { return cap.count("kavex_rawdata login err") >= 2; }, 10000))
        << cap.text();
    EXPECT_EQ(ProcUpload_DataOpt_NPack(), 1) << "a failed upload stays at the head";
    EXPECT_FALSE(fs::exists(dir + "/kxRaw.bin"));
    // While the task works the service is busy: a query says so and a new request is refused.
    DataOptRequest q{};
    q.operation = kDataOptQuery;
    SetDATAOPT(&q, reply);
    EXPECT_STREQ(reply, "DATAOPT Busy\n");
    reply[0] = 0;
    EXPECT_NE(SetDATAOPT(&r, reply), eNvtOK);
    EXPECT_NE(std::string(reply).find("Data Opt in Processing"), std::string::npos) << reply;
    // The refused request was not queued either, so the count is still that of the first one.
    EXPECT_EQ(ProcUpload_DataOpt_NPack(), 1);

    // Changed while the task runs, so a later retry logs in with the right password without the
    // request being sent again.
    platformSetSetting("ftp.rawdata_password", "raw-secret-pass-18");
    EXPECT_TRUE(module_test::waitFor([&] { return ProcUpload_DataOpt_NPack() == 0; }, 15000)) << cap.text();
    EXPECT_EQ(readFile(dir + "/kxRaw.bin"), std::string(5000, 'k'));
    EXPECT_EQ(readFile(dir + "/log.txt"), "trace\n");
    EXPECT_TRUE(cap.has("DataOpt: Upload Done")) << cap.text();
    EXPECT_FALSE(fs::exists(host("/sd0a/dataopt"))) << "the emptied queue removes its file";
    // The busy state may end a little after the queue is empty, so the query is repeated for up to
    // 5 seconds rather than asked once.
    EXPECT_TRUE(module_test::waitFor(
        [&] {
            reply[0] = 0;
            SetDATAOPT(&q, reply);
            return std::string(reply) == "DATAOPT Idle\n";
        },
        5000))
        << reply;

    // The flag is cleared before the wake-up, so a woken task finds it already 0 and does not go
    // back to waiting.
    __atomic_store_n(&hal_->runFlag, 0, __ATOMIC_RELEASE);
    HalTaskWakeAll();
    // The limit is in clock ticks, here 10 seconds. The task uses hal_, so it has to be gone
    // before TearDown releases the state.
    EXPECT_EQ(taskWaitEnd(task, 10 * sysClkRateGet()), OK);
}

}  // namespace
