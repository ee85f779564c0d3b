#include "transfer/text_send.h"

#include <array>
#include <string>

#include "app/program.h"
#include "script/waiting.h"
#include "serial/driver.h"
#include "terminal/poll.h"
#include "terminal/receive.h"
#include "transfer/carrier.h"
#include "transfer/progress.h"

namespace quorvel {
namespace {

// What the remote sends meanwhile (its echo, its prompts) is shown as terminal mode shows it.
bool ShowReceived(Program& p, CarrierWatch& carrier) {
  for (;;) {
    char ch = 0;
    std::uint16_t got = 0;
    ReceiveAndShow(p, ch, got);
    if (!got) return !carrier.Lost();
  }
}

}  // namespace

void PlainTextSend(Program& p) {
  pc::Crt& crt = p.pc.crt;
  const std::string name = p.console.AnswerLine.Str();
  pc::DosFile file;
  if (p.pc.dos.OpenRead(name, file) != pc::dos::kOk) {
    ShowTransferOutcome(p, "Cannot open " + name, true);
    return;
  }
  std::string text;
  {
    std::array<std::uint8_t, 8192> chunk{};
    std::size_t n = 0;
    while ((n = file.Read(chunk.data(), chunk.size())) > 0)
      text.append(reinterpret_cast<const char*>(chunk.data()), n);
  }
  // Inside a script run (its MENU started this), the run's PACE and REPEAT WAIT are in force.
  ScriptRunner* run = p.script.ActiveRun;
  // CR ends a line as a board's editor wants it; QUORVEL_TEXT_CRLF=1 asks for CR LF.
  const std::string lineEnd = p.settings.textUploadCrLf ? "\r\n" : "\r";
  CarrierWatch carrier(p);
  TransferProgress progress(p);
  if (p.flags.DisplayOn) crt.ClrScr();
  progress.StartFile(name, text.size(), true);
  progress.Draw(true);
  std::size_t at = 0;
  while (at < text.size()) {
    p.pc.machine.NoteActivity();
    if (Poll(p)) {
      ShowTransferOutcome(p, "Text upload of " + name + " aborted", true);
      return;
    }
    if (!ShowReceived(p, carrier)) {
      ReportCarrierLost(p);
      return;
    }
    // A line ends at CR LF, LF or CR; it goes out with the line end the remote wants.
    std::size_t end = text.find_first_of("\r\n", at);
    const bool ended = end != std::string::npos;
    if (!ended) end = text.size();
    std::size_t next = end;
    if (ended) next += text.compare(end, 2, "\r\n") == 0 ? 2 : 1;
    if (run != nullptr) {
      if (!run->repeatWaitText.Empty()) {
        p.flags.TimeoutFlag = false;
        WaitForText(p, *run, Text(run->repeatWaitText));
        if (p.flags.TimeoutFlag) {
          ShowTransferOutcome(p, "The prompt \"" + run->repeatWaitText.Str() + "\" did not come",
                              true);
          return;
        }
      }
      if (run->pace > 0) crt.Delay(static_cast<std::uint32_t>(run->pace) * 100);
    }
    // SendText paces each character by CHRPACE; the view and the host log see the text too.
    SendText(p, false, std::string_view(text).substr(at, end - at));
    if (ended) SendText(p, false, lineEnd);
    progress.AddBlock(next - at);
    at = next;
  }
  ShowReceived(p, carrier);
  progress.Draw(true);
  ShowTransferOutcome(p, "Text sent OK: " + std::to_string(progress.Blocks()) + " lines", false);
}

}  // namespace quorvel
