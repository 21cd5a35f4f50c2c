// The recorded-data list, the DATAOPT queue and its saved file, and the
// requests tUpload runs (NFS copy, delete, reset), checked against Python's
// datetime with the leap seconds and crcmod's CRC-32.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "hal/bringup.h"
#include "hal/hal_state.h"
#include "hal/storage/dataopt.h"
#include "hal/storage/storage.h"
#include "ipc/kxipc.h"
#include "hal_fixture.h"
#include "module_fixture.h"
#include "run_command.h"
#include "platform/netfs.h"
#include "platform/settings.h"
#include "ptl/maint_commands.h"

namespace {

using module_test::readFile;
using module_test::writeFile;
namespace fs = std::filesystem;

// BeiDou week and second as local text (UTC + 8 h), by Python's datetime with GPS - UTC leap seconds.
std::string PyLocal(int week, int sow) {
    // The sum starts at BeiDou's zero, 2006-01-01, and 14 s turns it into GPS time; the leap count
    // in force at that moment then comes off and 8 h go on. Week 950, second 345600 is 2024-03-21
    // 00:00:00, plus 14 s, minus 18 s, plus 8 h: "2024/03/21 07:59:56". The table must run newest
    // first, because the first row that fits is taken.
    const std::string code =
        "import datetime as d\n"
        "t=d.datetime(2006,1,1)+d.timedelta(weeks=" +
        std::to_string(week) + ",seconds=" + std::to_string(sow) +
        ")+d.timedelta(seconds=14)\n"
        "leaps=[(d.datetime(2017,1,1),18),(d.datetime(2015,7,1),17),(d.datetime(2012,7,1),16),(d.datetime("
        "2009,1,1),15),"
        "(d.datetime(2006,1,1),14)]\n"
        "l=next(s for a,s in leaps if t-d.timedelta(seconds=s)>=a)\n"
        "print((t-d.timedelta(seconds=l)+d.timedelta(hours=8)).strftime('%Y/%m/%d %H:%M:%S'),end='')\n";
    return commandOutput("/usr/bin/python3 -c \"" + code + "\"");
}

// The CRC of the file's first `bytes` bytes, as eight hex digits in little-endian order, so it
// compares directly with Hex() of a stored trailer. The register starts at 0 and has no final xor,
// so the value differs from the usual zip CRC-32.
std::string CrcmodLe(const std::string& file, size_t bytes) {
    return commandOutput(
        "/usr/bin/python3 -c \"import crcmod,sys; f=crcmod.mkCrcFun(0x104C11DB7, initCrc=0, rev=True, "
        "xorOut=0); d=open(sys.argv[1],'rb').read(); print(f(d[:" +
        std::to_string(bytes) + "]).to_bytes(4,'little').hex(),end='')\" " + file);
}

std::string Hex(const std::string& s) {
    static const char* x = "0123456789abcdef";
    std::string out;
    // The unsigned type keeps c >> 4 within 0 to 15; a negative char would index outside the digit
    // table.
    for (unsigned char c : s) {
        out += x[c >> 4];
        out += x[c & 15];
    }
    return out;
}

// Builds a request with its unset fields zero; a time too long for the field is cut and still
// terminated.
DataOptRequest Req(uint32_t op, int n, uint32_t type = 0, const char* time = "") {
    DataOptRequest r{};
    r.operation = op;
    r.number = n;
    r.fileType = type;
    std::snprintf(r.time, sizeof r.time, "%s", time);
    return r;
}

class DataOpt : public module_test::HalFixture {
  protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(HalFixture::SetUp());
        // Listing recordings fails with -1 while this is 0.
        hal_->board->sdReady = 1;
        fs::create_directories(host("/sd0a"));
        platformSetSetting("upload.retry_ms", "1");
        // The queue is reached through free functions without a handle, so what an earlier test
        // queued is emptied here.
        ProcUpload_DataOpt_Flush();
        ProcLogMsg_ResetState();
        hostTableReset();
    }
    void TearDown() override {
        ProcUpload_DataOpt_Flush();
        ProcLogMsg_ResetState();
        for (const char* k : {"upload.retry_ms", "nfs.export.10.1.1.5"}) platformClearSetting(k);
        HalFixture::TearDown();
    }
    // Queues a request in its encoded form. The result is 0 when the queue refuses it and nonzero
    // when it is taken.
    int Push(const DataOptRequest& r) {
        uint8_t b[kDataOptRequestSize];
        DataOptRequest_Encode(r, b, sizeof b);
        return ProcUpload_DataOpt_Push(b, sizeof b);
    }
    // Runs a request at once, without queueing it. The tests expect 1 while work remains, 0 when
    // the request is finished or given up, and -1 for a failed try that may be repeated.
    int Run(const DataOptRequest& r) {
        uint8_t b[kDataOptRequestSize];
        DataOptRequest_Encode(r, b, sizeof b);
        return ProcUpload_DataOpt(b);
    }
    // Writes a valid 68-byte datainfo.txt for directory n: start text at byte 0, end text at byte
    // 32, both zero-padded, and the CRC of those 64 bytes at byte 64.
    void Info(int n, const char* start, const char* end) {
        uint8_t rec[68] = {};
        std::memcpy(rec, start, std::strlen(start));
        std::memcpy(rec + 32, end, std::strlen(end));
        const std::string tmp = root_ + "/rec";
        // crcmod reads from a file, so the first 64 bytes are written out on their own before the
        // record can be completed.
        writeFile(tmp, std::string(rec, rec + 64));
        const std::string crc = CrcmodLe(tmp, 64);
        for (int i = 0; i < 4; ++i)
            rec[64 + i] = static_cast<uint8_t>(std::stoi(crc.substr(2 * i, 2), nullptr, 16));
        writeFile(host("/sd0a/sd~" + std::to_string(n) + "/datainfo.txt"), std::string(rec, rec + 68));
    }
};

