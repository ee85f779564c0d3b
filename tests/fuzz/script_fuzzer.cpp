// Any bytes as a script, run through the ASCII send from a file or inline from a command
// file, with bytes from the remote already on the line and further answers of the fuzzer's
// that the remote gives each time the program sends, and the clock virtual, so that every
// wait ends at once. A script may loop for ever on purpose: the operator's keys come once a
// run has lasted a moment, as a person at the keyboard would give them: Ctrl-A, which ends a
// run, and, for what Ctrl-A does not end (a loop through MENU T, whose own Ctrl-A only leaves
// terminal mode, or through MENU U), Ctrl-C a little later, which ends the program. So the
// run ends, stops with a message, or ends the program (through MENU E, N or Ctrl-C, with the
// status the script set); never a crash, a hang or a line over 255 characters, and a number
// item that is no number ends the run, not the program.
//
// A third kind of input is only received text: a fixed log-on script stores the remote's
// answer with GET and echoes it as a data line, inside a quoted SEND and through another
// variable. Whatever the answer, it goes back as the characters stored, runs nothing and
// leaves the exit status alone.
//
// Scripts name files (save files, INFILE, MENU's erase and receive) and may build any name:
// the runs work in a directory of their own, and when the target runs as root the file
// accesses of each run are made as nobody, so that no name reaches a file outside that
// directory and /tmp. Nothing runs a command: no interpreter is known, and no variable of the
// environment names one.
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <iterator>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "app/command_file.h"
#include "fuzz_input.h"
#include "fuzz_machine.h"
#include "link/scripted_link.h"
#include "pc/keyboard.h"
#include "serial/comm_settings.h"
#include "serial/driver.h"
#include "support/temp_dir.h"
#include "transfer/transfer_menus.h"

using namespace quorvel;

namespace {

const std::string& Directory() {
  static const testing::TempDir dir;
  static const std::string path = [] {
    const std::string made = dir.Path().string();
    fuzz::WorkIn(made);
    return made;
  }();
  return path;
}

void WriteFile(const std::string& path, std::string_view bytes) {
  if (std::FILE* f = std::fopen(path.c_str(), "wb")) {
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
  }
}

// Ctrl-A, Enter and F10 at the keyboard in turn once the run has taken a while (50 ms): Ctrl-A
// ends a run, Enter a line that a menu started by MENU reads from the keyboard (the line input
// takes no Ctrl-A), F10 a form (READSCR); any of them answers a message that waits for a key.
// From ten times as long on Ctrl-C comes too: it ends the program wherever a key is looked at.
class Operator {
  static constexpr std::uint16_t kKeys[] = {pc::CharKey(0x01), pc::CharKey('\r'),
                                            pc::ExtendedKey(pc::scan::kF10)};
  static constexpr std::uint16_t kCtrlCKey = pc::CharKey(0x03);

 public:
  Operator(pc::Keyboard& keyboard, std::chrono::milliseconds patience)
      : thread_([this, &keyboard, patience] {
          const auto start = std::chrono::steady_clock::now();
          // The keys in an order of chance, not in turn: a loop that reads them in step (a
          // recall editor started by F10 that takes Ctrl-C, Ctrl-A and Enter, then F10 again)
          // would otherwise never see the one that ends it.
          std::minstd_rand chance(1);
          while (!done_.load()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            // One key a millisecond, so that the type-ahead a message discards comes to an end.
            const auto waited = std::chrono::steady_clock::now() - start;
            if (waited > patience) {
              pressed_.store(true);
              keyboard.Push(kKeys[chance() % 3]);
              // Later, Enter and two Ctrl-C behind each key: a line input (MENU U's) takes
              // what comes up to its Enter, its "Any key" one more, and the run's own check of
              // the keyboard then finds a Ctrl-C waiting.
              if (waited > 10 * patience) {
                keyboard.Push(pc::CharKey('\r'));
                keyboard.Push(kCtrlCKey);
                keyboard.Push(kCtrlCKey);
              }
            }
          }
        }) {}
  ~Operator() {
    done_.store(true);
    thread_.join();
  }
  bool Pressed() const { return pressed_.load(); }

