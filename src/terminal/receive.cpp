#include "terminal/receive.h"

#include <string>
#include <string_view>

#include "app/capture.h"
#include "app/console.h"
#include "app/printing.h"
#include "app/program.h"
#include "base/control_codes.h"
#include "serial/driver.h"
#include "terminal/emulation_actions.h"
#include "terminal/received_views.h"
#include "terminal/utf8_text.h"

namespace quorvel {
namespace {

// The received character to the printer, the save file and the screen, as the flags say;
// newLine: an LF that the screen shows as CR LF.
void Show(Program& p, char ch, bool newLine = false);

// In the hex view each byte is shown whole, and nothing acts on it; the printer and the save
// file get what they would without the view. The callers get the 7-bit value, as ever.
void ReceiveInHex(Program& p, std::uint8_t byte, char& ch, std::uint16_t& got) {
  const std::uint8_t c = byte & 0x7F;
  ch = static_cast<char>(c);
  got = c != 0 && c != 127;
  ShowHexByte(p, byte);
  const bool whole = (byte & 0x80) && (p.terminal.EightBitText || p.terminal.Utf8Text);
  if (!got && !whole) return;
  const char shown = whole ? static_cast<char>(byte) : ch;
  if (p.flags.PrinterOn) PrinterWrite(p, std::string_view(&shown, 1));
  if (p.flags.CaptureOn) CaptureReceived(p, std::string_view(&shown, 1));
}

// The sequence begun goes on with the bytes that come, until it ends or is given up.
void FinishSequence(Program& p) {
  EmulationParser& parser = p.terminal.Parser;
  while (parser.Pending()) {
    std::uint8_t b = 0;
    std::uint16_t got = 0;
    // A byte the ring holds already needs no wait (nor the clock a wait is timed by).
    FetchByte(p, b, got);
    if (!got && !WaitSequenceByte(p, b)) {
      parser.GiveUp();
      return;
    }
    ApplyEmulationStep(p, parser.Push(b, p.emulation));
  }
}

}  // namespace

bool WaitSequenceByte(Program& p, std::uint8_t& b) {
  pc::Machine& m = p.pc.machine;
  const std::uint64_t start = m.clock.SteadyMs();
  m.WakeBy(start + kSequenceSilenceMs);
  for (;;) {
    std::uint16_t got = 0;
    FetchByte(p, b, got);
    if (got) return true;
    if (m.keyboard.Holds(kCtrlA)) return false;
    if (m.clock.SteadyMs() - start >= kSequenceSilenceMs) return false;
    // Keys typed meanwhile wait their turn; without any, the wait sleeps until a byte comes.
    if (m.keyboard.Available())
      m.Delay(1);
    else
      p.pc.bios.KeyAvailable();
  }
}

void ReceiveAndShow(Program& p, char& ch, std::uint16_t& got) {
  std::uint8_t byte = 0;
  FetchByte(p, byte, got);
  if (!got) {
    // Caught up with the line: what was captured goes into the file now, for a reader that
    // follows it (tail -f); a line that never lets up is flushed once a second by the file.
    if (p.flags.SaveFileOpen && p.files.SaveFile.Unflushed() && !p.files.SaveFile.Flush())
      SaveFileFailed(p);
    return;
  }
  got = 0;
  if (p.terminal.Hex.on && p.terminal.Running) [[unlikely]] {
    ReceiveInHex(p, byte, ch, got);
    return;
  }
  // Every received byte passes here but those that a sequence begun by an earlier one takes
  // (FinishSequence). Past this point a byte is a glyph, an emulation's step, or text.
  std::uint8_t c = byte & 0x7F;
  EmulationParser& parser = p.terminal.Parser;
  if (p.terminal.Utf8Text && !parser.Pending()) [[unlikely]] {
    // UTF-8 text: as for the PC's glyphs below, the callers get the 7-bit value of each byte.
    if (byte & 0x80) {
      ch = static_cast<char>(c);
      got = c != 0 && c != 127;
      p.terminal.GlyphShown = true;
      ReceiveUtf8Byte(p, byte);
      return;
    }
    EndUtf8Sequence(p);
  }
  if ((byte & 0x80) && p.terminal.EightBitText && !parser.Pending()) [[unlikely]] {
    // A glyph of the PC's character set (box drawing, accented letters). Only a line of 8
    // data bits brings bit 7: the links clear it on a shorter word. The callers (scripts,
    // the expansion, host input) still get the 7-bit value, as stored scripts expect.
    ch = static_cast<char>(c);
    got = c != 0 && c != 127;
    p.terminal.GlyphShown = true;
    Show(p, static_cast<char>(byte));
    return;
  }
  if (p.flags.EmulationActive || parser.Pending()) {
    const EmulationStep step = parser.Push(byte, p.emulation);
    if (step.kind == EmulationStep::Kind::kNewLineKept) {
      ch = kLineFeed;
      got = 1;
      Show(p, ch, true);
      return;
    }
    if (step.kind != EmulationStep::Kind::kShow) {
      ApplyEmulationStep(p, step);
      FinishSequence(p);
      c = p.emulation.DiscardMarker;
    }
  }
  ch = static_cast<char>(c);
  if (c == 0 || c == p.emulation.DiscardMarker || c == 127) return;
  got = 1;
  Show(p, ch);
}

void EmulationAction(Program& p, int action) {
  ApplyEmulationStep(p, p.terminal.Parser.Start(action, p.emulation));
  FinishSequence(p);
}

namespace {

void Show(Program& p, char ch, bool newLine) {
  // The stamps of a line's first byte, on the screen and in the save file, are one reading.
  p.terminal.ByteTime.reset();
  if (p.flags.PrinterOn) PrinterWrite(p, std::string_view(&ch, 1));
  if (p.flags.CaptureOn) CaptureReceived(p, std::string_view(&ch, 1));
  if (p.flags.ViewFlag && p.flags.DisplayOn && !(ch == kTab && p.terminal.TabsMove)) {
    if (p.terminal.Stamps && p.terminal.Running) [[unlikely]]
      StampScreenLine(p, newLine ? kLineFeed : ch);
    if (newLine) {
      p.pc.crt.WriteLn();
      return;
    }
    ShowOnScreen(p, ch);
  }
}

}  // namespace

bool TranslateKey(Program& p, char& key, int scanCodeRead) {
  pc::Crt& crt = p.pc.crt;
  const KeyTextEntry* entry = nullptr;
  if (key != 0) {
    std::uint8_t k = static_cast<std::uint8_t>(key);
    if (k < 32) entry = &p.emulation.ControlKeyTable[k];
  } else if (scanCodeRead >= 0 || crt.KeyPressed()) {
    const std::uint8_t scanCode = scanCodeRead >= 0 ? static_cast<std::uint8_t>(scanCodeRead)
                                                    : static_cast<std::uint8_t>(crt.ReadKey());
    int index = scanCode;
    if (scanCode == p.emulation.PrefixKeyScan) {
      std::uint8_t second = static_cast<std::uint8_t>(crt.ReadKey());
      if (second == 0 && crt.KeyPressed())
        index = static_cast<std::uint8_t>(crt.ReadKey()) - 0x3A;  // F1 is 1 ... F10 is 10
      else
        index = second;
    }
    if (index >= 1 && index <= 127) entry = &p.emulation.ExtendedKeyTable[index];
  }
  if (!entry || !entry->present) return false;
  SendText(p, false, entry->text);
  return true;
}

}  // namespace quorvel
