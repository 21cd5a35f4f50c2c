/*
 * Runs a task per shell that reads text lines from one descriptor, executes the matching module
 * entry and writes the reply and a prompt to another. ShellCreate starts the task, ShellTerminate
 * raises the stop flag its loop polls, and the task sets the ended flag as its last act.
 * ShellRelease frees the record only after that flag is set. ShellExecLine takes its output
 * descriptor as an argument, so it also works without a shell.
 */
#include "hal/shell.h"

#include "hal/shell_tests.h"

#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "runtime/os_wrap.h"
#include "hal/startup.h"
#include "hal/base/state.h"
#include "runtime/trace.h"
#include "stream/stream.h"

// The descriptors and owns are filled in before the task starts and do not change afterwards. The
// two flags cross threads, hence the atomics.
struct ModuleShell {
    int fdIn;
    int fdOut;
    bool owns;
    std::atomic<bool> stop{false};
    std::atomic<bool> ended{false};
    TASK_ID task = TASK_ID_ERROR;
};

namespace {

// Set by compare-exchange only while null, so a later shell does not displace the first; cleared
// when that shell is released.
std::atomic<ModuleShell*> g_first{nullptr};
// The output of the shell whose entry runs in this task (-1: none): entries
// answer there as well as in their trace lines.
thread_local int t_replyFd = -1;

// Loops because write may accept part of the text. On an error or a zero count the rest of the
// reply is dropped.
void reply(int fd, const std::string& text) {
    size_t off = 0;
    while (off < text.size()) {
        ssize_t n = ::write(fd, text.data() + off, text.size() - off);
        if (n <= 0) return;
        off += static_cast<size_t>(n);
    }
}

std::string trim(const std::string& s) {
    size_t b = 0, e = s.size();
    while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
    while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
    return s.substr(b, e - b);
}

// "StrShow 3", "StrShow(3)", "StrShow 3" -> 3; -1 when the argument is not a number.
int slotArgument(const std::string& rest) {
    std::string a;
    for (char c : rest) {
        if (c != '(' && c != ')' && c != ' ' && c != '\t') a += c;
    }
    // At most three characters, all digits, so atoi cannot overflow. A minus sign fails the digit
    // test.
    if (a.empty() || a.size() > 3) return -1;
    for (char c : a) {
        if (!std::isdigit(static_cast<unsigned char>(c))) return -1;
    }
    return std::atoi(a.c_str());
}

void shellTask(void* arg) {
    ModuleShell* sh = static_cast<ModuleShell*>(arg);
    std::string line;
    reply(sh->fdOut, "-> ");
    while (!sh->stop.load()) {
        pollfd p{sh->fdIn, POLLIN, 0};
        // The 100 ms time-out bounds how long a stop request goes unnoticed on a silent input.
        int r = ::poll(&p, 1, 100);
        if (r == 0) continue;
        if (r < 0) break;
        char buf[256];
        ssize_t n = ::read(sh->fdIn, buf, sizeof buf);
        if (n <= 0) break;  // input closed
        for (ssize_t i = 0; i < n; ++i) {
            if (buf[i] == '\n' || buf[i] == '\r') {
                // "\r\n" runs the line at the CR; the LF then meets an empty line and is skipped,
                // so there is one prompt, not two.
                if (line.empty() && buf[i] == '\n') continue;
                ShellExecLine(line.c_str(), sh->fdOut);
                line.clear();
                reply(sh->fdOut, "-> ");
            } else if (line.size() < 256) {
                // Characters past 256 are dropped until the line ends; the first 256 still run as
                // a line.
                line += buf[i];
            }
        }
    }
    if (sh->owns) {
        ::close(sh->fdIn);
        // A socket may serve as both input and output, and must then be closed once.
        if (sh->fdOut != sh->fdIn) ::close(sh->fdOut);
    }
    // Comes last because ShellRelease may free the record once it sees this flag.
    sh->ended.store(true);
}

}  // namespace

