#include "transfer/transfer_menus.h"

#include <string>
#include <vector>

#include "app/command_file.h"
#include "app/console.h"
#include "app/program.h"
#include "transfer/batch_names.h"
#include "transfer/transfer_types.h"

namespace quorvel {
namespace {

constexpr const char* kTypePrompt = "Type of transfer (C)-Xmodem CRC, (X)-Xmodem, (Y)-Ascii : ";
constexpr const char* kFileNamePrompt = "Enter file name : ";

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

void RefuseWordSize(Program& p, const TransferKind& kind) {
  p.pc.crt.Write('\a');
  p.pc.crt.WriteLn(std::string("Must have an 8 bit word size to use ") + kind.protocolName +
                   " file transfer.");
  if (!p.flags.HostModeActive) AnyKey(p);
}

// The type prompt's row stays as it always was: the further letters go on the row below it,
// and the cursor goes back to where the answer is typed.
void AskTransferType(Program& p, bool sending) {
  Prompt(p, false, kTypePrompt);
  if (!p.flags.DisplayOn) return;
  pc::Crt& crt = p.pc.crt;
  const int column = crt.WhereX();
  const int row = crt.WhereY();
  crt.GotoXY(10, row + 1);
  crt.Write(MoreTypesLine(sending));
  crt.GotoXY(column, row);
}

// The names to send exist: the one name, or for a batch every name and at least one match of
// each pattern. The first that does not gets the not-found notice.
bool FilesToSendExist(Program& p, const TransferKind* kind) {
  const Text& answer = p.console.AnswerLine;
  if (kind == nullptr || !kind->sendsSeveralFiles) return CheckFileExists(p, 3, answer);
  const std::vector<std::string> words = SplitNames(answer);
  if (words.empty()) return CheckFileExists(p, 3, answer);
  for (const std::string& word : words)
    if (ExpandNames(p, word).empty()) return CheckFileExists(p, 3, word);
  return true;
}

}  // namespace

void SendMenu(Program& p) {
  char& type = p.shared.TransferType;
  if (!p.flags.HostModeActive) {
    AskTransferType(p, true);
    type = UpperLetter(ReadAnswerKey(p, ' '));
    Prompt(p, false, kFileNamePrompt);
    if (type == 'I')
      p.console.AnswerLine.Clear();
    else
      ReadFileName(p);
    const bool inlineSend = p.flags.CommandFileActive && type == 'I';
    if (!inlineSend && !FilesToSendExist(p, FindTransferKind(type))) return;
  }
  p.flags.TimeoutFlag = false;
  const TransferKind* kind = FindTransferKind(type);
  if (kind == nullptr || kind->send == nullptr) return;  // other letters send nothing
  if (kind->needsEightBits && !HasEightBitWords(p)) {
    RefuseWordSize(p, *kind);
    return;
  }
  kind->send(p);
}

void ReceiveMenu(Program& p) {
  pc::Crt& crt = p.pc.crt;
  char& type = p.shared.TransferType;
  if (!p.flags.HostModeActive) {
    AskTransferType(p, false);
    const char typed = ReadAnswerKey(p, ' ');
    type = UpperLetter(typed);
    crt.Write(typed);
    crt.Write('\n');
    crt.WriteLn();
    const TransferKind* kind = FindTransferKind(type);
    if (kind != nullptr && kind->senderNamesFiles) {
      crt.WriteLn("The files are received into the current directory");
    } else {
      crt.Write(kFileNamePrompt);
      ReadFileName(p);
    }
  }
  const TransferKind* kind = FindTransferKind(type);
  if (kind != nullptr && kind->senderNamesFiles) {
    p.flags.TimeoutFlag = false;
    if (!HasEightBitWords(p))
      RefuseWordSize(p, *kind);
    else
      kind->receive(p);
    return;
  }

  const Text name = p.console.AnswerLine;
  if (name.Empty()) return;

  if (p.flags.CaptureOn || p.flags.SaveFileOpen) p.files.SaveFile.Close();
  p.flags.CaptureOn = false;
  p.flags.SaveFileOpen = false;
  // A receive that cannot start, or a letter that receives nothing, leaves a file of that name
  // as it was: the checks come before the file is made.
  const bool receives = kind != nullptr && kind->receive != nullptr;
  if (receives && kind->needsEightBits && !HasEightBitWords(p)) {
    RefuseWordSize(p, *kind);
    return;
  }
  if (!receives && p.pc.dos.ResolveExisting(name.View())) return;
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

  if (!receives) return;  // a new file stays empty and open
  kind->receive(p);
}

}  // namespace quorvel
