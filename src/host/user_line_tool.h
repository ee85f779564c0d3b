// quorvel --user-line NAME: asks for a password twice (without echo on a terminal, else two
// lines of standard input) and prints the QUORVEL.USR line with its crypt(3) hash.
#pragma once

#include <string>

namespace quorvel {

// Prints the line for the user name; returns the exit status.
int UserLineTool(const std::string& name);

}  // namespace quorvel
