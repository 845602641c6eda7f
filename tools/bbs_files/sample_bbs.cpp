#include "tools/bbs_files/sample_bbs.h"

void BuildSampleBbs(BbsTree& tree) {
    DropRecord caller = SampleDropRecord();
    caller.UserName.assign("Demo Caller");
    caller.LocalFlag = 1;
    caller.AnsiFlag = 1;
    caller.UploadBytes.set(1000000);
    caller.ConferenceNumber = 1;
    caller.TimeLeft.set(30);
    tree.WriteDropFile('1', caller);
    tree.WriteNodeConfig('1', *SampleNodeConfig());
    // One path with its closing backslash and one without: the door takes both.
    tree.WriteConferences({"C:\\CONF1\\", "C:\\CONF2"});
    tree.CreateMessageBase("CONF1");
    tree.CreateMessageBase("CONF2");
}
