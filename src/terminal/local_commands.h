// Terminal mode's local commands: Ctrl-] and then one key. The table in local_commands.cpp is
// the one list of them: the key after Ctrl-] is looked up in it, and the help screen is drawn
// from it. Ctrl-] twice, or Ctrl-] and nothing in time, sends Ctrl-] itself; Ctrl-] and any
// other key sends Ctrl-] and then the key as it would have gone, so Ctrl-] stays sendable.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace quorvel {

struct Program;

namespace terminal {
constexpr std::uint64_t kLocalCommandMs = 3000;  // the key after Ctrl-] comes within this
constexpr int kHelpPage = 2;                     // the display page the help is drawn on
}  // namespace terminal

struct LocalCommand {
  std::string_view keys;     // the characters that choose it; letters in either case
  std::uint8_t scanCode;     // or the extended key that does (pc::scan); 0: none
  std::string_view keyName;  // as the help screen names it (at most 10 characters)
  std::string_view help;     // what it does (at most 60 characters)
  void (*run)(Program& p);
};

std::span<const LocalCommand> LocalCommands();

// Ctrl-] typed: the next key, if it comes in time, may choose a local command.
void BeginLocalCommand(Program& p);
// The key after Ctrl-] (scanCode: an extended key's, read already; -1 for a character):
// runs the command it chooses and returns true, or returns false for a key of no command.
bool RunLocalCommand(Program& p, char key, int scanCode);
// Ctrl-] came and its time is up with no key: the prefix is over.
bool LocalCommandTimedOut(Program& p);

// The help screen over the terminal screen: every local key of terminal mode, on a display
// page of its own, so that the live screen (page 0) goes on taking what the line brings (shown
// there, printed and captured as ever) and is shown again as it is when the help closes.
void ShowLocalHelp(Program& p);
// Terminal mode's step while the help is up, in place of KeyStep: any key closes it (and is
// not sent); ch and got are KeyStep's.
void HelpStep(Program& p, char& ch, std::uint16_t& got);
// The live screen shown again; nothing when the help is not up.
void CloseLocalHelp(Program& p);

}  // namespace quorvel
