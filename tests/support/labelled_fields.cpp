/*
 * Copies a set of test values into a drop record, one named field at a time: text through assign,
 * numbers through set, and the three flags as plain bytes.
 */
#include "tests/support/labelled_fields.h"

// Fields not named here keep what the record held, so a test that needs a fully known record
// starts from a cleared one. The views in values must stay valid during the call.
void FillLabelledFields(DropRecord& drop, const LabelledFields& values) {
    drop.UserName.assign(values.userName);
    drop.UserAltText.assign(values.userAltText);
    drop.LastTime.assign(values.lastTime);
    drop.LastDate.assign(values.lastDate);
    drop.FirstDate.assign(values.firstDate);
    drop.BirthDate.assign(values.birthDate);
    drop.MessagesPosted.set(values.messagesPosted);
    drop.MessagesReceived.set(values.messagesReceived);
    drop.AccessLevel.set(values.accessLevel);
    drop.Calls.set(values.calls);
    drop.Uploads.set(values.uploads);
    drop.Downloads.set(values.downloads);
    drop.UploadBytes.set(values.uploadBytes);
    drop.DownloadBytes.set(values.downloadBytes);
    // The byte is stored as given: 1 stays the number 1 and does not become the character '1'.
    drop.KillFlag = values.killFlag;
    drop.VipFlag = values.vipFlag;
    drop.ChatFlag = values.chatFlag;
    drop.UserComment.assign(values.userComment);
    drop.UploadWeek.set(values.uploadWeek);
    drop.DownloadWeek.set(values.downloadWeek);
    drop.TopUploadCps.set(values.topUploadCps);
    drop.TopDownloadCps.set(values.topDownloadCps);
    drop.ByteCredit.set(values.byteCredit);
    drop.FileCredit.set(values.fileCredit);
    drop.UploadMonth.set(values.uploadMonth);
    drop.DownloadMonth.set(values.downloadMonth);
    drop.BaudRate.set(values.baudRate);
    drop.LockRate.set(values.lockRate);
}
