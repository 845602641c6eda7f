// Waiting for a sharing lock (an OFD lock over every byte a record can
// have) that another program holds. Where the
// file system lets a blocked lock be interrupted (local disks), the wait
// sleeps in the kernel and wakes the moment the holder lets go; a timer
// signal interrupts it regularly so the waiter can still give up, act on a
// signal or notice a lost line. Where a blocked lock may not end on a
// signal (FUSE, NFS, SMB and the like, which forward interrupts only if the
// server honours them), it retries after short randomised pauses instead.
#pragma once

// How often a blocked wait wakes to ask whether to go on.
inline constexpr int LockWaitTickMillis = 100;

enum class LockWaitKind { Blocking, BackOff };

// Which wait the file system under `fd` allows.
LockWaitKind LockWaitKindFor(int fd);

// Called each time the wait wakes without the lock; false gives up. It may
// end the program (a signal, a lost line).
struct LockWaitPolicy {
    bool (*keepWaiting)(void* context) = nullptr;
    void* context = nullptr;
};

// Takes the sharing lock (`readOnly`: a shared one). 0 when
// taken; otherwise the errno: EAGAIN when `keepWaiting` gave up while the
// file was still held.
int WaitForSharingLock(int fd, bool readOnly, const LockWaitPolicy& policy);
// The same with the kind of wait given rather than found (for the tests).
int WaitForSharingLock(int fd, bool readOnly, const LockWaitPolicy& policy, LockWaitKind kind);
