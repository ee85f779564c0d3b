#include "app/capture.h"

#include <cstring>
#include <string>

#include "app/console.h"
#include "app/messages.h"
#include "app/program.h"
#include "base/control_codes.h"

namespace quorvel {
void OpenSaveFile(Program& p, std::string_view name) {
  if (p.flags.SaveFileOpen || p.flags.CaptureOn) {
    const bool written = p.files.SaveFile.Write("\r\n") && p.files.SaveFile.Close();
    if (!written) SaveFileFailed(p);
  }
  p.flags.CaptureOn = false;
  if (!name.empty()) {
    if (p.pc.dos.Create(name, p.files.SaveFile) == pc::dos::kOk) {
      p.flags.CaptureOn = true;
    } else {
      // A file that cannot be created is said so; capture stays off instead of pretending.
      p.pc.crt.WriteLn();
      p.pc.crt.WriteLn("Cannot create " + std::string(name));
      p.pc.crt.Delay(1000);
    }
  }
  p.flags.SaveFileOpen = p.flags.CaptureOn;
}

void CloseSaveFile(Program& p) {
  if (!p.flags.SaveFileOpen) return;
  Prompt(p, false, "Closing Receive File...");
  if (!p.files.SaveFile.Close()) SaveFileFailed(p);
  p.flags.SaveFileOpen = false;
  p.flags.CaptureOn = false;
}

bool SaveFileWrite(Program& p, std::string_view text) {
  if (p.files.SaveFile.Write(text)) return true;
  SaveFileFailed(p);
  return false;
}

void SaveFileFailed(Program& p) {
  pc::DosFile& file = p.files.SaveFile;
  file.Close();
  p.flags.SaveFileOpen = false;
  p.flags.CaptureOn = false;
  // The reason first: a long path is what the line cuts.
  const std::string text =
      std::string("Capture OFF (") + std::strerror(file.Error()) + "): " + file.Path();
  if (p.terminal.Running) {
    // Bytes keep coming in terminal mode: a key wait would hold them back.
    ShowOutcome(p, text.substr(0, 59));
    p.terminal.FailureShown = true;
  } else {
    ShowFailure(p, text);
  }
}

void AddFormFeed(Program& p) {
  if (p.flags.CaptureOn) SaveFileWrite(p, std::string_view(&kFormFeed, 1));
}

}  // namespace quorvel
