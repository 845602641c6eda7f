/*
 * Builds a one-brick volume and two client mounts out of child processes, and takes them down
 * again. Start runs in a fixed order: namespaces and bind mounts, the daemon, the volume, then the
 * clients, each step polled until it answers. Setup steps report through Fail, which keeps the
 * reason and calls Stop, so a half-built volume is undone too. Every command goes through Gluster,
 * which uses Spawn and WaitChild like the rest. Stop works backwards and relies on the stored
 * pids, the list of bind mounts and the temporary directory.
 */
#include "tests/support/gluster_volume.h"

#include <dirent.h>
#include <fcntl.h>
#include <net/if.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;
constexpr long FuseMagic = 0x65735546;

std::string Errno(const std::string& what) { return what + ": " + std::strerror(errno); }

bool Exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

// Runs a program with stdin from /dev/null and its output appended to
// `log`; returns its pid (-1 when fork failed).
pid_t Spawn(const std::vector<std::string>& argv, const std::string& log) {
    // The parent, or a failed fork, leaves here; everything below runs in the child alone.
    const pid_t pid = fork();
    if (pid != 0) return pid;
    // A test killed from outside (a ctest timeout) takes glusterd and the
    // clients with it.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    const int null = open("/dev/null", O_RDONLY);
    const int out = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    dup2(null, 0);
    dup2(out, 1);
    dup2(out, 2);
    // Comes after the dup2 calls: it closes the two originals and every descriptor inherited from
    // the test, so a long-lived daemon holds none of them open.
    close_range(3, ~0U, 0);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    // Reached only when execvp failed. _exit skips the test's exit handlers and buffered output,
    // which the child inherited; WaitChild then reports 127.
    _exit(127);
}

