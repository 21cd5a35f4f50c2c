// Settings of the Linux host of the module: where the board's file systems live,
// the tag that keeps the IPC object names of parallel runs apart, and named
// values (device maps, time limits) that tests and the run command change.
#pragma once

#include <cstddef>
#include <string>

// The data root under which "/ram0", "/tffs0", "/tffs1", "/sd0a" and "/vxnfs" live.
// Initially $RCV_ROOT, else "./rcvroot".
std::string platformRoot();
void platformSetRoot(const std::string& root);

// Maps a board path to a host path.  Paths under one of the board's file systems
// go below the data root.  Any other path, and one with a ".." component, is
// refused: "" (and the refusal hook is told).  Returns the length written, -1
// when refused or when the result does not fit (out is then "").
int platformMapPath(const char* boardPath, char* out, size_t outSize);
std::string platformMapPath(const std::string& boardPath);
// Called with each refused path (the module traces it); null: none.
void platformSetPathRefusedHook(void (*hook)(const char* boardPath));

// The IPC tag: initially $RCV_IPC_TAG, else empty.  platformIpcName("/myshm")
// gives "/myshm" with an empty tag and "/myshm.<tag>" otherwise.
std::string platformIpcTag();
void platformSetIpcTag(const std::string& tag);
std::string platformIpcName(const char* name);

// Named settings: a value set with platformSetSetting, else the environment
// variable RCV_<KEY> (key upper-cased, '.' and '-' as '_'), else the default.
std::string platformSetting(const std::string& key, const std::string& def = "");
// The same value copied into out (cut to outSize - 1 characters), allocating
// nothing: for paths built on a task's regular work.  Returns the value's full
// length; a key longer than 63 characters reads as unset.
size_t platformSettingCopy(const char* key, const char* def, char* out, size_t outSize);
long platformSettingInt(const std::string& key, long def);
void platformSetSetting(const std::string& key, const std::string& value);
void platformClearSetting(const std::string& key);

// The data root's own lock "<root>/run/receiver.lock" (one receiver per data root,
// whatever its IPC tag), taken without waiting: the descriptor that holds it, with
// `holder` (a line naming this holder) written into the file for whoever finds it
// taken; or -1 with the line the holder wrote in *found (empty when there is none).
int platformTryRootLock(const std::string& holder, std::string* found);

// The machine-wide run lock of a name and the IPC tag: the POSIX shared-memory
// object "/<name>.lock[.<tag>]", beside the IPC objects it guards, held with an
// open-file write lock (it vanishes with the holding process).  Returns the
// descriptor that holds it, -1 when a live holder has it or it cannot be made.
int platformTryIpcLock(const char* name);
// Removes the lock object and drops the lock.
void platformReleaseIpcLock(const char* name, int fd);
// Whether a live process holds the lock (asked without taking it).
bool platformIpcLockHeld(const char* name);
