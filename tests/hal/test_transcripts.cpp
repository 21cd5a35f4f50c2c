// Replays the command transcripts of tests/hal/transcripts through the command
// dispatcher, each file on a fresh receiver state.  A transcript is a text file:
//
//   # a comment (blank lines are skipped too)
//   @ 5                 the port the next commands arrive on (1 COM1 by default)
//   > LOG BESTPOSA      a command line as a user types it (CR LF added)
//   = -1                the dispatcher's result (optional)
//   < <OK               one line of the reply (CR LF added); none: an empty reply
//   < [COM1]
//
// In a reply line "{*}" matches any run of characters within that line, for values
// that change from run to run.  A user's report of a wrong answer becomes a file
// here: the lines sent and the replies the receiver must give.
#include <dirent.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "command_case.h"

using namespace command_test;

namespace {

struct Exchange {
    int line;  // of the ">" in the file
    int port = 1;
    std::string command;
    bool hasResult = false;
    int result = 0;
    std::vector<std::string> reply;
};

std::vector<Exchange> ReadTranscript(const std::string& path) {
    std::ifstream f(path);
    std::vector<Exchange> out;
    int port = 1;
    int number = 0;
    for (std::string text; std::getline(f, text);) {
        ++number;
        if (!text.empty() && text.back() == '\r') text.pop_back();
        if (text.empty() || text[0] == '#') continue;
        const std::string rest = text.size() > 2 ? text.substr(2) : "";
        switch (text[0]) {
            case '@':
                port = std::atoi(rest.c_str());
                break;
            case '>':
                out.push_back(Exchange{.line = number, .port = port, .command = rest, .reply = {}});
                break;
            case '=':
                if (out.empty()) break;
                out.back().hasResult = true;
                out.back().result = std::atoi(rest.c_str());
                break;
            case '<':
                if (!out.empty()) out.back().reply.push_back(rest);
                break;
            default:
                ADD_FAILURE() << path << ":" << number << ": a line must start with #, @, >, = or <";
        }
    }
    return out;
}

// text matches pattern, where "{*}" stands for any characters.
bool Matches(const std::string& pattern, const std::string& text) {
    const size_t star = pattern.find("{*}");
    if (star == std::string::npos) return pattern == text;
    if (text.compare(0, star, pattern, 0, star) != 0) return false;
    const std::string tail = pattern.substr(star + 3);
    for (size_t from = star; from <= text.size(); ++from) {
        if (Matches(tail, text.substr(from))) return true;
    }
    return false;
}

// The reply cut into its lines (each without its CR LF); a last piece without a line
// end stays a line of its own.
std::vector<std::string> Lines(const std::string& reply) {
    std::vector<std::string> out;
    size_t at = 0;
    while (at < reply.size()) {
        size_t end = reply.find("\r\n", at);
        if (end == std::string::npos) {
            out.push_back(reply.substr(at) + "{no line end}");
            break;
        }
        out.push_back(reply.substr(at, end - at));
        at = end + 2;
    }
    return out;
}

std::vector<std::string> TranscriptNames() {
    std::vector<std::string> names;
    const std::string dir = std::string(RCV_SOURCE_DIR) + "/tests/hal/transcripts";
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d)) {
            const std::string n = e->d_name;
            if (n.size() > 4 && n.compare(n.size() - 4, 4, ".txt") == 0) names.push_back(dir + "/" + n);
        }
        closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
}

class Transcripts : public CommandFixture, public ::testing::WithParamInterface<std::string> {};

TEST_P(Transcripts, RepliesAsRecorded) {
    const std::vector<Exchange> exchanges = ReadTranscript(GetParam());
    ASSERT_FALSE(exchanges.empty()) << GetParam();
    for (const Exchange& x : exchanges) {
        SCOPED_TRACE(GetParam() + ":" + std::to_string(x.line) + ": " + x.command);
        const Answer a = Dispatch(x.command + "\r\n", x.port);
        if (x.hasResult) {
            EXPECT_EQ(a.result, x.result);
        }
        const std::vector<std::string> got = Lines(a.reply);
        bool same = got.size() == x.reply.size();
        for (size_t i = 0; same && i < got.size(); ++i) same = Matches(x.reply[i], got[i]);
        std::string shown = "= " + std::to_string(a.result) + "\n";
        for (const std::string& l : got) shown += "< " + l + "\n";
        EXPECT_TRUE(same) << "the answer was\n" << shown;
    }
}

INSTANTIATE_TEST_SUITE_P(Files, Transcripts, ::testing::ValuesIn(TranscriptNames()),
                         [](const ::testing::TestParamInfo<std::string>& info) {
                             std::string n = info.param.substr(info.param.rfind('/') + 1);
                             n = n.substr(0, n.size() - 4);
                             for (char& c : n) {
                                 if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                             }
                             return n;
                         });

}  // namespace
