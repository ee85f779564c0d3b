/*
 * Settles a transfer's type and file name, then runs the XMODEM or ASCII routine that the type
 * letter selects. In host mode the questions are skipped, so TransferType and AnswerLine must be
 * set beforehand. A receive creates its file first and hands it over through the shared SaveFile.
 */
#include "transfer/transfer_menus.h"

#include <string>

#include "app/command_file.h"
#include "app/console.h"
#include "app/program.h"
#include "transfer/xmodem.h"

namespace quorvel {
namespace {

constexpr const char* kTypePrompt = "Type of transfer (C)-Xmodem CRC, (X)-Xmodem, (Y)-Ascii : ";
constexpr const char* kFileNamePrompt = "Enter file name : ";
constexpr const char* kWordSizeText = "Must have an 8 bit word size to use Xmodem file transfer.";

char UpperLetter(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

void ReadFileName(Program& p) {
  Text& answer = p.console.AnswerLine;
  answer.Clear();  // a command file that has just ended gives no name
  ReadAnswerLine(p, answer);
}

// XMODEM needs all 8 bits: block 1 travels with its complement 0xFE, which a 7-bit word would cut
// to 0x7E.
bool HasEightBitWords(const Program& p) {
  return p.serial.WordSizeCode == pc::bios::kEightBits;
}

void RefuseWordSize(Program& p) {
  p.pc.crt.Write('\a');
  p.pc.crt.WriteLn(kWordSizeText);
  if (!p.flags.HostModeActive) AnyKey(p);
}

}  // namespace

void SendMenu(Program& p) {
  // A reference, so that the letter also reaches XmodemSend, which starts in CRC mode for 'C'
  // only.
  char& type = p.shared.TransferType;
  bool inlineSend = false;
  if (!p.flags.HostModeActive) {
    Prompt(p, false, kTypePrompt);
    type = UpperLetter(ReadAnswerKey(p, ' '));
    Prompt(p, false, kFileNamePrompt);
    if (type == 'I')
      p.console.AnswerLine.Clear();
    else
      ReadFileName(p);
    // Inline text comes from the command file, so 'I' counts only while one is active; otherwise
    // the empty name goes to the file check.
    inlineSend = p.flags.CommandFileActive && type == 'I';
    if (!inlineSend && !CheckFileExists(p, 3, p.console.AnswerLine)) return;
  }
  p.flags.TimeoutFlag = false;
  switch (type) {
    case 'X':
    case 'C':
      if (HasEightBitWords(p)) {
        XmodemSend(p, p.console.AnswerLine);
        AnyKeyWhenAttended(p);  // the outcome stays on the screen until it has been read
      } else {
        RefuseWordSize(p);
      }
      break;
    case 'Y':
      AsciiSend(p, false);
      break;
    case 'I':
      if (inlineSend) AsciiSend(p, true);  // not in host mode: there is no command file there
      break;
    default:
      break;  // other letters send nothing
  }
}

void ReceiveMenu(Program& p) {
  pc::Crt& crt = p.pc.crt;
  char& type = p.shared.TransferType;
  if (!p.flags.HostModeActive) {
    Prompt(p, false, kTypePrompt);
    const char typed = ReadAnswerKey(p, ' ');
    type = UpperLetter(typed);
    crt.Write(typed);
    crt.Write('\n');
    crt.WriteLn();
    crt.Write(kFileNamePrompt);
    ReadFileName(p);
  }
  const Text name = p.console.AnswerLine;
  // An empty name leaves here, before a running capture is closed.
  if (name.Empty()) return;

  // SaveFile is shared with the capture, which has to let go of it before the new file is created
  // in it.
  if (p.flags.CaptureOn || p.flags.SaveFileOpen) p.files.SaveFile.Close();
  p.flags.CaptureOn = false;
  p.flags.SaveFileOpen = false;
  // A caller's upload makes a new file and never replaces one.
  const int created = p.flags.HostModeActive ? p.pc.dos.CreateNew(name, p.files.SaveFile)
                                             : p.pc.dos.Create(name, p.files.SaveFile);
  if (created != pc::dos::kOk) {
    crt.Write('\a');
    crt.WriteLn("Cannot create " + name.Str());
    p.flags.TimeoutFlag = true;
    AnyKeyWhenAttended(p);
    return;
  }

  switch (type) {
    case 'X':
    case 'C':
      if (!HasEightBitWords(p)) {
        RefuseWordSize(p);
        // XmodemReceive closes the file itself, so a refusal that skips it must do so here.
        p.files.SaveFile.Close();
        break;
      }
      // Block messages scroll in rows 16 to 25 only; the full screen returns after the closing key
      // wait.
      crt.Window(1, 16, 79, 25);
      crt.GotoXY(1, 1);
      XmodemReceive(p);
      AnyKeyWhenAttended(p);
      crt.Window(1, 1, 80, 25);
      break;
    case 'Y':
      AsciiReceive(p);
      break;
    default:
      break;  // the new file stays empty and open
  }
}

}  // namespace quorvel