int ShellExecLine(const char* text, int fdOut) {
    std::string line = trim(text ? text : "");
    if (line.empty()) return 1;
    // "StrShow(3)" splits into the name "StrShow" and the rest "(3)"; without a separator the
    // whole line is the name.
    size_t cut = line.find_first_of(" \t(");
    std::string name = line.substr(0, cut);
    std::string rest = cut == std::string::npos ? "" : line.substr(cut);
    char out[128];
    if (name == "Hal" && trim(rest).empty()) {
        // The refusal is traced by tHal; the caller also reads it here, where it typed.
        if (HalStartRefused()) {
            reply(fdOut, "Error: Hal is already running.\n Try HalExit first.\n");
            if (!HalIsRunning()) reply(fdOut, HalTagInUseText());
        }
        std::snprintf(out, sizeof out, "value = %ld\n", static_cast<long>(Hal()));
    } else if (name == "HalExit" && trim(rest).empty()) {
        int r = HalExit();
        std::snprintf(out, sizeof out, "value = %d\n", r);
    } else if (name == "StrShow") {
        int slot = slotArgument(rest);
        if (slot < 0) {
            std::snprintf(out, sizeof out, "usage: StrShow <slot 0-21>\n");
        } else {
            // Lets StrShow answer on this descriptor; reset afterwards so that a later call in
            // this thread does not write to it.
            t_replyFd = fdOut;
            StrShow(slot);
            t_replyFd = -1;
            std::snprintf(out, sizeof out, "value = 0\n");
        }
    } else if (name == "help" && trim(rest).empty()) {
        reply(fdOut, "tests: " + ShellTestNames() + "\n");
        std::snprintf(out, sizeof out, "entries: Hal, HalExit, StrShow <slot 0-21>\n");
    } else if (long value = 0; ShellTestExec(name, rest, &value)) {
        std::snprintf(out, sizeof out, "value = %ld\n", value);
    } else {
        std::snprintf(out, sizeof out, "undefined symbol: %.64s\n", name.c_str());
        reply(fdOut, out);
        return 0;
    }
    reply(fdOut, out);
    return 1;
}

ModuleShell* ShellCreate(int fdIn, int fdOut, bool owns, const char* taskName) {
    if (fdIn < 0 || fdOut < 0) return nullptr;
    auto* sh = new ModuleShell;
    sh->fdIn = fdIn;
    sh->fdOut = fdOut;
    sh->owns = owns;
    // The task may run before this assignment completes; shellTask does not read the task field.
    sh->task = CreateThreadEx(taskName ? taskName : "tShell", 1, 0, 256 * 1024, shellTask, sh);
    if (sh->task == TASK_ID_ERROR) {
        delete sh;
        return nullptr;
    }
    ModuleShell* none = nullptr;
    g_first.compare_exchange_strong(none, sh);
    return sh;
}

void ShellTerminate(ModuleShell* shell) {
    if (!shell) return;
    shell->stop.store(true);
    taskWaitEnd(shell->task, 2 * sysClkRateGet());
}

TASK_ID ShellTaskGet(const ModuleShell* shell) {
    return shell ? shell->task : TASK_ID_ERROR;
}

ModuleShell* shellFirst() {
    return g_first.load();
}

bool ShellEnded(const ModuleShell* shell) {
    return !shell || shell->ended.load();
}

void ShellRelease(ModuleShell* shell) {
    if (!shell || !shell->ended.load()) return;
    ModuleShell* self = shell;
    g_first.compare_exchange_strong(self, nullptr);
    // The ended flag is set shortly before the task function returns, so the task is waited for
    // before its record is deleted.
    taskWaitEnd(shell->task, 2 * sysClkRateGet());
    delete shell;
}

void StrShow(int index) {
    HalState* hal = GetGlobalHal();
    if (!hal || index < 0 || index >= HAL_STREAM_NUM) return;
    char* text = static_cast<char*>(std::calloc(1, STR_STAT_LEN));
    if (!text) return;
    Str_Stat(&hal->streams[index], text);
    // Printed through "%s" so that a percent sign in the state text is not taken as a format.
    if (text[0]) trace(0, "%s", text);
    if (text[0] && t_replyFd >= 0) reply(t_replyFd, text);
    std::free(text);
}
