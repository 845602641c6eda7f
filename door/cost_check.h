// The price of a post (the K switch) and the check against the caller's
// upload-byte credit.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// One K switch: false when it is too short to carry a value ("-K").
// Otherwise costText becomes the text after the letter and an optional ":".
bool ParseCostSwitch(std::string_view argument, std::string& costText);

// The cost text that all K switches give (the last one wins), or nothing
// in `tooShort` when a K switch has no room for a value.
struct CostSwitches {
    std::string costText;
    bool tooShort = false;
    bool defaulted = false;  // empty, zero, negative or not a number: 500000
};
CostSwitches CostFromArguments();

// Sets Door.CostText from the arguments, ending the program with 1 on a
// K switch without a value; tells the sysop when the default is used.
void TakeCostFromArguments();

// True when the caller's credit pays for a post at this price.
bool CreditSuffices(std::string_view costText, int32_t uploadBytes);
