#include "transfer/transfer_types.h"

#include <array>

#include "app/console.h"
#include "app/program.h"
#include "transfer/text_send.h"
#include "transfer/transfer_menus.h"
#include "transfer/xmodem.h"
#include "transfer/ymodem.h"
#include "transfer/zmodem.h"

namespace quorvel {
namespace {

// A binary transfer's outcome stays on the screen until it has been read.
template <void (*Transfer)(Program&)>
void ThenAnyKey(Program& p) {
  Transfer(p);
  AnyKeyWhenAttended(p);
}

void SendXmodem(Program& p) {
  XmodemSend(p, p.console.AnswerLine);
}

void SendAscii(Program& p) {
  AsciiSend(p, false);
}

// Inline text comes only from a command file; host mode has none.
void SendInline(Program& p) {
  if (p.flags.CommandFileActive && !p.flags.HostModeActive) AsciiSend(p, true);
}

// The XMODEM receive runs in the lower part of the screen, into the receive file just made.
void ReceiveXmodem(Program& p) {
  pc::Crt& crt = p.pc.crt;
  crt.Window(1, 16, 79, 25);
  crt.GotoXY(1, 1);
  XmodemReceive(p);
  AnyKeyWhenAttended(p);
  crt.Window(1, 1, 80, 25);
}

constexpr std::array kKinds = {
    TransferKind{'C', "Xmodem CRC", "XMODEM CRC", "Xmodem", ThenAnyKey<SendXmodem>, ReceiveXmodem,
                 true, false, false, true},
    TransferKind{'X', "Xmodem", "XMODEM", "Xmodem", ThenAnyKey<SendXmodem>, ReceiveXmodem, true,
                 false, false, true},
    TransferKind{'Y', "Ascii", "ASCII", "Ascii", SendAscii, AsciiReceive, false, false, false,
                 true},
    TransferKind{'I', "Inline", "INLINE", "Ascii", SendInline, nullptr, false, false, false, true},
    // Every XMODEM receive takes 1K blocks as they come; K receives with CRC.
    TransferKind{'K', "Xmodem 1K", "XMODEM-1K", "Xmodem", ThenAnyKey<Xmodem1kSend>, ReceiveXmodem,
                 true, false, false, false},
    TransferKind{'B', "Ymodem batch", "YMODEM BATCH", "Ymodem", ThenAnyKey<YmodemSend>,
                 ThenAnyKey<YmodemReceive>, true, true, true, false},
    TransferKind{'Z', "Zmodem", "ZMODEM", "Zmodem", ThenAnyKey<ZmodemSend>,
                 ThenAnyKey<ZmodemReceive>, true, true, true, false},
    TransferKind{'T', "Text upload", "TEXT", "Text", PlainTextSend, nullptr, false, false, false,
                 false},
};

}  // namespace

std::span<const TransferKind> TransferKinds() {
  return kKinds;
}

const TransferKind* FindTransferKind(char letter) {
  for (const TransferKind& kind : kKinds)
    if (kind.letter == letter) return &kind;
  return nullptr;
}

std::string MoreTypesLine(bool sending) {
  std::string line = "More: ";
  bool first = true;
  for (const TransferKind& kind : kKinds) {
    if (kind.onThePromptRow || !(sending ? kind.send : kind.receive)) continue;
    if (!first) line += ", ";
    first = false;
    line += std::string("(") + kind.letter + ")-" + kind.menuName;
  }
  return line;
}

std::string HostMoreTypesLine(bool sending) {
  std::string line;
  for (const TransferKind& kind : kKinds) {
    if (kind.onThePromptRow || !(sending ? kind.send : kind.receive)) continue;
    line += std::string("(") + kind.letter + ")-" + kind.hostName + " ";
  }
  return line;
}

}  // namespace quorvel
