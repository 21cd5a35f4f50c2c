/*
 * Translates board serial names into setting keys and leaves storage to the settings, so no state
 * is kept here. Look-up and change both go through serialMapKey and so agree on the key.
 */
#include "platform/serial_map.h"

#include <cctype>
#include <cstring>

#include "platform/settings.h"

// Letter case and one leading slash do not matter: "/tyCo/1" and "tyco/1" share a key. A lone "/"
// gives "".
std::string serialMapKey(const char* boardName) {
    if (!boardName || !*boardName) return "";
    std::string key = "serial.";
    const char* p = boardName;
    if (*p == '/') ++p;
    if (!*p) return "";
    for (; *p; ++p) {
        unsigned char c = static_cast<unsigned char>(*p);
        if (std::isalnum(c) || c == '_' || c == '-')
            key += static_cast<char>(std::tolower(c));
        else if (c == '/')
            key += '.';
        else
            return "";
    }
    return key;
}

int serialMapDevice(const char* boardName, char* out, size_t outSize) {
    if (!out || outSize == 0) return -1;
    out[0] = 0;
    std::string key = serialMapKey(boardName);
    if (key.empty()) return -1;
    std::string host = platformSetting(key, "");
    // The terminator needs room too: 15 characters fit a 16-byte buffer, 16 do not.
    if (host.empty() || host.size() >= outSize) return -1;
    std::memcpy(out, host.c_str(), host.size() + 1);
    return static_cast<int>(host.size());
}

void serialMapSet(const char* boardName, const std::string& hostPath) {
    std::string key = serialMapKey(boardName);
    if (key.empty()) return;
    if (hostPath.empty())
        platformClearSetting(key);
    else
        platformSetSetting(key, hostPath);
}
