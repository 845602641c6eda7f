// The door's user may read a BBS file but not write it: what the door only
// reads (CONFER.CFG, EXPRESS.CFn) is read as usual; a drop file it cannot
// write back, or a node configuration it cannot read, ends the start with
// access denied (5) and a line naming the file and the reason. Another
// node's door reading EXPRESS.CFn at the same time is no obstacle; the BBS
// writing it through every attempt makes the run local, with a line.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include "tests/e2e/door_fixture.h"
#include "tests/support/other_user.h"
#include "tests/support/whole_file_lock.h"

using namespace door_test;

namespace {

// A BBS tree that the user nobody may enter; the door runs as nobody.
class NobodysBbs {
public:
    NobodysBbs() {
        const std::string& root = bbs_.tree().root();
        for (const std::string& dir : {root.substr(0, root.rfind('/')), root, bbs_.tree().Path("CONF1"),
                                       bbs_.tree().Path("CONF1/MSGBASE")})
            chmod(dir.c_str(), 0755);
        // The door writes the drop file and the message base; the rest
        // stays root's, readable by all.
        for (const char* file : {"PCEDOOR.DA1", "CONF1/MSGBASE/HEADERS.DAT", "CONF1/MSGBASE/MSGTEXT.DAT"})
            Own(file, Nobody, 0644);
        for (const char* file : {"CONFER.CFG", "EXPRESS.CF1"}) Own(file, 0, 0644);
    }
    void Own(const std::string& file, uid_t owner, mode_t mode) {
        const std::string path = bbs_.tree().Path(file);
        EXPECT_EQ(chown(path.c_str(), owner, owner), 0) << path;
        EXPECT_EQ(chmod(path.c_str(), mode), 0) << path;
    }
    DoorBbs& bbs() { return bbs_; }

    DoorOptions AsNobody(const CallerLine& line) const {
        chmod(line.slavePath().c_str(), 0666);
        DoorOptions o = bbs_.Options({"-N1", "-K250000"}, &line);
        o.runAsUid = Nobody;
        return o;
    }

private:
    DoorBbs bbs_;
};

TEST(DoorFileAccess, FilesOnlyReadNeedOnlyReadPermission) {
    if (const std::string why = WhyNotAsNobody(); !why.empty()) GTEST_SKIP() << why;
    NobodysBbs nobodys;
    DoorBbs& bbs = nobodys.bbs();
    const auto conferences = bbs.File("CONFER.CFG"), config = bbs.File("EXPRESS.CF1");
    CallerLine line;
    DoorProcess door(nobodys.AsNobody(line));
    // The dialogue on the caller's line: the node configuration was read,
    // so the run is remote.
    ASSERT_TRUE(PostMessage(line, "Read only", {"fine"})) << door.LocalOutput();
    ASSERT_EQ(door.Wait(15000), 0) << door.LocalOutput();
    line.Drain();
    EXPECT_TRUE(line.Received().ends_with(Colours("|52Saved! Credits taken.")));
    EXPECT_EQ(door.LocalOutput().find("not found"), std::string::npos) << door.LocalOutput();
    EXPECT_EQ(bbs.ReadDrop().UploadBytes.get(), 750000);
    EXPECT_EQ(bbs.File("CONFER.CFG"), conferences);
    EXPECT_EQ(bbs.File("EXPRESS.CF1"), config);
}

TEST(DoorFileAccess, ANodeFileThatCannotBeOpenedAsNeededEndsWithFive) {
    if (const std::string why = WhyNotAsNobody(); !why.empty()) GTEST_SKIP() << why;
    const struct {
        const char* file;
        mode_t mode;
        std::string line;
    } cases[] = {
        {"PCEDOOR.DA1", 0644, "PCEDOOR.DA1), from PCEXPRESS: Permission denied (the door must read and write it)"},
        {"EXPRESS.CF1", 0600, "EXPRESS.CF1), from PCEXPRESS: Permission denied (the door must read it)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        NobodysBbs nobodys;
        nobodys.Own(c.file, 0, c.mode);  // root's: nobody may read (0644) or not even that (0600)
        const auto before = nobodys.bbs().File("PCEDOOR.DA1");
        CallerLine line;
        DoorProcess door(nobodys.AsNobody(line));
        ASSERT_EQ(door.Wait(15000), 5) << door.LocalOutput();
        const std::string out = door.LocalOutput();
        const std::string host = nobodys.bbs().tree().Path(c.file);
        EXPECT_NE(out.find("I/O error 5 (access denied): "), std::string::npos) << out;
        EXPECT_NE(out.find("(" + host.substr(0, host.size() - std::string(c.file).size())), std::string::npos) << out;
        EXPECT_NE(out.find(c.line), std::string::npos) << out;
        EXPECT_EQ(nobodys.bbs().File("PCEDOOR.DA1"), before);
        line.Drain();
        EXPECT_TRUE(line.Received().empty()) << "the start ended before the line was opened";
    }
}

// A lock on the whole of EXPRESS.CF1, as another program takes it.
int LockNodeConfig(DoorBbs& bbs, short type) { return LockWholeFile(bbs.tree().Path("EXPRESS.CF1"), type); }

TEST(DoorFileAccess, AnotherDoorReadingTheNodeConfigurationIsNoObstacle) {
    DoorBbs bbs;
    const int fd = LockNodeConfig(bbs, F_RDLCK);
    CallerLine line;
    DoorProcess door(bbs.Options({"-N1", "-K250000"}, &line));
    EXPECT_TRUE(PostMessage(line, "Shared", {"read lock"})) << door.LocalOutput();
    EXPECT_EQ(door.Wait(15000), 0) << door.LocalOutput();
    close(fd);
    EXPECT_EQ(bbs.ReadDrop().PostedFlag, 1);
}

TEST(DoorFileAccess, TheBbsWritingTheNodeConfigurationMakesTheRunLocal) {
    DoorBbs bbs;
    const int fd = LockNodeConfig(bbs, F_WRLCK);
    DoorOptions o = bbs.Options({"-N1", "-K250000"}, nullptr);
    o.env["TOLLNOTE_COM1"] = bbs.tree().root() + "/no-such-port";  // a remote start would end with 202
    DoorProcess door(o);
    const std::string line = "EXPRESS.CF1 (" + bbs.tree().Path("EXPRESS.CF1") +
                             "), from PCEXPRESS: held by another program through 21 attempts; the run is local.\n";
    for (int waited = 0; waited < 15000 && door.Running(); waited += 20) {
        if (door.LocalOutput().find(line) != std::string::npos) break;
        usleep(20000);
    }
    EXPECT_NE(door.LocalOutput().find(line), std::string::npos) << door.LocalOutput();
    // The local caller would type now; the sysop ends the run instead.
    close(fd);
    door.Signal(SIGTERM);
    EXPECT_EQ(door.Wait(15000), 1) << door.LocalOutput();
}

}  // namespace
