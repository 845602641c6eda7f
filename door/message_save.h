// The menu choice S: store the message in the conference's base and charge.
#pragma once

void SaveMessage();
