// A real GlusterFS volume on loopback with two FUSE client mounts, which
// stand for two machines sharing one BBS tree (each mount has its own
// client caches). Everything it starts lives in this process's private
// mount and network namespaces, so concurrent test runs and a system
// glusterd never meet:
// - unshare(CLONE_NEWNS | CLONE_NEWNET), "/" made private, loopback up;
// - /var/lib/glusterd (glusterd's state), /var/log/glusterfs and /run
//   (pid files and glusterd.socket) bind-mounted from a temporary
//   directory, /etc/hosts from one that names this host 127.0.0.1;
// - glusterd --no-daemon as a child, a volume with a name of its own on a
//   brick in the temporary directory ("force": it is on the root file
//   system), and the two clients run as `mount -t glusterfs HOST:/VOL DIR`
//   runs them with no mount options, but in the foreground (-N), so the
//   fixture owns their processes.
// /run is bound too: glusterd and the gluster command meet at
// /run/glusterd.socket, which would otherwise be the machine's own.
//
// What the volume does (GlusterFS 10.3, measured with this fixture):
// - OFD locks taken through one mount are refused through the other; a
//   F_OFD_SETLKW blocked behind the other mount's lock ends with EINTR
//   when a signal arrives (no SA_RESTART), and leaves no lock behind: the
//   server grants nothing to the request the signal ended.
// - With a brick stopped by SIGSTOP, a client's call blocks for
//   network.ping-timeout and then fails with ENOTCONN; descriptors opened
//   before then fail with EBADFD. A save in progress ended after about
//   twice the timeout (9.9 to 10.1 s with 5 s).
// - A killed brick that is still a zombie counts as running for glusterd:
//   it must be reaped before `volume start VOL force` starts it again.
// - With the volume's defaults, a forced stat (statx AT_STATX_FORCE_SYNC)
//   is answered from the client's metadata cache (performance.stat-
//   prefetch), and reads of a small file from the copy quick-read took at
//   open: another client's append is missed for up to a second.
//
// The process becomes a child subreaper, so the brick (glusterd starts it
// as a daemon) is its child too: Stop() kills everything it started by
// PID and reaps it. Entering the namespaces needs a single-threaded
// process; the whole process then stays in them.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

class GlusterVolume {
public:
    GlusterVolume() = default;
    ~GlusterVolume() { Stop(); }
    GlusterVolume(const GlusterVolume&) = delete;
    GlusterVolume& operator=(const GlusterVolume&) = delete;

    // Root, /dev/fuse and the glusterfs-server and glusterfs-client
    // packages: empty when all are there, or why the volume cannot run.
    static std::string Missing();

    // Brings everything up with the volume's default options, except
    // network.ping-timeout, set to `pingTimeoutSeconds` (the time a client
    // waits for a server that stopped answering). False with why() set.
    bool Start(int pingTimeoutSeconds);
    void Stop();
    const std::string& why() const { return why_; }

    const std::string& name() const { return name_; }
    const std::string& host() const { return host_; }
    const std::string& mountA() const { return mountA_; }  // machine A
    const std::string& mountB() const { return mountB_; }  // machine B
    // The brick's directory: what the server holds, read past every client.
    const std::string& brick() const { return brick_; }
    // A directory outside the volume for each machine's own files.
    std::string LocalDir(char machine) const;

    // `gluster --mode=script ARGS`: its exit code and output.
    int Gluster(const std::vector<std::string>& args, std::string* output = nullptr) const;
    // volume set / volume reset all: true when gluster took it.
    bool SetOption(const std::string& key, const std::string& value) const;
    bool ResetOptions() const;

    // The brick process (glusterfsd), from the volume's status.
    pid_t BrickPid() const;
    // Starts the brick again after `killed` (its pid) was killed (volume
    // start force) and waits until both clients reach it.
    bool RestartBrick(pid_t killed);
    // Until both mounts answer a stat of their root (clients reconnected).
    bool WaitForClients(int timeoutMillis) const;

private:
    bool Fail(std::string why);
    bool EnterNamespaces();
    bool StartGlusterd();
    bool StartClient(const std::string& mount, const std::string& log, pid_t& pid);
    void ReapLeftovers();

    std::string why_;
    std::string temp_;  // everything of the fixture's own
    std::string name_, host_, brick_, mountA_, mountB_;
    std::vector<std::string> bound_;  // bind mounts, undone at Stop
    pid_t glusterd_ = -1, clientA_ = -1, clientB_ = -1;
    bool started_ = false;
    int pingTimeout_ = 42;
};
