// The transfer types of the send and receive menus, of command files and of host mode's
// callers, in one table: the letter, the names shown, the routines and what they need.
#pragma once

#include <span>
#include <string>

namespace quorvel {

struct Program;

struct TransferKind {
  char letter;
  const char* menuName;  // on the line under the type prompt
  const char* hostName;  // on host mode's line of further types
  // The name in the word-size refusal ("Must have an 8 bit word size to use Xmodem ...").
  const char* protocolName;
  // Each takes its file name (or names) from AnswerLine. Null: the type has no such side.
  void (*send)(Program&);
  void (*receive)(Program&);
  bool needsEightBits;
  // A batch receive: the sender names its files, so no file name is asked for and no
  // receive file is made beforehand.
  bool senderNamesFiles;
  // A batch send: the name may be a wildcard pattern or several names.
  bool sendsSeveralFiles;
  // One of the types the type prompt itself lists; the others go on the line under it.
  bool onThePromptRow;
};

std::span<const TransferKind> TransferKinds();
// The kind of an upper-case letter; null for a letter that is no type.
const TransferKind* FindTransferKind(char letter);

// The line under the type prompt, and host mode's line of further types, for one direction.
std::string MoreTypesLine(bool sending);
std::string HostMoreTypesLine(bool sending);

}  // namespace quorvel