// Waits for a child; -1 when it had not ended after timeoutMillis (it is
// then killed and reaped).
int WaitChild(pid_t pid, int timeoutMillis) {
    const auto end = Clock::now() + std::chrono::milliseconds(timeoutMillis);
    for (;;) {
        int status = 0;
        const pid_t r = waitpid(pid, &status, WNOHANG);
        // A child ended by SIGKILL (9) gives 137, so a signal can be told from an ordinary small
        // exit code.
        if (r == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        if (r < 0) return -1;
        // Checked after waitpid, so even a timeout of 0 looks at the child once.
        if (Clock::now() > end) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

// Asks with SIGTERM, and after 10 s WaitChild uses SIGKILL. The guard matters because kill(-1)
// would signal every process it may reach; resetting pid to -1 makes a second call harmless.
void EndChild(pid_t& pid) {
    if (pid <= 0) return;
    kill(pid, SIGTERM);
    if (WaitChild(pid, 10000) < 0) {}  // killed and reaped by then
    pid = -1;
}

bool BindMount(const std::string& from, const std::string& to, std::vector<std::string>& bound, std::string& why) {
    if (mount(from.c_str(), to.c_str(), nullptr, MS_BIND, nullptr) != 0) {
        why = Errno("bind-mount " + from + " on " + to);
        return false;
    }
    // Recorded only once the mount exists, so Stop undoes exactly the mounts that were made.
    bound.push_back(to);
    return true;
}

bool LoopbackUp(std::string& why) {
    const int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (s < 0) {
        why = Errno("socket");
        return false;
    }
    ifreq ifr{};
    std::strncpy(ifr.ifr_name, "lo", IFNAMSIZ - 1);
    bool ok = ioctl(s, SIOCGIFFLAGS, &ifr) == 0;
    // Added to the flags just read, so those already set on the interface are kept.
    ifr.ifr_flags = short(ifr.ifr_flags | IFF_UP | IFF_RUNNING);
    ok = ok && ioctl(s, SIOCSIFFLAGS, &ifr) == 0;
    if (!ok) why = Errno("loopback up");
    close(s);
    return ok;
}

// Before a client has mounted, statfs describes the file system under the plain directory, so this
// turns true only when the FUSE mount is in place.
bool IsFuseMount(const std::string& dir) {
    struct statfs fs {};
    return statfs(dir.c_str(), &fs) == 0 && long(fs.f_type) == FuseMagic;
}

// The parent's pid of a process, from /proc/PID/stat (its comm may hold
// spaces and parentheses, so the fields after the last ")" are read). With
// read(2): a process that ends between the open and the read makes it fail
// with ESRCH, which a stream would throw out of the scan as an exception.
pid_t ParentOf(pid_t pid) {
    std::string stat;
    const int fd = open(("/proc/" + std::to_string(pid) + "/stat").c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return -1;
    char buffer[1024];
    for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;) stat.append(buffer, std::size_t(n));
    close(fd);
    const auto close = stat.rfind(')');
    if (close == std::string::npos) return -1;
    // For "42 (a) b) S 7 ..." the last ")" leaves " S 7 ...", which gives state "S" and parent 7.
    std::istringstream rest(stat.substr(close + 1));
    std::string state;
    pid_t parent = -1;
    rest >> state >> parent;
    return parent;
}

std::vector<pid_t> ChildrenOf(pid_t parent) {
    std::vector<pid_t> children;
    DIR* proc = opendir("/proc");
    if (!proc) return children;
    while (const dirent* e = readdir(proc)) {
        // Names that are not numbers, such as "self", give 0 and are skipped. Zombies are still
        // listed in /proc, so they count as children until reaped.
        const pid_t pid = pid_t(std::atoi(e->d_name));
        if (pid > 0 && ParentOf(pid) == parent) children.push_back(pid);
    }
    closedir(proc);
    return children;
}

}  // namespace

std::string GlusterVolume::Missing() {
    if (geteuid() != 0) return "needs root (glusterd, FUSE mounts and private namespaces)";
    if (access("/dev/fuse", R_OK | W_OK) != 0) return "needs /dev/fuse for the FUSE client mounts";
    for (const char* program : {"/usr/sbin/glusterd", "/usr/sbin/gluster", "/usr/sbin/glusterfs"})
        if (access(program, X_OK) != 0)
            return std::string("needs glusterfs-server and glusterfs-client (") + program +
                   " is missing): tools/install-deps --test";
    // Both directories serve as mount points for the bind mounts, so they have to exist
    // beforehand.
    if (!Exists("/var/lib/glusterd") || !Exists("/var/log/glusterfs"))
        return "needs glusterfs-server's /var/lib/glusterd and /var/log/glusterfs";
    return "";
}

// Takes its argument by value because callers also pass why_ itself. Stop leaves why_ alone, so
// the reason survives the cleanup; the constant false lets a step end with "return Fail(...)".
bool GlusterVolume::Fail(std::string why) {
    why_ = std::move(why);
    Stop();
    return false;
}

// Valid once Start has set temp_. The result of mkdir is ignored so that a second call for the
// same machine returns the same directory; 'A' gives temp_/machine-A, which Stop removes with the
// rest.
std::string GlusterVolume::LocalDir(char machine) const {
    const std::string dir = temp_ + "/machine-" + machine;
    mkdir(dir.c_str(), 0755);
    return dir;
}

bool GlusterVolume::EnterNamespaces() {
    if (unshare(CLONE_NEWNS | CLONE_NEWNET) != 0) return Fail(Errno("unshare(CLONE_NEWNS | CLONE_NEWNET)"));
    // Nothing mounted here may reach the rest of the machine.
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return Fail(Errno("make / private"));
    if (!LoopbackUp(why_)) return Fail(why_);
    // Orphans (the brick daemon) become this process's children.
    if (prctl(PR_SET_CHILD_SUBREAPER, 1) != 0) return Fail(Errno("PR_SET_CHILD_SUBREAPER"));

    // Parents come before their children, as mkdir makes one level only. /run/gluster is made here
    // because the bind mount will hide the machine's own /run.
    for (const char* dir : {"/state", "/log", "/run", "/run/gluster", "/brick", "/a", "/b"})
        if (mkdir((temp_ + dir).c_str(), 0755) != 0) return Fail(Errno("mkdir " + temp_ + dir));
    // The option groups (db-workload, ...) come with the package's state
    // directory; the rest of it stays out.
    std::error_code ec;
    // Has to come before the bind mounts: once temp_/state covers /var/lib/glusterd, the source of
    // this copy is hidden.
    std::filesystem::copy("/var/lib/glusterd/groups", temp_ + "/state/groups",
                          std::filesystem::copy_options::recursive, ec);
    if (ec) return Fail("copy /var/lib/glusterd/groups: " + ec.message());
    // The temporary stream closes at the end of the statement, so the file is complete before it
    // is bound over /etc/hosts.
    std::ofstream(temp_ + "/hosts") << "127.0.0.1 localhost\n127.0.0.1 " << host_ << "\n";
    return BindMount(temp_ + "/state", "/var/lib/glusterd", bound_, why_) &&
                   BindMount(temp_ + "/log", "/var/log/glusterfs", bound_, why_) &&
                   BindMount(temp_ + "/run", "/run", bound_, why_) &&
                   BindMount(temp_ + "/hosts", "/etc/hosts", bound_, why_)
               ? true
               : Fail(why_);
}

// The daemon's process exists long before it accepts commands, so readiness is tested by a
// harmless command until it exits with 0.
bool GlusterVolume::StartGlusterd() {
    glusterd_ = Spawn({"/usr/sbin/glusterd", "--no-daemon"}, temp_ + "/glusterd.out");
    if (glusterd_ < 0) return Fail(Errno("fork glusterd"));
    const auto end = Clock::now() + std::chrono::seconds(30);
    while (Gluster({"volume", "list"}) != 0) {
        if (Clock::now() > end) return Fail("glusterd did not answer within 30 s (see " + temp_ + "/log)");
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return true;
}

// pid refers to the caller's member and is set before the wait, so when the mount does not come
// up, Fail reaches Stop with the process known and ends it.
bool GlusterVolume::StartClient(const std::string& mount, const std::string& log, pid_t& pid) {
    pid = Spawn({"/usr/sbin/glusterfs", "-N", "--process-name", "fuse", "--volfile-server=" + host_,
                 "--volfile-id=" + name_, "--log-file=" + log, mount},
                temp_ + "/clients.out");
    if (pid < 0) return Fail(Errno("fork glusterfs"));
    const auto end = Clock::now() + std::chrono::seconds(30);
    while (!IsFuseMount(mount)) {
        if (Clock::now() > end) return Fail("the client mount " + mount + " did not come up (see " + log + ")");
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

bool GlusterVolume::Start(int pingTimeoutSeconds) {
    pingTimeout_ = pingTimeoutSeconds;
    // Tested before anything is created; started_ is still false, so the Stop inside Fail does
    // nothing.
    if (const std::string missing = Missing(); !missing.empty()) return Fail(missing);
    const char* base = std::getenv("TMPDIR");
    std::string tmpl = std::string(base && *base ? base : "/tmp") + "/tollnote-gluster-XXXXXX";
    // mkdtemp writes the chosen name over the X's in place, so it needs the string's own writable
    // buffer.
    if (!mkdtemp(tmpl.data())) return Fail(Errno("mkdtemp"));
    temp_ = tmpl;
    // mkdtemp creates the directory for its owner alone; other users must be able to pass through
    // it to reach the mounts.
    chmod(temp_.c_str(), 0755);
    utsname uts{};
    uname(&uts);
    // The same name goes into the bound hosts file, the brick's address and the clients' server
    // option, so all of them resolve to 127.0.0.1.
    host_ = uts.nodename;
    std::random_device random;
    // Process 1234 with a remainder of 56789 gives "tollnote1234x56789".
    name_ = "tollnote" + std::to_string(getpid()) + "x" + std::to_string(random() % 100000);
    brick_ = temp_ + "/brick";
    mountA_ = temp_ + "/a";
    mountB_ = temp_ + "/b";
    // Set once the paths and names are filled in and before the first step that needs undoing;
    // from here on a failure makes Stop clean up.
    started_ = true;
    // Both have already called Fail, so the reason is set and the cleanup done.
    if (!EnterNamespaces() || !StartGlusterd()) return false;
    std::string out;
    if (Gluster({"volume", "create", name_, host_ + ":" + brick_, "force"}, &out) != 0)
        return Fail("volume create: " + out);
    if (!SetOption("network.ping-timeout", std::to_string(pingTimeout_))) return Fail("volume set ping-timeout");
    if (Gluster({"volume", "start", name_}, &out) != 0) return Fail("volume start: " + out);
    return StartClient(mountA_, temp_ + "/log/client-a.log", clientA_) &&
           StartClient(mountB_, temp_ + "/log/client-b.log", clientB_);
}

// Returns -1 both when the fork failed and when the command ran past 120 s and was killed. Calls
// share one log, to which Spawn appends.
int GlusterVolume::Gluster(const std::vector<std::string>& args, std::string* output) const {
    const std::string log = temp_ + "/gluster-cli.out";
    std::vector<std::string> argv{"/usr/sbin/gluster", "--mode=script"};
    argv.insert(argv.end(), args.begin(), args.end());
    // Noted before the command starts, so that only its own output is returned: with 300 bytes
    // already in the log, reading begins at offset 300. A log not yet created counts as 0.
    const off_t before = [&] {
        struct stat st {};
        return stat(log.c_str(), &st) == 0 ? st.st_size : 0;
    }();
    const pid_t pid = Spawn(argv, log);
    if (pid < 0) return -1;
    const int code = WaitChild(pid, 120000);
    if (output) {
        std::ifstream in(log);
        in.seekg(before);
        *output = std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }
    return code;
}

bool GlusterVolume::SetOption(const std::string& key, const std::string& value) const {
    return Gluster({"volume", "set", name_, key, value}) == 0;
}

// Resetting "all" drops the ping timeout as well, so the value given to Start is set again.
bool GlusterVolume::ResetOptions() const {
    return Gluster({"volume", "reset", name_, "all"}) == 0 && SetOption("network.ping-timeout", std::to_string(pingTimeout_));
}

// Reads the /run bound by this fixture, so it works only between Start and Stop.
pid_t GlusterVolume::BrickPid() const {
    // The brick writes its pid file under /run/gluster/vols/NAME/.
    const std::string dir = "/run/gluster/vols/" + name_;
    DIR* d = opendir(dir.c_str());
    if (!d) return -1;
    pid_t pid = -1;
    while (const dirent* e = readdir(d)) {
        const std::string file = e->d_name;
        if (!file.ends_with(".pid")) continue;
        std::ifstream(dir + "/" + file) >> pid;
    }
    closedir(d);
    // Signal 0 only tests that the process exists, which turns a stale pid file into -1. A zombie
    // still passes until it is reaped.
    return pid > 0 && kill(pid, 0) == 0 ? pid : -1;
}

bool GlusterVolume::WaitForClients(int timeoutMillis) const {
    const auto end = Clock::now() + std::chrono::milliseconds(timeoutMillis);
    for (;;) {
        // A file created through each client reaches the brick only while
        // that client is connected to it.
        bool all = true;
        for (const std::string* mount : {&mountA_, &mountB_}) {
            const std::string probe = *mount + "/.reconnected";
            const int fd = open(probe.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
            all = all && fd >= 0 && close(fd) == 0;
            // Removes the probe so that the tests do not find a stray file in the shared tree.
            unlink(probe.c_str());
        }
        if (all) return true;
        if (Clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
}

// Call it only after the brick has been sent its fatal signal: the waitpid has no timeout and
// blocks until that process ends.
bool GlusterVolume::RestartBrick(pid_t killed) {
    // The killed brick is this process's child (subreaper): reaped, so that
    // glusterd does not take its zombie for a running brick.
    waitpid(killed, nullptr, 0);
    std::string out;
    if (Gluster({"volume", "start", name_, "force"}, &out) != 0) {
        // Sets the reason without Fail, which would tear the whole volume down; the caller can
        // still inspect it.
        why_ = "volume start force: " + out;
        return false;
    }
    return WaitForClients(60000);
}

void GlusterVolume::ReapLeftovers() {
    // Whatever is still a child of ours (the brick, a client's helper) is
    // killed by its pid and reaped.
    for (int pass = 0; pass < 50; ++pass) {
        while (waitpid(-1, nullptr, WNOHANG) > 0) {}
        // Listed afresh on each pass, because the orphans of a process just killed become children
        // of this one. It covers every child of the test process, including those started outside
        // the fixture.
        const auto children = ChildrenOf(getpid());
        if (children.empty()) return;
        // The first pass asks politely, later ones force. With 100 ms between them, 50 passes
        // bound the wait to about 5 s.
        for (const pid_t pid : children) kill(pid, pass == 0 ? SIGTERM : SIGKILL);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

void GlusterVolume::Stop() {
    if (!started_) return;
    // Cleared first, so a second call, or the destructor after an explicit Stop, returns at once.
    started_ = false;
    for (auto [mount, pid] : {std::pair{&mountA_, &clientA_}, std::pair{&mountB_, &clientB_}}) {
        // A plain unmount comes first; if it is refused, for example because a file is still open,
        // the mount is detached lazily. This happens while the client still runs and can answer.
        if (*pid > 0 && IsFuseMount(*mount) && umount2(mount->c_str(), 0) != 0) umount2(mount->c_str(), MNT_DETACH);
        EndChild(*pid);
    }
    if (glusterd_ > 0) {
        if (const pid_t brick = BrickPid(); brick > 0) kill(brick, SIGCONT);  // a stopped brick cannot stop
        // Results are ignored, since after an early failure the volume may not exist. It needs
        // glusterd alive and /run still bound, so both go later.
        Gluster({"volume", "stop", name_, "force"});
        Gluster({"volume", "delete", name_});
        EndChild(glusterd_);
    }
    ReapLeftovers();
    // In reverse order of mounting, and lazily, so that a file still open does not keep a mount in
    // place.
    for (auto it = bound_.rbegin(); it != bound_.rend(); ++it) umount2(it->c_str(), MNT_DETACH);
    bound_.clear();
    if (!temp_.empty()) {
        std::error_code ec;
        // Comes last because the client mounts lie inside temp_: were one still attached, the
        // removal would descend into the volume. The error_code form does not throw on a file
        // system error, which matters as the destructor runs this.
        std::filesystem::remove_all(temp_, ec);
    }
}
