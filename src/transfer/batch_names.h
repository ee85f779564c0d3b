// File names of the batch transfers: the names a send is given, and the names a receive is
// given by the sender, which are outside text and are made safe before a file is made.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "pc/dos.h"

namespace quorvel {

struct Program;

// The blank-separated words of a send's answer.
std::vector<std::string> SplitNames(std::string_view answer);

struct FileToSend {
  std::string openName;  // as the program opens it (the directory part kept)
  std::string sentName;  // as the receiver is told it: the last part only
  std::uint64_t size = 0;
};
// The ordinary files a name or a wildcard pattern stands for, in name order.
std::vector<FileToSend> ExpandNames(Program& p, std::string_view word);
// Every file of the answer's words, each once.
std::vector<FileToSend> FilesToSend(Program& p, std::string_view answer);

// The sender's name made safe to create here: the last part of the path only (after any '/'
// or '\'), control characters and ':' dropped, a name of dots or nothing becoming "received".
std::string SanitisedName(std::string_view raw);

// Creates a new file for a received name: never replacing a file, a name already taken gets
// ".1", ".2" ... added (up to ".999"). The name made is left in madeName. False with an
// error text when none can be made.
bool CreateReceivedFile(Program& p, const std::string& name, pc::DosFile& file,
                        std::string& madeName, std::string& error);

}  // namespace quorvel