TEST_F(DataOpt, ListFromDatainfoOrTheTraceLog) {
    fs::create_directories(host("/sd0a/sd~0"));
    // The expected span runs from second 345600 to 349200, so the record at second 100, which
    // follows flag 3, must not count. The 5000-character line lies between the two that do, so the
    // end is found only by reading past it.
    const std::string log =
        "FPGA OBS_0: 1000.0000; dr 0.000001 100 us; flag: 3\n"
        "-----------Week 950 Sec 100 2024/03/01 00:00:00.00  9  0---  0.000 us 5 us ---3------\n"
        "FPGA OBS_0: 1001.0000; dr 0.000001 100 us; flag: 4\n"
        "other line\n"
        "-----------Week 950 Sec 345600 2024/03/01 00:00:00.00  9  0---  0.000 us 5 us ---3------\n" +
        std::string(5000, 'x') + "\n" +
        "-----------Week 950 Sec 349200 2024/03/01 00:00:00.00  9  0---  0.000 us 5 us ---3------\n"
        "FPGA OBS_0: 1002.0000; dr 0.000001 100 us; flag: 4\n";
    writeFile(host("/sd0a/sd~1/log.txt"), log);
    Info(2, "2024/01/01 00:00:00", "2024/01/01 23:59:59");
    fs::create_directories(host("/sd0a/sd~3"));  // the highest: not listed
    DataList list;
    ASSERT_EQ(ProcUpload_GetDataList(&list, 2), 0);
    ASSERT_EQ(list.count, 3);
    ASSERT_EQ(list.entries.size(), 3u);
    // A directory with neither datainfo.txt nor a log gets BeiDou's zero as both start and end;
    // the lookup below must not match that text.
    EXPECT_STREQ(list.entries[0].start, "2006/01/01 00:00:00");
    EXPECT_STREQ(list.entries[0].end, "2006/01/01 00:00:00");
    const std::string info0 = readFile(host("/sd0a/sd~0/datainfo.txt"));
    ASSERT_EQ(info0.size(), 68u) << "written anew";
    EXPECT_EQ(Hex(info0.substr(64)), CrcmodLe(host("/sd0a/sd~0/datainfo.txt"), 64));
    // The span comes from the week and second in the log, not from the 2024/03/01 printed beside
    // them.
    EXPECT_EQ(list.entries[1].start, PyLocal(950, 345600));
    EXPECT_EQ(list.entries[1].end, PyLocal(950, 349200));
    EXPECT_STREQ(list.entries[2].end, "2024/01/01 23:59:59");
    // A time equal to a span's start or end matches it; a text not 19 long matches nothing.
    for (const auto& [time, n] :
         std::initializer_list<std::pair<std::string, int>>{{list.entries[1].start, 1},
                                                            {list.entries[1].end, 1},
                                                            {"2024/01/01 00:00:00", 2},
                                                            {"2024/01/01 23:59:59", 2},
                                                            {"2024/01/02 00:00:00", -1},
                                                            {"2006/01/01 00:00:00", -1},
                                                            {"2024/01/01 12:00", -1}})
        EXPECT_EQ(ProcUpload_GetDataNum(&list, time.c_str()), n) << time;
    // Without the card the call fails and also empties the list filled above.
    hal_->board->sdReady = 0;
    EXPECT_EQ(ProcUpload_GetDataList(&list, 2), -1);
    EXPECT_EQ(list.count, 0);
}

