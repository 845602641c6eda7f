// A one-node BBS in a fresh temporary directory for the benchmarks that
// start the door: node 1 remote on COM1, conference 1 with an empty base;
// the caller's drop record is the sample one unless the benchmark gives one.
#pragma once

#include <cstdlib>
#include <string>

#include "tools/bbs_files/bbs_tree.h"

class BenchBbs {
public:
    explicit BenchBbs(const char* name, const DropRecord& drop = SampleDropRecord()) {
        std::string pattern = std::string("/tmp/tollnote-") + name + "-XXXXXX";
        if (!mkdtemp(pattern.data())) std::exit(1);
        dir_ = pattern;
        BbsTree tree(home());
        tree.WriteNodeConfig('1', *SampleNodeConfig());
        tree.WriteDropFile('1', drop);
        tree.WriteConferences({home() + "/CONF1"});
        tree.CreateMessageBase("CONF1");
    }
    ~BenchBbs() { std::system(("rm -rf '" + dir_ + "'").c_str()); }
    BenchBbs(const BenchBbs&) = delete;
    BenchBbs& operator=(const BenchBbs&) = delete;

    std::string home() const { return dir_ + "/PCE"; }  // PCEXPRESS, as a host path

private:
    std::string dir_;
};
