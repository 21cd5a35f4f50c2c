/*
 * Maps a board path to the host's file system, deletes the file or tree there and reports the
 * outcome as an error number.
 */
#include "hal/neighbours_config.h"

#include <cerrno>
#include <filesystem>
#include <string>

#include "platform/settings.h"

void ProcUpdate_BoardInterrupt(int, int, int) {}

int xdelete(const char* boardPath) {
    const std::string path = boardPath ? platformMapPath(std::string(boardPath)) : std::string();
    // Stops a null argument or an empty mapping before anything is deleted.
    if (path.empty()) return EINVAL;
    std::error_code ec;
    if (!std::filesystem::exists(path, ec)) return ENOENT;
    std::filesystem::remove_all(path, ec);
    return ec ? ec.value() : 0;
}