TEST_F(DataOpt, QueueFileSurvivesARestartAndFollowsRenumbering) {
    Info(0, "2024/01/01 00:00:00", "2024/01/01 01:00:00");
    Info(1, "2024/01/02 00:00:00", "2024/01/02 01:00:00");
    Info(2, "2024/01/03 00:00:00", "2024/01/03 01:00:00");
    fs::create_directories(host("/sd0a/sd~3"));
    ASSERT_EQ(ProcUpload_GetDataList(nullptr, 2), 0);
    // Eight requests name directory 2 and the last names 1, so the reload must map two different
    // numbers.
    for (int i = 0; i < 9; ++i) ASSERT_NE(Push(Req(3, i < 8 ? 2 : 1, 5)), 0) << i;
    EXPECT_EQ(Push(Req(3, 0)), 0) << "nine queued: refused";
    EXPECT_EQ(ProcUpload_DataOpt_NPack(), 9);
    const std::string file = host("/sd0a/dataopt");
    const std::string saved = readFile(file);
    ASSERT_EQ(saved.size(), 9u * 108 + 4);
    EXPECT_EQ(Hex(saved.substr(9 * 108)), CrcmodLe(file, 9 * 108));
    // The storage task drops sd~0 and renumbers: the requests follow their spans.
    fs::remove_all(host("/sd0a/sd~0"));
    // Ascending order matters: each rename moves into the name just freed, the first into the
    // removed sd~0.
    for (int n = 1; n <= 3; ++n)
        fs::rename(host("/sd0a/sd~" + std::to_string(n)), host("/sd0a/sd~" + std::to_string(n - 1)));
    // Flush empties only the queue in memory; the file stays, and Init reads the requests back
    // from it.
    ProcUpload_DataOpt_Flush();
    ASSERT_EQ(ProcUpload_DataOpt_Init(hal_), 0);
    ASSERT_EQ(ProcUpload_DataOpt_NPack(), 9);
    uint8_t q[9 * 44];
    // With 0 as the last argument the requests stay queued: the count is still 9 below.
    ASSERT_EQ(ProcUpload_DataOpt_Pop(q, sizeof q, 0), 9);
    DataOptRequest r{};
    ASSERT_TRUE(DataOptRequest_Decode(q, 44, &r));
    EXPECT_EQ(r.number, 1) << "directory 2 is now 1";
    ASSERT_TRUE(DataOptRequest_Decode(q + 8 * 44, 44, &r));
    EXPECT_EQ(r.number, 0);
    // Forged files leave the queue as it is.
    for (const std::string& bad :
         {saved.substr(0, 200), std::string(3000, 'a'), saved.substr(0, 108) + "abcd"}) {
        // The three are a file cut short, one longer than nine requests take (976 bytes), and one
        // of the right length for a single request (112 bytes) with a wrong CRC.
        writeFile(file, bad);
        EXPECT_EQ(DataOpt_InfoSaveOrLoad(hal_, 0), -1);
        EXPECT_EQ(ProcUpload_DataOpt_NPack(), 9);
    }
    ProcUpload_DataOpt_Reset();
    EXPECT_EQ(ProcUpload_DataOpt_NPack(), 0);
    EXPECT_FALSE(fs::exists(file)) << "an empty queue removes the file";
}

