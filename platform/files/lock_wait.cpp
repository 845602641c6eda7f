#include "platform/files/lock_wait.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/statfs.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "platform/files/record_file.h"
#include "platform/process/clock.h"

namespace {

struct LockWaitState {
    bool tickInstalled = false;  // the tick's signal handler, once per process
    uint32_t seed = 0;           // the back-off's random pauses; 0 until first drawn
};
LockWaitState lockWait;

// File systems whose blocked locks the server, not the kernel, must let go
// of when the waiter is interrupted.
bool ForwardsLockWaits(long type) {
    switch (static_cast<uint32_t>(type)) {
    case 0x65735546u:  // FUSE (GlusterFS, sshfs, ...)
    case 0x6969u:      // NFS
    case 0x517Bu:      // SMB
    case 0xFF534D42u:  // CIFS
    case 0xFE534D42u:  // SMB2
    case 0x00C36400u:  // Ceph
    case 0x01021997u:  // 9p
    case 0x5346414Fu:  // AFS
    case 0x6B414653u:  // kAFS
    case 0x0BD00BD0u:  // Lustre
    case 0x47504653u:  // GPFS
        return true;
    default: return false;
    }
}

int TickSignal() { return SIGRTMIN + 1; }

void OnTick(int) {}

// No SA_RESTART: the tick must make the blocked fcntl return EINTR.
void InstallTick() {
    if (lockWait.tickInstalled) return;
    lockWait.tickInstalled = true;
    struct sigaction action {};
    action.sa_handler = OnTick;
    sigemptyset(&action.sa_mask);
    sigaction(TickSignal(), &action, nullptr);
}

// The range every sharing lock covers: all the bytes a record can have,
// and never the node's own byte beyond them (node_lock.h).
struct flock SharingRange(bool readOnly) {
    struct flock lock {};
    lock.l_type = readOnly ? F_RDLCK : F_WRLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = 0;
    lock.l_len = off_t(SharingLockBytes);
    lock.l_pid = 0;
    return lock;
}

// A ticking timer aimed at this thread alone, for as long as it lives.
class WaitTicks {
public:
    WaitTicks() {
        InstallTick();
        sigevent event{};
        event.sigev_notify = SIGEV_THREAD_ID;
        event.sigev_signo = TickSignal();
        event._sigev_un._tid = gettid();  // sigev_notify_thread_id, which glibc 2.36 does not name
        armed_ = timer_create(CLOCK_MONOTONIC, &event, &timer_) == 0;
        if (!armed_) return;
        const long ns = long(LockWaitTickMillis) * 1000000L;
        const itimerspec every{{0, ns}, {0, ns}};
        if (timer_settime(timer_, 0, &every, nullptr) != 0) {
            timer_delete(timer_);
            armed_ = false;
        }
    }
    ~WaitTicks() {
        if (!armed_) return;
        // A tick already queued would interrupt some later call: take it
        // here, with the signal blocked so none slips through meanwhile.
        sigset_t tick, saved;
        sigemptyset(&tick);
        sigaddset(&tick, TickSignal());
        pthread_sigmask(SIG_BLOCK, &tick, &saved);
        timer_delete(timer_);
        const timespec now{0, 0};
        while (sigtimedwait(&tick, nullptr, &now) > 0) {}
        pthread_sigmask(SIG_SETMASK, &saved, nullptr);
    }
    WaitTicks(const WaitTicks&) = delete;
    WaitTicks& operator=(const WaitTicks&) = delete;
    bool armed() const { return armed_; }

private:
    timer_t timer_{};
    bool armed_ = false;
};

int BlockingWait(int fd, const struct flock& want, const LockWaitPolicy& policy) {
    const WaitTicks ticks;
    if (!ticks.armed()) return -1;  // nothing could interrupt it: back off instead
    for (;;) {
        if (!policy.keepWaiting(policy.context)) return EAGAIN;
        struct flock lock = want;
        if (fcntl(fd, F_OFD_SETLKW, &lock) == 0) return 0;
        if (errno != EINTR) return errno;
    }
}

// Pauses of a few milliseconds, random so that waiters spread out instead
// of waking together, and growing to at most 32 ms while the file stays held.
int BackOffWait(int fd, const struct flock& want, const LockWaitPolicy& policy) {
    uint32_t& seed = lockWait.seed;
    if (seed == 0) seed = ((uint32_t(getpid()) * 2654435761u) ^ uint32_t(MonotonicMillis())) | 1u;
    int cap = 4;
    for (;;) {
        if (!policy.keepWaiting(policy.context)) return EAGAIN;
        seed ^= seed << 13;
        seed ^= seed >> 17;
        seed ^= seed << 5;
        SleepMillis(cap / 2 + int(seed % uint32_t(cap / 2 + 1)));
        if (cap < 32) cap *= 2;
        struct flock lock = want;
        if (fcntl(fd, F_OFD_SETLK, &lock) == 0) return 0;
        if (errno != EAGAIN && errno != EACCES && errno != EINTR) return errno;
    }
}

}  // namespace

LockWaitKind LockWaitKindFor(int fd) {
    struct statfs fs {};
    if (fstatfs(fd, &fs) != 0) return LockWaitKind::BackOff;  // unknown: the wait that always ends
    return ForwardsLockWaits(long(fs.f_type)) ? LockWaitKind::BackOff : LockWaitKind::Blocking;
}

namespace {

// The file system is asked only when the lock is not granted at once, so
// the open of a file nobody holds costs no more than before.
int TakeOrWait(int fd, bool readOnly, const LockWaitPolicy& policy, const LockWaitKind* given) {
    const struct flock want = SharingRange(readOnly);
    struct flock lock = want;
    if (fcntl(fd, F_OFD_SETLK, &lock) == 0) return 0;
    if (errno != EAGAIN && errno != EACCES) return errno;
    if (policy.keepWaiting == nullptr) return EAGAIN;
    const LockWaitKind kind = given ? *given : LockWaitKindFor(fd);
    if (kind == LockWaitKind::Blocking) {
        const int r = BlockingWait(fd, want, policy);
        if (r >= 0) return r;
    }
    return BackOffWait(fd, want, policy);
}

}  // namespace

int WaitForSharingLock(int fd, bool readOnly, const LockWaitPolicy& policy) {
    return TakeOrWait(fd, readOnly, policy, nullptr);
}

int WaitForSharingLock(int fd, bool readOnly, const LockWaitPolicy& policy, LockWaitKind kind) {
    return TakeOrWait(fd, readOnly, policy, &kind);
}
