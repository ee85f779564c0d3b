// Menu letter D: send the user's modem command, watch the replies for CONNECT, and try again
// every minute until connected or stopped with Ctrl-A. And the modem reset that each attempt
// starts with (menu letter E, a script's HANGUP).
#pragma once

#include <string_view>

namespace quorvel {

struct Program;

void AutoDial(Program& p);
// Seconds the replies to a modem command are read: its length plus 4, plus 3 per comma.
double DialTime(std::string_view command);
// DTR dropped and raised, then ATZ and two seconds of the modem's replies read.
void ModemReset(Program& p);

}  // namespace quorvel