 private:
  std::atomic<bool> done_{false};
  std::atomic<bool> pressed_{false};
  std::thread thread_;
};

// The log-on script of the echo inputs, and what it must have sent for the answer it stored.
constexpr const char* kEchoScript =
    "|GET L %1\r\n"
    "|%1\r\n"
    "|SEND \"said: |%1\"\r\n"
    "|IF \"|%1\" EQ \"x\" |SEND \"matched\"\r\n"
    "|SET %2=|%1\r\n"
    "|%2\r\n"
    "|EXIT\r\n";

std::string EchoOf(const Text& answer) {
  const std::string a = answer.Str();
  const std::string dataLine = a == "ZSI" ? "" : a + "\r\n";  // a line ZSI is never sent
  return dataLine + "said: " + a + "\r\n" + (a == "x" ? "matched\r\n" : "") + dataLine;
}

// Inputs of each kind, by the first number taken from the input.
enum class Kind { kFile, kInline, kEcho };

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::Input input(data, size);
  const std::string& directory = Directory();
  fuzz::FilesAsNobody nobody;
  testing::TestMachineOptions options;
  options.environment = {"COMSPEC=none"};
  options.stallLimitMs = UINT64_MAX / 2;  // waits run on in virtual time until the abort
  testing::TestMachine t(options);
  Program& p = t.program();
  CommSettings(p, '2');
  const bool inlineSource = input.ConsumeBool();
  t.com1().SetReadUnderCredit(true);
  const std::string early = input.ConsumeRandomLengthString(512);
  const int timeout = input.ConsumeIntegralInRange<int>(0, 7);
  const Kind kind = timeout >= 4 ? Kind::kEcho : inlineSource ? Kind::kInline : Kind::kFile;
  p.script.WaitTimeout = timeout % 4;
  // What the remote answers, one piece each time the program sends (the echo's answer ends
  // its line, so that GET has a line to store).
  std::vector<std::string> answers;
  for (int i = 0; i < 4 && input.remaining_bytes() > 0; ++i)
    answers.push_back(input.ConsumeRandomLengthString(300));
  const std::string script =
      kind == Kind::kEcho ? std::string(kEchoScript) : input.ConsumeRemainingBytesAsString();
  if (kind == Kind::kEcho) {
    // Short enough that no echo line is cut: a cut line is said with a message.
    t.Receive(early.substr(0, 200) + "\r\n");
  } else {
    t.Receive(early);
    std::size_t next = 0;
    t.com1().OnSent([answers, next](link::ScriptedLink& line, std::string_view) mutable {
      if (next < answers.size()) line.Queue(answers[next++]);
    });
  }

  bool ended = false;
  bool interrupted = false;
  {
    Operator keyboardUser(t.machine().keyboard,
                          std::chrono::milliseconds(kind == Kind::kEcho ? 2'000 : 50));
    try {
      if (kind == Kind::kInline) {
        const std::string path = directory + "/fuzz.cmd";
        WriteFile(path, "SI\r\n" + script);
        Text line(path);
        OpenCommandFile(p, false, line);
        char unused = ' ';
        Text rest;
        CommandFileGet(p, true, false, unused, rest);  // the SI line
        if (p.flags.CommandFileActive) AsciiSend(p, true);
      } else {
        const std::string path = directory + "/fuzz.txt";
        WriteFile(path, script);
        p.console.AnswerLine = path;
        AsciiSend(p, false);
      }
    } catch (const pc::ProcessExit& exit) {
      fuzz::Require(exit.Status() == p.shared.ExitCode);
      ended = true;
    }
    interrupted = keyboardUser.Pressed();
  }
  t.com1().OnSent(nullptr);
  // The machine serves its links once more as it goes, after the program: answers still
  // queued must not reach a receive handler whose program is gone.
  ReleasePort(p);
  fuzz::Require(p.console.CurrentLine.Length() <= LineText::MaxLength());
  if (kind == Kind::kEcho) {
    // Only the operator, seconds on, may stop it (a machine far too loaded to run seven lines).
    t.machine().ServiceIo();
    const std::string sent = t.com1().TakeSent();
    if (!ended && !interrupted) fuzz::Require(sent == EchoOf(p.shared.TextVariables[1]));
    fuzz::Require(p.shared.ExitCode == 0);
  }
  return 0;
}
