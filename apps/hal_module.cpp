// hal_module: the receiver module as a Linux process on the simulated board.
//
//   hal_module [--root DIR] [--tag TAG] [--pty COMn]... [--no-start]
//
// Starts the module (the shell entry Hal) unless --no-start, and offers the
// module shell (Hal, HalExit, StrShow <slot>) on its standard input and on the
// control socket "<root>/run/hal<.tag>.sock" (owner-only).  --pty COMn gives
// serial port COMn (n = 2-4, or 1 when configured) a pseudo-terminal and prints
// the device to connect to.  Ends when the module has stopped (HalExit or
// Ctrl-C); a board reboot ends it with status 3.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "apps/board_imu.h"
#include "apps/board_wheels.h"
#include "gnss/gtime.h"
#include "hal/command/port_commands.h"
#include "hal/base/state.h"
#include "hal/receive/epoch_losses.h"
#include "hal/shell.h"
#include "stream/stream.h"
#include "hal/startup.h"
#include "platform/os.h"
#include "platform/serial_map.h"
#include "platform/settings.h"
#include "sim/board_bus.h"
#include "sim/board_sim.h"
#include "sim/gnss_scenario.h"

namespace {

std::atomic<bool> g_quit{false};

// The serial port's relay between the module's pseudo-terminal and the user's.
// It never blocks: both masters are non-blocking, each direction has a bounded
// buffer, and what the far side does not take once the buffer is full is
// dropped and counted; so a user typing or streaming into a port the module
// does not read never holds the relay, and the exit never waits on it.
constexpr size_t kRelayBuffer = 64 * 1024;

struct RelayDirection {
    int from = -1, to = -1;
    std::string pending;  // read, not yet written (at most kRelayBuffer)
    uint64_t dropped = 0;
};

struct PtyBridge {
    int com = 0;
    int moduleMaster = -1, moduleSlave = -1, userMaster = -1, userSlave = -1;
    std::string userPath;
    RelayDirection toUser, toModule;
    std::atomic<uint64_t> dropped{0};
};

void relayRead(RelayDirection& d, std::atomic<uint64_t>& dropped) {
    char buf[4096];
    for (int i = 0; i < 16; ++i) {  // a bounded share per round
        ssize_t n = ::read(d.from, buf, sizeof buf);
        if (n <= 0) return;
        size_t room = kRelayBuffer - d.pending.size();
        size_t keep = std::min(room, static_cast<size_t>(n));
        d.pending.append(buf, keep);
        if (keep < static_cast<size_t>(n)) {
            d.dropped += static_cast<size_t>(n) - keep;
            dropped.fetch_add(static_cast<size_t>(n) - keep);
        }
    }
}

void relayWrite(RelayDirection& d) {
    while (!d.pending.empty()) {
        ssize_t n = ::write(d.to, d.pending.data(), d.pending.size());
        if (n <= 0) return;  // full (EAGAIN) or gone: try again next round
        d.pending.erase(0, static_cast<size_t>(n));
    }
}

void relay(PtyBridge* b) {
    b->toUser.from = b->moduleMaster;
    b->toUser.to = b->userMaster;
    b->toModule.from = b->userMaster;
    b->toModule.to = b->moduleMaster;
    while (!g_quit.load()) {
        pollfd p[2] = {{b->moduleMaster, POLLIN, 0}, {b->userMaster, POLLIN, 0}};
        if (!b->toModule.pending.empty()) p[0].events |= POLLOUT;
        if (!b->toUser.pending.empty()) p[1].events |= POLLOUT;
        if (::poll(p, 2, 100) <= 0) continue;
        if (p[0].revents & (POLLIN | POLLHUP)) relayRead(b->toUser, b->dropped);
        if (p[1].revents & (POLLIN | POLLHUP)) relayRead(b->toModule, b->dropped);
        relayWrite(b->toUser);
        relayWrite(b->toModule);
        // A hung-up side reports POLLHUP at once: do not spin on it.
        if ((p[0].revents | p[1].revents) & (POLLHUP | POLLERR)) ::poll(nullptr, 0, 20);
    }
}

bool makeBridge(int com, PtyBridge* b) {
    if (openpty(&b->moduleMaster, &b->moduleSlave, nullptr, nullptr, nullptr) != 0) return false;
    char name[128];
    if (openpty(&b->userMaster, &b->userSlave, name, nullptr, nullptr) != 0) return false;
    for (int fd : {b->moduleMaster, b->userMaster, b->moduleSlave, b->userSlave}) {
        termios t{};
        if (tcgetattr(fd, &t) == 0) {
            cfmakeraw(&t);
            tcsetattr(fd, TCSANOW, &t);
        }
    }
    b->userPath = name;
    b->com = com;
    for (int fd : {b->moduleMaster, b->userMaster}) ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    char slave[128];
    if (ptsname_r(b->moduleMaster, slave, sizeof slave) != 0) return false;
    serialMapSet(("/tyCo/" + std::to_string(com - 1)).c_str(), slave);
    return true;
}

int makeControlSocket(const std::string& path) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (path.size() >= sizeof addr.sun_path) return -1;
    std::strcpy(addr.sun_path, path.c_str());
    ::unlink(path.c_str());
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    mode_t old = ::umask(0177);  // the socket is made owner-only
    int r = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::umask(old);
    if (r != 0 || ::chmod(path.c_str(), 0600) != 0 || ::listen(fd, 4) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

void acceptLoop(int listenFd) {
    std::vector<ModuleShell*> shells;
    while (!g_quit.load()) {
        pollfd p{listenFd, POLLIN, 0};
        if (::poll(&p, 1, 100) > 0) {
            int c = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
            if (c >= 0) {
                if (ModuleShell* sh = ShellCreate(c, c, true, "tShellSock")) {
                    shells.push_back(sh);
                } else {
                    ::close(c);
                }
            }
        }
        for (auto it = shells.begin(); it != shells.end();) {
            if (ShellEnded(*it)) {
                ShellRelease(*it);
                it = shells.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (ModuleShell* sh : shells) {
        ShellTerminate(sh);
        ShellRelease(sh);
    }
}

bool stdinIsOurs() {
    if (!::isatty(STDIN_FILENO)) return true;
    return ::tcgetpgrp(STDIN_FILENO) == ::getpgrp();
}

// Where the network ports listen, once start-up has opened them: ICOM1 always
// (the port users connect to), ICOM2 to ICOM4 when they are servers.
void printNetPorts() {
    // The run flag is raised (release) after start-up opened the ports; the
    // stream is read only then, never while start-up writes it.  A start-up on a
    // busy host may take many seconds: the wait lasts as long as the start-up
    // is under way (a failed one ends the module), capped by the clock.
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    bool opened = false;
    while (HalIsRunning() && !opened && std::chrono::steady_clock::now() < giveUp) {
        HalState* hal = GetGlobalHal();
        opened = hal && __atomic_load_n(&hal->runFlag, __ATOMIC_ACQUIRE);
        if (!opened) ::usleep(10000);
    }
    for (int n = 1; n <= 4; ++n) {
        Stream* s = opened ? GetGlobalStream(5 + n) : nullptr;
        char line[160];
        if (s && ProcHal_ServerPortLine(s, s->portId, line, sizeof line) > 0) {
            std::fputs(line, stdout);
        } else if (n == 1 && (!s || s->state == 0 || !s->path[0])) {
            std::printf("ICOM1: not configured\n");
        } else if (n == 1) {
            std::printf("ICOM1: not a TCP server (path \"%s\")\n", s->path);
        }
    }
    std::fflush(stdout);
}

// The module's real-time signals and the stop signals are taken by waiting
// threads only; the signals that mean nothing here are ignored.
void blockSignals() {
    sigset_t set;
    sigemptyset(&set);
    for (int s = 48; s <= 53; ++s) sigaddset(&set, s);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    // SIGUSR1/SIGUSR2 mean nothing here; a terminal the module no longer has in
    // the foreground gives read/write errors instead of stopping the process.
    for (int sig : {SIGPIPE, SIGUSR1, SIGUSR2, SIGTTIN, SIGTTOU}) std::signal(sig, SIG_IGN);
}

struct Options {
    bool start = true;
    std::vector<int> ptys;
};

// Reads the command line (root and tag go to the platform settings at once);
// false after the usage line for a word it does not know.
bool parseOptions(int argc, char** argv, Options* o) {
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        const char* v = i + 1 < argc ? argv[i + 1] : nullptr;
        if (a == "--root" && v) {
            platformSetRoot(v);
            ++i;
        } else if (a == "--tag" && v) {
            platformSetIpcTag(v);
            ++i;
        } else if (a == "--pty" && v && std::strncmp(v, "COM", 3) == 0 && v[3] >= '1' && v[3] <= '4' &&
                   !v[4]) {
            o->ptys.push_back(v[3] - '0');
            ++i;
        } else if (a == "--no-start") {
            o->start = false;
        } else {
            std::fprintf(stderr, "usage: %s [--root DIR] [--tag TAG] [--pty COMn]... [--no-start]\n",
                         argv[0]);
            return false;
        }
    }
    return true;
}

// This process may run the module on its data root and IPC tag: the root is
// usable, no other module holds it, and (when starting) no other holds the tag.
bool claimRootAndTag(bool start) {
    // An unusable data root is named in one sentence (not as a lock held by another).
    const std::string root = platformRoot();
    ::mkdir(root.c_str(), 0700);
    ::mkdir((root + "/run").c_str(), 0700);
    if (::access((root + "/run").c_str(), W_OK | X_OK) != 0) {
        std::fprintf(stderr,
                     "hal: the data root %s cannot be made or written; give a directory of yours with --root "
                     "or RCV_ROOT.\n",
                     root.c_str());
        return false;
    }
    // One receiver per data root, whatever its tag: a second one must not take
    // over the running one's control socket, configuration, navigation files or
    // recordings.  Held until the process ends.
    const std::string tag = platformIpcTag();
    std::string holder;
    const std::string me = "the receiver of process " + std::to_string(::getpid()) +
                           (tag.empty() ? " (no IPC tag)" : " (IPC tag \"" + tag + "\")");
    if (platformTryRootLock(me, &holder) < 0) {
        std::fprintf(stderr, "Error: Hal is already running.\n Try HalExit first.\n");
        std::fprintf(stderr,
                     "The data root %s is in use by %s; stop that receiver first (HalExit), or give this one "
                     "its own RCV_ROOT.\n",
                     root.c_str(), holder.empty() ? "another receiver" : holder.c_str());
        return false;
    }
    // The IPC objects of a tag are machine-wide: a module of another data root
    // with the same tag would take them over.
    if (start && HalStartRefused()) {
        std::fprintf(stderr, "Error: Hal is already running.\n Try HalExit first.\n%s",
                     HalTagInUseText().c_str());
        return false;
    }
    return true;
}

// The simulated board: its support functions, its CAN controllers, the GNSS
// scenario behind the basebands, the IMU chip and the car's wheels; false when
// the board cannot start.  *scenario: the scenario to release at the end.
bool plugBoard(GnssScenario** scenario) {
    // Its register and transfer logs serve tests only: a run keeps none unless
    // RCV_SIM_BUS_LOG asks for them.
    if (platformSetting("sim_bus_log", "").empty()) platformSetSetting("sim_bus_log", "0");
    BoardSim_Plug();
    if (BoardSim_Init() != 0) {
        std::fprintf(stderr, "hal: data root %s is not usable\n", platformRoot().c_str());
        return false;
    }
    // The GNSS scenario behind the basebands, when the settings choose one.
    *scenario = GnssScenario_FromSettings();
    if (*scenario) BoardSim_SetEpochSource(GnssScenario_Source(*scenario));
    // The IMU chip of the configured type, moving with the same vehicle.
    BoardImu_Install();
    // Its wheels, on the CAN bus of a port that listens for the car's make.
    BoardWheels_Install();
    return true;
}

// Waits until the module has stopped, or a stop signal stops it; false when the
// stop came from a signal (the stop's lines then already start on a line of their own).
bool waitForTheEnd(bool start, bool stdinShell) {
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGINT);
    sigaddset(&stop, SIGTERM);
    sigaddset(&stop, SIGHUP);
    // Hal() marks the module active before it returns, so a start-up that an
    // early HalExit ended is seen here as a module that ran and stopped.
    bool seenRunning = start;
    for (;;) {
        timespec ts{0, 100 * 1000 * 1000};
        if (sigtimedwait(&stop, nullptr, &ts) > 0) {
            // The standard-input shell's prompt ends without a line end: what the
            // stop prints starts on a line of its own, so each line reads as one.
            if (stdinShell) std::printf("\n");
            std::fflush(stdout);
            const auto asked = std::chrono::steady_clock::now();
            HalExit();
            HalWaitEnd(WAIT_FOREVER);
            // A slow stop says where its time went: the tasks (HalExit's own
            // line names them) or the teardown after them.
            const double took =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - asked).count();
            if (took >= 2.0) std::printf("hal: the module took %.1f s to stop\n", took);
            return false;
        }
        bool running = HalIsRunning() != 0;
        if (running) seenRunning = true;
        if (seenRunning && !running) return true;
    }
}

// With the setting "sim_epoch_log" (a file name in the data root), the stop
// writes there a line per epoch the board listed: "late", "overwritten-late",
// "overwritten-starved" or "overwritten", the baseband (0 master, 1 slave), and
// the GPS week and seconds of week the module stamps the epoch with; an
// "overwritten" line adds what the module's reader waited on then.
void writeLostEpochs() {
    const std::string name = platformSetting("sim_epoch_log", "");
    if (name.empty() || name.find('/') != std::string::npos) return;
    FILE* f = std::fopen((platformRoot() + "/" + name).c_str(), "w");
    if (!f) return;
    static constexpr const char* kKinds[] = {"late", "overwritten-late", "overwritten-starved",
                                             "overwritten"};
    for (int side : {0, 1}) {
        for (const SimLostEpoch& e : BoardSim_LostEpochs(side)) {
            int week = 0;
            const double sow = time2gpst(e.time, &week);
            std::fprintf(f, "%s %d %d %.4f%s%s\n", kKinds[static_cast<int>(e.why)], side, week, sow,
                         e.readerWait[0] ? " " : "", e.readerWait);
        }
    }
    std::fclose(f);
}

// With the setting "module_epoch_log" (a file name in the data root), the stop
// writes there a line per epoch the module lost after reading it: "queue-dropped"
// (tOBS behind), "ring-dropped" (MainApp behind) or "refused" (MainApp's ring took
// none), with the epoch's GPS week and seconds of week.
void writeModuleLostEpochs() {
    const std::string name = platformSetting("module_epoch_log", "");
    if (name.empty() || name.find('/') != std::string::npos) return;
    FILE* f = std::fopen((platformRoot() + "/" + name).c_str(), "w");
    if (!f) return;
    static constexpr const char* kKinds[] = {"queue-dropped", "ring-dropped", "refused"};
    for (const LostEpoch& e : EpochLoss_List()) {
        int week = 0;
        const double sow = time2gpst(e.time, &week);
        std::fprintf(f, "%s %d %.4f\n", kKinds[static_cast<int>(e.why)], week, sow);
    }
    std::fclose(f);
}

}  // namespace

int main(int argc, char** argv) {
    blockSignals();
    Options opt;
    if (!parseOptions(argc, argv, &opt)) return 1;
    if (!claimRootAndTag(opt.start)) return 1;
    GnssScenario* scenario = nullptr;
    if (!plugBoard(&scenario)) return 1;

    std::vector<PtyBridge*> bridges;
    std::vector<std::thread> relays;
    for (int com : opt.ptys) {
        auto* b = new PtyBridge;
        if (!makeBridge(com, b)) {
            std::fprintf(stderr, "hal: no pseudo-terminal for COM%d\n", com);
            return 1;
        }
        std::printf("COM%d: serial port on %s\n", com, b->userPath.c_str());
        bridges.push_back(b);
        relays.emplace_back(relay, b);
    }
    std::string tag = platformIpcTag();
    std::string sockPath = platformRoot() + "/run/hal" + (tag.empty() ? "" : "." + tag) + ".sock";
    int listenFd = makeControlSocket(sockPath);
    if (listenFd < 0) {
        std::fprintf(stderr, "hal: control socket %s cannot be made\n", sockPath.c_str());
    } else {
        std::printf("shell: standard input, and the control socket %s\n", sockPath.c_str());
    }
    std::printf("shell entries: Hal, HalExit, StrShow <slot 0-21>\n");
    std::fflush(stdout);

    // The module starts before the shells read anything, so that a HalExit typed
    // ahead always finds the start-up under way and ends it.
    if (opt.start) {
        Hal();
        printNetPorts();
    }
    // Standard input is read only when it is not a terminal, or is the terminal
    // whose foreground this process is in: "./run.sh &" must not be stopped for
    // reading it (the control socket serves then).
    const bool stdinShell = stdinIsOurs();
    if (stdinShell) {
        ShellCreate(STDIN_FILENO, STDOUT_FILENO, false, "tShell0");
    } else {
        std::printf(
            "shell: standard input is a terminal this process is not in the foreground of: "
            "not read (use the control socket)\n");
        std::fflush(stdout);
    }
    std::thread acceptor;
    if (listenFd >= 0) acceptor = std::thread(acceptLoop, listenFd);

    // The module stopped by itself: what follows comes after the shell's prompt.
    const bool endLine = waitForTheEnd(opt.start, stdinShell) && stdinShell;
    g_quit.store(true);
    if (acceptor.joinable()) acceptor.join();
    for (std::thread& t : relays) t.join();  // each sees g_quit within 100 ms
    if (endLine) std::printf("\n");
    for (PtyBridge* b : bridges) {
        if (uint64_t n = b->dropped.load())
            std::printf("COM%d: %llu bytes the other side did not take were dropped\n", b->com,
                        static_cast<unsigned long long>(n));
    }
    if (listenFd >= 0) ::close(listenFd);
    ::unlink(sockPath.c_str());
    BoardImu_Stop();
    BoardWheels_Stop();
    for (int side : {0, 1}) {
        // The board's own lateness: what a loaded host, not the module, cost the epochs.
        const SimEpochLateness e = BoardSim_EpochLateness(side);
        std::printf(
            "sim baseband %d: %d epochs, %d put out late, %d overwritten unread "
            "(%d of them by lateness, %d with the reader kept off the processor), %d unserved\n",
            side, BoardSim_EpochCount(side), e.late, e.overwritten, e.overwrittenLate, e.overwrittenStarved,
            e.unserved);
    }
    writeLostEpochs();
    writeModuleLostEpochs();
    BoardSim_SetEpochSource(nullptr);
    BoardSim_DeInit();
    GnssScenario_Release(scenario);
    std::fflush(nullptr);
    // The standard-input shell may be blocked on a terminal: end without waiting for it.
    _exit(0);
}
