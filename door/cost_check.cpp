/*
 * Turns the K switches into a price text, puts the default in place of an unusable one, and stores
 * the result in Door.CostText. The price stays text until it is needed: the credit check parses it
 * again with StrToLong. TakeCostFromArguments therefore has to run before Door.CostText is
 * compared with the credit.
 */
#include "door/cost_check.h"

#include "console/text_helpers.h"
#include "door/door_state.h"
#include "platform/terminal/local_console.h"
#include "platform/process/program_exit.h"
#include "session/program_arguments.h"
#include "session/run_log.h"
#include "session/session_state.h"

bool ParseCostSwitch(std::string_view argument, std::string& costText) {
    // "-K" stops here, but "-K:" passes and gives an empty text, which CostFromArguments replaces
    // with the default.
    if (argument.size() < 3) return false;
    argument.remove_prefix(2);
    if (!argument.empty() && argument.front() == ':') argument.remove_prefix(1);
    costText.assign(argument.substr(0, MaxText));
    return true;
}

CostSwitches CostFromArguments() {
    CostSwitches result;
    for (int i = 1; i <= ArgumentCount(); ++i) {
        const std::string_view argument = Argument(i);
        // Only the second character is tested, so the switch may start with any character.
        if (argument.size() < 2 || (argument[1] != 'K' && argument[1] != 'k')) continue;
        if (!ParseCostSwitch(argument, result.costText)) {
            result.tooShort = true;
            return result;
        }
    }
    // StrToLong gives 0 for "12x" and for "3000000000", which is past 32 bits, so both end up as
    // 500000.
    if (result.costText.empty() || StrToLong(result.costText) <= 0) {
        result.costText = DefaultCostText;
        result.defaulted = true;
    }
    return result;
}

void TakeCostFromArguments() {
    const CostSwitches cost = CostFromArguments();
    if (cost.tooShort) {
        LocalWriteLn("No take-bytes-amount specified!");
        LocalWriteLn("Use /K:xxxxxxx to specify ..");
        RunLogOutcome(RunOutcome::Failed, "-K without a value");
        ProgramExit(1);
    }
    if (cost.defaulted) {
        LocalWriteLn(" Defaulting bytes-amount to 500k ");
        LocalWriteLn(" supply -K: parameter to specify how many bytes should be taken.");
        LocalWriteLn(" f.e.: DOORNAME -N%1 -K750000 to take away 750000 bytes. ");
    }
    Door.CostText = cost.costText;
}

bool CreditSuffices(std::string_view costText, int32_t uploadBytes) {
    return StrToLong(costText) <= uploadBytes;
}
