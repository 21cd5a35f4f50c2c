/*
 * Routes board-support calls through one atomically published function table. Each forwarding
 * function looks up its entry through Op at call time, so a board may be plugged in or replaced
 * while the program runs. A missing board and a missing entry lead to the same fallback value or
 * no action. The reboot cause is kept here, apart from the table, and so works without a board.
 */
#include "platform/board.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "platform/unplugged.h"

SEM_ID SemID_VESK = nullptr;

namespace {

std::atomic<const BoardOps*> g_board{nullptr};

// The member of the plugged-in board, or null when there is none or it lacks it.
template <typename F>
F Op(F BoardOps::*member) {
    // The pointer is loaded once, so the check and the member access see the same table even if
    // another is registered meanwhile. Only a missing board is reported, not a missing entry.
    const BoardOps* b = g_board.load(std::memory_order_acquire);
    if (!b) platformReportUnplugged(BoardInterface::Board);
    return b ? b->*member : nullptr;
}

}  // namespace

void Board_Register(const BoardOps* ops) {
    // Release pairs with the acquire loads, so a thread that sees the pointer also sees the table
    // entries written before registration.
    g_board.store(ops, std::memory_order_release);
}

const BoardOps* Board_Get() {
    return g_board.load(std::memory_order_acquire);
}

int FeedWatchDog(int hint) {
    auto f = Op(&BoardOps::feedWatchDog);
    return f ? f(hint) : 0;
}

void CancelWatchDog() {
    if (auto f = Op(&BoardOps::cancelWatchDog)) f();
}

void WatchDogTimeOutHandler() {
    if (auto f = Op(&BoardOps::watchDogTimeOutHandler)) f();
}

const char* GetFirmwareVer(int which) {
    auto f = Op(&BoardOps::firmwareVer);
    return f ? f(which) : "Vx.xx";
}

int OutFirmwareCrc(char* text) {
    if (auto f = Op(&BoardOps::firmwareCrc)) return f(text);
    // Leaves a valid empty string that matches the returned length of 0.
    if (text) text[0] = '\0';
    return 0;
}

// The fallback 0 reads as "not in the store", not as damage.
int LoadRomFile(const char* path) {
    auto f = Op(&BoardOps::loadRomFile);
    return f ? f(path) : 0;
}

uint32_t CheckSumFile(const char* path, int mode) {
    auto f = Op(&BoardOps::checkSumFile);
    return f ? f(path, mode) : 0;
}

// Here 0 means success, so the fallback has to be negative.
int UpdateRomFile(const char* path, int mode) {
    auto f = Op(&BoardOps::updateRomFile);
    return f ? f(path, mode) : -1;
}

int UpdateFile(const char* path) {
    auto f = Op(&BoardOps::updateFile);
    return f ? f(path) : -1;
}

int UpdateFsFromRam() {
    auto f = Op(&BoardOps::updateFsFromRam);
    return f ? f() : -1;
}

int UpdateFileInfoType(int type, uint32_t length, uint32_t headerWord) {
    auto f = Op(&BoardOps::updateFileInfoType);
    return f ? f(type, length, headerWord) : -1;
}

int GetUpdateFileType(const char* path) {
    auto f = Op(&BoardOps::updateFileType);
    return f ? f(path) : -1;
}

int GetUpdateAddrSize(const char* path, int* address) {
    auto f = Op(&BoardOps::updateAddrSize);
    return f ? f(path, address) : -1;
}

int UpdateRomData(const char* path, uint32_t flashOffset, uint32_t maxLength) {
    auto f = Op(&BoardOps::updateRomData);
    return f ? f(path, flashOffset, maxLength) : -1;
}

int flash_read(void* destination, uint32_t offset, uint32_t length) {
    auto f = Op(&BoardOps::flashRead);
    return f ? f(destination, offset, length) : -1;
}

int flash_erase(uint32_t offset, uint32_t length) {
    auto f = Op(&BoardOps::flashErase);
    return f ? f(offset, length) : -1;
}

int flash_write(const void* source, uint32_t offset, uint32_t length) {
    auto f = Op(&BoardOps::flashWrite);
    return f ? f(source, offset, length) : -1;
}

void GetBoardModelCode(char code[4]) {
    if (auto f = Op(&BoardOps::modelCode)) return f(code);
    // Fills exactly four bytes and adds no terminator.
    std::memset(code, ' ', 4);
}

const char* BoardDevicePath(const char* boardPath) {
    auto f = Op(&BoardOps::devicePath);
    return f ? f(boardPath) : "";
}

namespace {
std::atomic<const char*> g_rebootCause{nullptr};
}  // namespace

void BoardNoteRebootCause(const char* cause) {
    // Keeps the pointer, not a copy of the text.
    g_rebootCause.store(cause);
}

const char* BoardRebootCause() {
    return g_rebootCause.load();
}

void BoardReboot(int bootType) {
    if (auto f = Op(&BoardOps::reboot)) f(bootType);
    // Also reached when the board's reboot function returns, which upholds the noreturn promise.
    // _Exit runs no atexit handlers or static destructors.
    std::_Exit(BOARD_REBOOT_EXIT);
}

void BoardPowerOff() {
    if (auto f = Op(&BoardOps::powerOff)) f();
}

// A result of 0.0 can be a real reading or the lack of a converter.
double BoardAdcVolt(int boardType, int channel) {
    auto f = Op(&BoardOps::adcVolt);
    return f ? f(boardType, channel) : 0.0;
}
