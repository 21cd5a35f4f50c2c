// Public tasks: a task that another program reaches by name.  A program
// announces one of its tasks under a name; another program opens the name and
// gets the id through which a signal reaches that task (the announcing
// program's process id: every thread there blocks the real-time signals but the
// one that waits for them, so a signal queued to the process reaches it).
//
// The announcement is a small file "<data root>/run/<name><.tag>.pid" holding
// the process id in decimal, kept under a write lock for as long as the task
// is announced.  The lock belongs to the open file, so it vanishes with the
// announcing process: a file left behind by a program that died reads as "not
// running".
#pragma once

// Announces the calling program's task under the name (e.g. "/tMainApp").
// 0, or -1 when the name is invalid, already announced by a live program, or
// the file cannot be made.
int publicTaskAnnounce(const char* name);

// Withdraws an announcement of this program (removes the file); 0, -1 when the
// name was not announced by this program.
int publicTaskWithdraw(const char* name);

// Opens the public task of the name: the id that reaches it (above 0), or -1
// when no live program announces it.  Never creates anything.  The file read
// last stays open, and is read again only when the path names another file or
// the file was written since (its device, inode, size and times), so a check at
// every epoch costs a look-up of the path and a question about the lock.
// Thread-safe.
long publicTaskOpen(const char* name);
