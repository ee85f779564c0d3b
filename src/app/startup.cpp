/*
 * Builds the program's opening state from its settings, the environment and the command line, and
 * takes it down again at exit. The start settings go in before Startup, which clears the working
 * state and then opens a profile or command file. The mode flags link the two ends: ShutDown
 * closes a file only when its flag is set.
 */
#include "app/startup.h"

#include <cstring>
#include <string>

#include "app/command_file.h"
#include "app/console.h"
#include "app/messages.h"
#include "app/program.h"
#include "app/system.h"
#include "serial/comm_settings.h"
#include "serial/driver.h"

namespace quorvel {

void TakeStartSettings(Program& p) {
  const ProgramSettings& s = p.settings;
  p.terminal.EightBitText = s.charset == Charset::kCp437;
  p.terminal.Utf8Text = s.charset == Charset::kUtf8;
  if (s.startLine) {
    // The speed stays the program's own (a device's fixed speed is the link's).
    p.serial.LineParameter =
        pc::bios::LineParameter(pc::bios::BaudCodeOf(p.serial.LineParameter), s.startLine->parity,
                                s.startLine->stopBits, s.startLine->wordLength);
    p.serial.WordSizeCode = s.startLine->wordLength;
  }
}

void Startup(Program& p) {
  p.startup.Comspec = GetEnvValue(p, "COMSPEC");
  if (p.startup.Comspec.Empty()) ShowMessage(p, MessageCode::kComspecNotFound);

  p.commandFile.PendingLine.Clear();
  for (auto& position : p.serial.ReceiveRing)
    position = ' ';
  p.shared.Counters.fill(0);
  // The reset comes before the file choice below, which sets CommandFileActive again.
  p.flags = ModeFlags{};
  p.console.ColourSchemeMain = false;

  auto& vars = p.shared.TextVariables;
  vars[0].Clear();
  // With two command words, variables 1 and 2 receive them and the rest become empty; words beyond
  // the last variable are dropped.
  for (int i = 1; i < kTextVariableCount; ++i)
    vars[i] = static_cast<std::size_t>(i) <= p.commandLineWords.size()
                  ? std::string_view(p.commandLineWords[i - 1])
                  : std::string_view{};

  Text qp = GetEnvValue(p, "QP");
  if (!qp.Empty()) {
    Text name = qp;
    name += "QUORVEL.PRO";
    // QP is joined as it stands, so it must bring its own trailing separator. Without QP the
    // profile name keeps its earlier value.
    p.startup.ProfileName = name;  // held in 32 characters
  }

  if (FileExists(p, p.startup.ProfileName)) {
    // The first command word is put back after the opening, whatever that does to variable 1.
    Text firstWord = vars[1];
    Text line = p.startup.ProfileName;
    p.flags.CommandFileActive = true;
    OpenCommandFile(p, false, line);
    vars[1] = firstWord;
  } else {
    // With no profile, the first command word itself names the command file.
    CommSettings(p, '0');
    if (!vars[1].Empty()) {
      p.flags.CommandFileActive = true;
      Text line = vars[1];
      OpenCommandFile(p, false, line);
    }
  }
  ToggleColours(p);
}

void ShutDown(Program& p) {
  pc::Crt& crt = p.pc.crt;
  // The full window comes first, so that the later ClrScr is not confined to a smaller one.
  crt.Window(1, 1, 80, 25);
  if (p.flags.DisplayOn) crt.SetTextAttr(crt.StartAttr());
  if (p.flags.TraceFileOpen) p.files.TraceFile.Close();
  p.flags.TraceFileOpen = false;
  if (p.flags.HostLogOpen) p.files.HostLog.Close();
  p.flags.HostLogOpen = false;
  if (p.flags.CommandFileActive) p.commandFile.reader.file.Close();
  // The last of the capture that cannot be written is said once the terminal is back.
  std::string note;
  if (p.flags.SaveFileOpen && !p.files.SaveFile.Close())
    note =
        "cannot write " + p.files.SaveFile.Path() + ": " + std::strerror(p.files.SaveFile.Error());
  p.flags.SaveFileOpen = false;
  ReleasePort(p);
  crt.ClrScr();
  p.pc.dos.Exit(p.shared.ExitCode, note);
}

}  // namespace quorvel