TEST_F(DataOpt, NfsCopyInRunsDeleteAndFailures) {
    Info(0, "2024/01/01 00:00:00", "2024/01/01 01:00:00");
    fs::create_directories(host("/sd0a/sd~1"));
    std::string raw((2 << 20) + 5000, 0);
    for (size_t i = 0; i < raw.size(); ++i) raw[i] = static_cast<char>(i * 11);
    writeFile(host("/sd0a/sd~0/kxRaw.bin"), raw);
    writeFile(host("/sd0a/sd~0/cnf.ini"), "[RTK]\n");
    ASSERT_EQ(ProcUpload_GetDataList(nullptr, 2), 0);
    // Not mounted: fails five times, then the request is dropped.
    std::vector<int> results;
    // The sixth run returns 0 although nothing was copied, so a server that stays away cannot hold
    // up the queue for good.
    for (int i = 0; i < 6; ++i) results.push_back(Run(Req(2, 0, 5)));
    EXPECT_EQ(results, (std::vector<int>{-1, -1, -1, -1, -1, 0}));
    // Mount the simulated server through the storage task's service.
    fs::create_directories(root_ + "/exports/srv");
    platformSetSetting("nfs.export.10.1.1.5", "exports/srv");
    const uint8_t server[4] = {10, 1, 1, 5};
    std::memcpy(hal_->eth.nfs, server, 4);
    ProcLogMsg_NFSService(hal_);
    ASSERT_EQ(GetNFSMountStat(), 1);
    // The folder name is built from the recording's span, with "/" turned into "-" and ":" into
    // ".".
    const std::string target = root_ + "/exports/srv/Unknown 2024-01-01 00.00.00~2024-01-01 01.00.00";
    // The file is 2,102,152 bytes, and the results 1, 1, 0 fit 1 MiB a run with 5000 bytes left
    // for the third.
    EXPECT_EQ(Run(Req(2, 0, 5)), 1);
    EXPECT_EQ(Run(Req(2, 0, 5)), 1);
    EXPECT_EQ(Run(Req(2, 0, 5)), 0) << "2 MiB and a little more: three runs";
    EXPECT_TRUE(readFile(target + "/kxRaw.bin") == raw);
    EXPECT_EQ(Run(Req(2, 0, 8)), 0) << "a file the directory lacks counts as done";
    EXPECT_EQ(Run(Req(2, 0, 9)), 0) << "type 9: nothing";
    EXPECT_EQ(Run(Req(2, 0, 0)), 0);
    EXPECT_EQ(readFile(target + "/cnf.ini"), "[RTK]\n");
    EXPECT_EQ(Run(Req(2, 5, 0)), 0) << "invalid number: done";
    hal_->dataOptState = 1;
    // A copy with number -1 finishes at once and clears the busy flag.
    EXPECT_EQ(Run(Req(2, -1, 0)), 0);
    EXPECT_EQ(hal_->dataOptState, 0);
    // Delete one, then every recording.
    fs::create_directories(host("/sd0a/sd~2"));
    EXPECT_EQ(Run(Req(4, 1)), 0);
    EXPECT_FALSE(fs::exists(host("/sd0a/sd~1")));
    EXPECT_TRUE(fs::exists(host("/sd0a/sd~0")));
    // Number -1 takes every directory, also the highest one, which the list leaves out.
    EXPECT_EQ(Run(Req(4, -1)), 0);
    EXPECT_FALSE(fs::exists(host("/sd0a/sd~0")));
    EXPECT_FALSE(fs::exists(host("/sd0a/sd~2")));
    // Terminate: the queue and the busy flag are cleared.
    Push(Req(2, 0));
    hal_->dataOptState = 1;
    // Run bypasses the queue, so the copy pushed before is still waiting until operation 5 drops
    // it.
    EXPECT_EQ(Run(Req(5, 0)), 0);
    EXPECT_EQ(ProcUpload_DataOpt_NPack(), 0);
    EXPECT_EQ(hal_->dataOptState, 0);
}

}  // namespace
