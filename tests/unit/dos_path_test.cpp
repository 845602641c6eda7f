// DOS paths from the BBS mapped onto a host tree: drive variables, host
// paths, case-blind components.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "platform/files/dos_path.h"
#include "tests/support/temp_dir.h"

namespace fs = std::filesystem;

namespace {

class DosPathTest : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(root + "/PCE/Conf1/MsgBase");
        fs::create_directories(root + "/PCE/BOTH");
        fs::create_directories(root + "/PCE/Both");
        std::ofstream(root + "/PCE/confer.cfg") << "x";
        std::ofstream(root + "/PCE/Conf1/MsgBase/HEADERS.DAT") << "x";
        setenv("TOLLNOTE_DRIVE_C", root.c_str(), 1);
        unsetenv("TOLLNOTE_DRIVE_D");
    }
    void TearDown() override { unsetenv("TOLLNOTE_DRIVE_C"); }
    TempDir temp;
    std::string root = temp.path();
};

TEST_F(DosPathTest, MapsDrivesHostPathsAndSpelling) {
    struct Case {
        std::string dos;
        std::optional<std::string> host;  // relative to root unless it starts with "/"
    };
    const std::vector<Case> cases = {
        {"C:\\PCE\\CONFER.CFG", "/PCE/confer.cfg"},                       // stored in lower case
        {"c:\\pce\\conf1\\MSGBASE\\headers.dat", "/PCE/Conf1/MsgBase/HEADERS.DAT"},
        {"C:\\PCE\\", "/PCE/"},                                           // trailing separator kept
        {"C:\\", "/"},
        {"C:PCE\\CONFER.CFG", "/PCE/confer.cfg"},                         // drive-relative
        {"C:\\PCE\\NEW.DAT", "/PCE/NEW.DAT"},                             // missing: spelling as given
        {"C:\\NOPE\\x.dat", "/NOPE/x.dat"},
        {"C:\\PCE\\BOTH", "/PCE/BOTH"},                                   // exact spelling wins
        {"C:\\PCE\\both", "/PCE/BOTH"},                                   // else the smallest match
        {"C:\\PCE\\\\CONFER.CFG", "/PCE/confer.cfg"},                     // doubled separator
        {"D:\\PCE\\CONFER.CFG", std::nullopt},                            // unmapped drive
        // ".." goes up within the drive and stops at its root, as C:\.. is C:\ on DOS.
        {"C:\\PCE\\CONF1\\..\\CONFER.CFG", "/PCE/confer.cfg"},
        {"C:\\..\\PCE\\CONFER.CFG", "/PCE/confer.cfg"},
        {"C:\\..\\..\\..", "/"},
        {"C:..\\..\\etc\\passwd", "/etc/passwd"},                          // drive-relative too
        {"C:\\PCE\\..\\..\\PCE\\.\\CONF1\\", "/PCE/Conf1/"},
        {"C:\\NOPE\\..\\pce\\confer.cfg", "/PCE/confer.cfg"},              // back from a missing name
        {"C:\\PCE\\..", "/"},
        {"C:\\.\\PCE\\.\\CONFER.CFG", "/PCE/confer.cfg"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.dos);
        const auto got = HostPath(c.dos);
        if (!c.host) {
            EXPECT_FALSE(got.has_value());
        } else {
            ASSERT_TRUE(got.has_value());
            EXPECT_EQ(*got, root + *c.host);
        }
    }
}

TEST_F(DosPathTest, HostPathsTakeBackslashesAndCaseBlindNames) {
    // PCEXPRESS=/srv/bbs becomes "/srv/bbs\" once the session adds its backslash.
    EXPECT_EQ(HostPath(root + "\\PCE\\CONFER.CFG"), root + "/PCE/confer.cfg");
    EXPECT_EQ(HostPath(root + "/pce/"), root + "/PCE/");
    EXPECT_EQ(HostPath(root), root);
}

TEST_F(DosPathTest, HostPathsKeepDotDotForTheHost) {
    // A host path is the sysop's own: ".." there is resolved by the host.
    EXPECT_EQ(HostPath(root + "/PCE/../PCE/CONFER.CFG"), root + "/PCE/../PCE/confer.cfg");
    EXPECT_EQ(HostPath("..\\x"), "../x");
}

TEST_F(DosPathTest, DriveRootWithTrailingSlash) {
    setenv("TOLLNOTE_DRIVE_C", (root + "/").c_str(), 1);
    EXPECT_EQ(HostPath("C:\\PCE\\CONFER.CFG"), root + "/PCE/confer.cfg");
}

}  // namespace
