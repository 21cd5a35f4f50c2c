// The module executable and the MainApp stand-in as a user runs them: stop
// signals from another process end both cleanly (nothing of the tag left), the
// user signals are ignored, a restart after an abnormal end comes up at once,
// a stand-in never hangs on a dead run's objects, the serial relay never holds
// the exit, and a module started in the background does not read the terminal.
#include <fcntl.h>
#include <mqueue.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "free_port.h"
#include "hal/module_fixture.h"
#include "ipc/kxipc.h"
#include "platform/public_task.h"
#include "platform/settings.h"

namespace {

using module_test::waitFor;

struct Child {
    pid_t pid = -1;
    int out = -1;  // its standard output and error, non-blocking
    std::string text;
    const std::string& read() {
        char buf[4096];
        ssize_t n;
        while (out >= 0 && (n = ::read(out, buf, sizeof buf)) > 0) text.append(buf, static_cast<size_t>(n));
        return text;
    }
    // Exit status within ms; -1 when it had to be killed, -2 when a signal ended it.
    int wait(int ms) {
        if (pid <= 0) return -1;
        const int status = module_test::reapChild(pid, ms);
        pid = -1;
        return status;
    }
    bool alive() { return pid > 0 && waitpid(pid, nullptr, WNOHANG) == 0; }
    ~Child() {
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        if (out >= 0) close(out);
    }
};

void start(Child& c, const std::vector<std::string>& args) {
    c.pid = module_test::spawnWithOutput(args, &c.out);
    ASSERT_GT(c.pid, 0);
}

class HalModuleTest : public ::testing::Test {
  protected:
    void SetUp() override {
        char tmpl[] = "/tmp/rcv_app_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        root_ = tmpl;
        static int seq = 0;
        tag_ = "ap" + std::to_string(getpid()) + "_" + std::to_string(seq++);
        platformSetRoot(root_);
        platformSetIpcTag(tag_);
        seedConfig("");  // no fixed TCP port
    }
    // The configuration file start-up falls back to: the network ports disabled, then the given lines.
    void seedConfig(const std::string& portLines) {
        module_test::seedConfig(module_test::testConfig(portLines));
    }
    void TearDown() override {
        std::error_code ec;
        std::filesystem::remove_all(root_, ec);
        // Whatever a test left by killing a program on purpose.
        for (const std::string& n : leftovers()) std::filesystem::remove("/dev/shm/" + n, ec);
        platformClearSetting("root");
        platformClearSetting("ipc_tag");
    }
    std::string bin(const char* name) const { return std::string(RCV_BINARY_DIR) + "/apps/" + name; }
    void startModule(Child& c, const std::vector<std::string>& more = {}) {
        std::vector<std::string> args = {bin("hal_module"), "--root", root_, "--tag", tag_};
        args.insert(args.end(), more.begin(), more.end());
        start(c, args);
    }
    void startStandIn(Child& c) { start(c, {bin("mainapp_sim"), "--root", root_, "--tag", tag_}); }
    // Objects of this test's tag in /dev/shm.
    std::vector<std::string> leftovers() const {
        std::vector<std::string> found;
        std::error_code ec;
        for (const auto& e : std::filesystem::directory_iterator("/dev/shm", ec)) {
            std::string n = e.path().filename().string();
            const std::string end = "." + tag_;
            if (n.size() > end.size() && n.compare(n.size() - end.size(), end.size(), end) == 0)
                found.push_back(n);
        }
        return found;
    }
    static bool queueOpens(const std::string& name) {
        mqd_t q = mq_open(platformIpcName(name.c_str()).c_str(), O_RDONLY);
        if (q == (mqd_t)-1) return false;
        mq_close(q);
        return true;
    }
    // The slot of signal 48 in the block: MainApp's id once the module registered it.
    long registeredMainApp() const {
        int fd = shm_open(platformIpcName("/myshm").c_str(), O_RDONLY, 0);
        if (fd < 0) return 0;
        int32_t id = 0;
        if (pread(fd, &id, 4, 3944) != 4) id = 0;
        close(fd);
        return id;
    }
    void expectNothingLeft() {
        EXPECT_TRUE(leftovers().empty()) << leftovers().front();
        EXPECT_FALSE(queueOpens("/myMSGQ"));
        EXPECT_FALSE(queueOpens("/mqEC20"));
    }
    std::string root_, tag_;
};

TEST_F(HalModuleTest, StopSignalsEndBothCleanlyAndUserSignalsAreIgnored) {
    for (int sig : {SIGTERM, SIGHUP, SIGINT}) {
        SCOPED_TRACE(strsignal(sig));
        Child module, standIn;
        startStandIn(standIn);  // first, as the run command does
        startModule(module);
        ASSERT_TRUE(waitFor([&] { return registeredMainApp() == standIn.pid; }, 15000)) << module.read();
        for (pid_t p : {module.pid, standIn.pid}) {
            kill(p, SIGUSR1);
            kill(p, SIGUSR2);
        }
        usleep(300000);
        EXPECT_TRUE(module.alive());
        EXPECT_TRUE(standIn.alive());

        kill(standIn.pid, sig);
        EXPECT_EQ(standIn.wait(5000), 0);
        kill(module.pid, sig);
        EXPECT_EQ(module.wait(15000), 0) << module.read();
        expectNothingLeft();
        EXPECT_EQ(publicTaskOpen("/tMainApp"), -1);
    }
}

TEST_F(HalModuleTest, RestartAfterAKillComesUpWithTheStandInAtOnce) {
    {
        Child module, standIn;
        startStandIn(standIn);
        startModule(module);
        ASSERT_TRUE(waitFor([&] { return registeredMainApp() == standIn.pid; }, 15000)) << module.read();
        kill(module.pid, SIGKILL);  // an abnormal end: its objects stay
        module.wait(5000);
        EXPECT_FALSE(leftovers().empty());
        EXPECT_EQ(standIn.wait(5000), 0);  // its module is gone: it ends
    }
    // The stand-in first, on the dead run's objects: it does not attach to them...
    {
        Child early;
        startStandIn(early);
        usleep(500000);
        EXPECT_EQ(publicTaskOpen("/tMainApp"), -1);
        EXPECT_TRUE(early.alive());
        // ...until a starting module holds the run lock; the leftovers still stand
        // until that module removes them, so the stand-in may take them for the
        // new module's.  Their removal is the module making its own, not the
        // module gone: the stand-in stays and takes the new objects.  This process
        // plays the starting module here, holding that step open as a loaded host
        // may.
        const int lock = platformTryIpcLock("hal");
        ASSERT_GE(lock, 0);
        EXPECT_TRUE(waitFor([] { return publicTaskOpen("/tMainApp") != -1; }, 5000));
        KXIPC_RemoveStale();
        usleep(500000);
        EXPECT_TRUE(early.alive());
        ASSERT_EQ(KXIPC_Init(1), 0);
        ASSERT_EQ(ProcSHM_Init(1), 0);
        EXPECT_TRUE(waitFor(
            [] {
                uint32_t version = 0;
                return ProcSHM_LoadSolVer(&version) == 1 && version != 0;
            },
            5000));
        // A start that dies here leaves its objects: the stand-in ends.
        platformReleaseIpcLock("hal", lock);
        EXPECT_EQ(early.wait(5000), 0);
    }
    // Again the stand-in first, on the objects that start left...
    Child module, standIn;
    startStandIn(standIn);
    usleep(500000);
    EXPECT_EQ(publicTaskOpen("/tMainApp"), -1);
    EXPECT_TRUE(standIn.alive());
    // ...and comes up with the new module, which replaced them.
    startModule(module);
    ASSERT_TRUE(waitFor([&] { return registeredMainApp() == standIn.pid; }, 15000)) << module.read();
    kill(module.pid, SIGTERM);
    EXPECT_EQ(module.wait(15000), 0) << module.read();
    EXPECT_EQ(standIn.wait(5000), 0);
    expectNothingLeft();
}

// The banner names the port ICOM1 was configured with, not the default's, and
// the address it truly listens on.
TEST_F(HalModuleTest, BannerNamesTheConfiguredIcom1PortAndAddress) {
    const char* before = std::getenv("RCV_NET_LISTEN_ADDRESS");
    const std::string saved = before ? before : "";
    for (const char* address : {"127.0.0.1", "127.0.0.2"}) {
        SCOPED_TRACE(address);
        setenv("RCV_NET_LISTEN_ADDRESS", address, 1);
        const int port = FreePort();
        seedConfig("net_1_config = TCP :" + std::to_string(port) + "\n");
        Child module;
        startModule(module);
        const std::string want =
            "ICOM1: TCP server on port " + std::to_string(port) + " (address " + address + " only)\n";
        EXPECT_TRUE(waitFor([&] { return module.read().find(want) != std::string::npos; }, 10000))
            << module.text;
        EXPECT_EQ(module.text.find("6666"), std::string::npos) << module.text;
        kill(module.pid, SIGTERM);
        EXPECT_EQ(module.wait(15000), 0);
    }
    if (before)
        setenv("RCV_NET_LISTEN_ADDRESS", saved.c_str(), 1);
    else
        unsetenv("RCV_NET_LISTEN_ADDRESS");
}

// A start-up slower than a few seconds (a busy host): the banner waits for it
// and names the port, never "not configured".  The start-up is held on the
// stored configuration, a pipe that is written only after a while.
TEST_F(HalModuleTest, BannerWaitsForASlowStartUp) {
    const int port = FreePort();
    const std::string stored = platformMapPath("/tffs1/cnf.ini");
    std::filesystem::remove(stored);
    ASSERT_EQ(mkfifo(stored.c_str(), 0600), 0);
    Child module;
    startModule(module);
    ASSERT_TRUE(waitFor([&] { return module.read().find("shell entries") != std::string::npos; }, 10000))
        << module.text;
    std::this_thread::sleep_for(std::chrono::seconds(5));
    EXPECT_EQ(module.read().find("ICOM1:"), std::string::npos) << module.text;
    // The start-up has the pipe open for reading by now (a writer opens only then).
    int fd = -1;
    ASSERT_TRUE(waitFor([&] { return (fd = ::open(stored.c_str(), O_WRONLY | O_NONBLOCK)) >= 0; }, 10000));
    const std::string text = module_test::testConfig("net_1_config = TCP :" + std::to_string(port) + "\n");
    EXPECT_EQ(::write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    ::close(fd);
    const std::string want = "ICOM1: TCP server on port " + std::to_string(port) + " ";
    EXPECT_TRUE(waitFor([&] { return module.read().find("ICOM1:") != std::string::npos; }, 20000))
        << module.text;
    EXPECT_NE(module.text.find(want), std::string::npos) << module.text;
    kill(module.pid, SIGTERM);
    EXPECT_EQ(module.wait(15000), 0);
}

TEST_F(HalModuleTest, UnusableDataRootIsNamedInOneSentence) {
    const std::string file = root_ + "/plain-file";
    FILE* f = fopen(file.c_str(), "w");
    ASSERT_NE(f, nullptr);
    fclose(f);
    Child module;
    start(module, {bin("hal_module"), "--root", file + "/root", "--tag", tag_});
    EXPECT_EQ(module.wait(10000), 1);
    const std::string& text = module.read();
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << text;
    EXPECT_NE(text.find(file + "/root cannot be made or written"), std::string::npos) << text;
}

// A user streaming into COM2 while the module side takes nothing: the relay
// drops and counts instead of blocking, and the exit comes at once.
TEST_F(HalModuleTest, SerialRelayNeverHoldsTheExit) {
    Child module;
    startModule(module, {"--no-start", "--pty", "COM2"});
    std::string dev;
    ASSERT_TRUE(waitFor(
        [&] {
            const std::string& t = module.read();
            size_t at = t.find("COM2: serial port on ");
            size_t end = at == std::string::npos ? at : t.find('\n', at);
            if (end == std::string::npos) return false;
            dev = t.substr(at + 21, end - at - 21);
            return true;
        },
        10000));
    int fd = open(dev.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(fd, 0) << dev;
    termios t{};
    tcgetattr(fd, &t);
    cfmakeraw(&t);
    tcsetattr(fd, TCSANOW, &t);
    std::string chunk(4096, 'x');
    size_t written = 0;
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    while (written < 300 * 1024 && std::chrono::steady_clock::now() < end) {
        ssize_t n = write(fd, chunk.data(), chunk.size());
        if (n > 0) {
            written += static_cast<size_t>(n);
        } else {
            usleep(2000);
        }
    }
    EXPECT_GE(written, 200u * 1024) << "the relay stopped taking the user's bytes";
    kill(module.pid, SIGTERM);
    EXPECT_EQ(module.wait(5000), 0) << "the exit waited on the relay";
    EXPECT_NE(module.read().find("COM2: "), std::string::npos);
    EXPECT_NE(module.text.find("bytes the other side did not take were dropped"), std::string::npos)
        << module.text;
    // What the stop prints is not glued to the standard-input shell's prompt.
    const size_t prompt = module.text.rfind("-> ");
    ASSERT_NE(prompt, std::string::npos) << module.text;
    EXPECT_EQ(module.text[prompt + 3], '\n') << module.text;
    close(fd);
}

// Started in the background of a terminal (as "./run.sh &"), the module does not
// read it (which would stop the whole job) and still ends on a stop signal.
TEST_F(HalModuleTest, BackgroundModuleLeavesTheTerminalAlone) {
    int master = -1, slave = -1;
    char name[128];
    ASSERT_EQ(openpty(&master, &slave, name, nullptr, nullptr), 0);
    const std::string exe = bin("hal_module");
    int report[2];
    ASSERT_EQ(pipe(report), 0);
    pid_t session = fork();
    ASSERT_GE(session, 0);
    if (session == 0) {
        // A terminal session: this process leads it and stays in the foreground.
        setsid();
        int tty = open(name, O_RDWR);
        ioctl(tty, TIOCSCTTY, 0);
        sigset_t none;
        sigemptyset(&none);
        pthread_sigmask(SIG_SETMASK, &none, nullptr);
        pid_t job = fork();
        if (job == 0) {
            setpgid(0, 0);  // a background job of the session
            dup2(tty, 0);
            int null = open("/dev/null", O_WRONLY);
            dup2(null, 1);
            dup2(null, 2);
            execl(exe.c_str(), exe.c_str(), "--root", root_.c_str(), "--tag", tag_.c_str(), "--no-start",
                  static_cast<char*>(nullptr));
            _exit(127);
        }
        setpgid(job, job);
        // 1 s: still running, not stopped by the terminal.
        int status = 0;
        char verdict = 'r';
        for (int i = 0; i < 100; ++i) {
            pid_t r = waitpid(job, &status, WNOHANG | WUNTRACED);
            if (r == job) {
                verdict = WIFSTOPPED(status) ? 's' : 'e';
                break;
            }
            usleep(10000);
        }
        if (verdict == 's') kill(job, SIGKILL);
        if (verdict == 'r') {
            kill(job, SIGTERM);
            verdict = 't';
            for (int i = 0; i < 500; ++i) {
                if (waitpid(job, &status, WNOHANG) == job) {
                    verdict = WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 'r' : 'e';
                    break;
                }
                usleep(10000);
            }
            if (verdict == 't') kill(job, SIGKILL);
        }
        waitpid(job, &status, 0);
        (void)!write(report[1], &verdict, 1);
        _exit(0);
    }
    close(report[1]);
    close(slave);
    usleep(200000);
    (void)!write(master, "help\n", 5);  // typed at the terminal, for its foreground
    char verdict = '?';
    pollfd p{report[0], POLLIN, 0};
    if (poll(&p, 1, 20000) > 0) (void)!read(report[0], &verdict, 1);
    waitpid(session, nullptr, 0);
    EXPECT_EQ(verdict, 'r')
        << "s: stopped by the terminal, e: ended early or badly, t: did not end on SIGTERM";
    close(report[0]);
    close(master);
}

}  // namespace
