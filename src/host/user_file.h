// The user file QUORVEL.USR: one line per user, each the text a caller types at the log-in
// prompt ("name,password"), or the name, a comma and a crypt(3) hash of the password
// ($y$ yescrypt or $6$ SHA-512, as /etc/shadow holds them) in place of the password.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace quorvel {

struct Program;

constexpr const char* kUserFileName = "QUORVEL.USR";
// A plain line and the caller's answer are compared over their first 80 characters.
constexpr std::size_t kUserLineLength = 80;

// True when the line lets the answer in: a plain line equals it exactly (case and blanks
// count), a hash line has its name before the comma and the hash of the rest. The time taken
// does not depend on the answer.
bool UserLineAccepts(std::string_view line, std::string_view answer);
// True when some line of the text (a user file's content) accepts the answer. Every line is
// looked at, so the time taken is the file's, not the answer's.
bool UserFileTextAccepts(std::string_view content, std::string_view answer);
// The same for the user file QUORVEL.USR itself; false when it cannot be read.
bool UserFileAccepts(Program& p, std::string_view answer);
// A hash line for the user file ("name,$y$..."); false with the reason in error when the
// name or password cannot make one.
bool MakeUserLine(std::string_view name, std::string_view password, std::string& line,
                  std::string& error);

}  // namespace quorvel
