// The menu choice S: store the message in the conference's base and charge.
#pragma once

void SaveMessage();

// Before the caller types: the conference's base must be there, writable
// and not damaged (whole records, the last header's lines within reach),
// or the run ends as the save would.
void CheckMessageBaseReachable();
