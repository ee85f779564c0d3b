// What stands in for the DOS command interpreter. It understands the command tails the
// program hands it: "/c" and a command line; the commands the program issues itself (DEL and
// ERASE, COPY to PRN, DIR, TYPE), done here with no shell involved, so that a file name is
// only ever a name; and the redirection "command < COMn > COMn", which runs the rest with its
// input and output on that port's link. Any other command line goes to the interpreter named
// by COMSPEC with -c, on the user's terminal.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <sys/types.h>

#include "pc/crt.h"
#include "pc/dos.h"
#include "pc/machine.h"

namespace quorvel::pc {

// The output of a command run for a caller, from its pipe to the port: bare LFs become CR LF.
class CallerOutput {
 public:
  CallerOutput(int from, int to) : from_(from), to_(to) {}
  // Moves what is there without waiting; true while it moved something or the line has not
  // taken all yet.
  bool Pump();

 private:
  int from_;
  int to_;
  bool lastWasCr_ = false;
  std::string pending_;
};

class CommandInterpreter {
 public:
  CommandInterpreter(Machine& machine, Dos& dos, Crt& crt)
      : machine_(machine), dos_(dos), crt_(crt) {}
  ~CommandInterpreter() { EndCallerCommands(); }
  CommandInterpreter(const CommandInterpreter&) = delete;
  CommandInterpreter& operator=(const CommandInterpreter&) = delete;

  // DOS program execution of the interpreter with a command tail; waits for it to end. A
  // command that ran on the user's terminal leaves its output there: with pauseAfter, a key
  // is asked for before the program's screen comes back. True when the terminal was handed
  // over.
  bool Execute(std::string_view comspec, std::string_view tail, bool pauseAfter = false);

  // A command run on a port (for a caller) works in a process group of its own. While one
  // runs, this check is asked at every pass: once it holds (the caller has gone, the operator
  // aborts) the command's group is ended and Execute returns. Empty: no check.
  void EndCallerCommandWhen(std::function<bool()> check) { endCallerCommand_ = std::move(check); }
  // Ends what is left of the groups of commands run on a port (background jobs a caller
  // started): the call is over, or the program ends.
  void EndCallerCommands();
  // Files DIR leaves out (real paths): host mode's user file and log. Empty: none.
  void HideInListings(std::vector<std::string> realPaths) { hidden_ = std::move(realPaths); }

 private:
  using Output = std::function<void(std::string_view)>;
  // The next key of whoever works the command (the keyboard, or the caller on the port);
  // -1 when none will come.
  using Input = std::function<int()>;
  // Output and input: the text screen and the keyboard, or the port a redirected command
  // talks to.
  void RunLine(std::string_view comspec, std::string_view line, const Output& out, const Input& in,
               int portFd);
  void PauseOnTerminal();
  bool RunInternal(std::string_view line, const Output& out, const Input& in);
  void RunExternal(std::string_view comspec, std::string_view line, int portFd);
  void Delete(std::string_view names, const Output& out, const Input& in);
  void Copy(std::string_view arguments, const Output& out);
  void Directory(std::string_view pattern, const Output& out);
  void Type(std::string_view name, const Output& out);

  Machine& machine_;
  Dos& dos_;
  Crt& crt_;
  // The wait for a command run on a port; false when it was ended before it ended by itself.
  bool AwaitCallerCommand(pid_t pid, CallerOutput& output);

  bool pauseAfter_ = false;
  bool handedOver_ = false;
  std::function<bool()> endCallerCommand_;
  std::vector<pid_t> callerGroups_;
  std::vector<std::string> hidden_;  // the groups of port commands since the last end
};

}  // namespace quorvel::pc
