// Menu letter H: the unattended host. It sets the modem to answer, waits for RING, matches
// the line speed to the connect message, logs the caller in against QUORVEL.USR and serves
// the remote menu (a DOS command, files, a message to the operator, log off), then hangs up
// and waits for the next call, until the operator aborts or the ending time comes.
#pragma once

#include <string_view>

namespace quorvel {

struct Program;

void HostMode(Program& p);
// The settings choice for a connect message: '1' (300 baud) for a bare CONNECT, '4' (2400)
// for CONNECT 2400, 0 for any other (the 1200-baud setting stays).
char ConnectSetting(std::string_view connectMessage);
// Whether a wait that ended at nowMinute (minutes of the day) has reached the ending time,
// when the wait before ended at lastMinute: the ending minute is the current one or was
// passed over in between (a wait can last longer than a minute).
bool EndingTimeReached(int lastMinute, int nowMinute, int endingMinute);

}  // namespace quorvel
