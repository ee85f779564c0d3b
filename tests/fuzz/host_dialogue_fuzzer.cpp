// Host mode against any caller: a call comes in, and the input is what the caller types, one
// piece each time host mode says something (prompts, menus, listings, transfers), through
// the remote line input; once the input is used up the caller hangs up, and at the next
// wait for a call the operator ends host mode. Never a crash or a hang, and no line longer
// than a text. The caller may name any file: the runs work in a
// directory of their own, as nobody when the target runs as root, and no command can run (no
// interpreter is known).
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "fuzz_input.h"
#include "fuzz_machine.h"
#include "host/host_mode.h"
#include "serial/comm_settings.h"
#include "support/temp_dir.h"

using namespace quorvel;

namespace {

const std::string& Directory() {
  static const testing::TempDir dir;
  static const std::string path = [] {
    // As in the program: a write to a pipe whose reader has gone (a caller's command that
    // could not start) is an error return, not the end.
    signal(SIGPIPE, SIG_IGN);
    dir.Write("QUORVEL.USR", "bob,secret\r\nann,sesame\r\n");
    dir.Write("NOTES.TXT", "hello notes\r\n\x1a");
    fuzz::WorkIn(dir.Path().string());
    return dir.Path().string();
  }();
  return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Directory();
  fuzz::Input in(data, size);
  fuzz::FilesAsNobody nobody;
  testing::TestMachineOptions options;
  options.environment = {"COMSPEC=none"};
  options.stallLimitMs = 1'000'000;  // the silent caller's five minutes end a call first
  testing::TestMachine t(options);
  Program& p = t.program();
  p.startup.Comspec = "none";
  CommSettings(p, '0');
  t.com1().TakeSent();
  auto carrier = [&t](bool on) {
    pc::ModemLines lines;
    lines.cts = lines.dsr = true;
    lines.dcd = on;
    t.com1().SetModemLines(lines);
  };
  int setUps = 0;
  bool hungUp = false;
  t.com1().OnSent([&](link::ScriptedLink& line, std::string_view sent) {
    if (sent.find("ATV1 X1 S0=1") != std::string_view::npos) {
      if (++setUps == 1) {
        line.Queue("ATV1 X1 S0=1\r\r\nOK\r\n\r\nRING\r\n\r\nCONNECT 2400\r\n\r");
        carrier(true);
      } else {
        t.Type("\x01");  // waiting for the next call: the operator ends host mode
      }
      return;
    }
    if (setUps != 1 || hungUp) return;
    if (in.remaining_bytes() > 0) {
      line.Queue(in.ConsumeRandomLengthString(64));
    } else {
      hungUp = true;
      line.Queue("\r\nNO CARRIER\r\n");
      carrier(false);
    }
  });
  t.Type("host.log\r");
  try {
    HostMode(p);
  } catch (const pc::Stalled&) {
    fuzz::Require(false);  // a call must end, by the caller or by silence
  } catch (const pc::ProcessExit&) {
  }
  t.com1().OnSent(nullptr);
  fuzz::Require(p.console.CurrentLine.Length() <= Text::MaxLength());
  std::remove("host.log");
  return 0;
}
