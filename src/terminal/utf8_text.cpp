/*
 * Received bytes pass through the one decoder kept in the terminal state, so a character split
 * between calls is still put together, and a broken one costs a single glyph. Typed keys go the
 * other way and keep no state.
 */
#include "terminal/utf8_text.h"

#include <string_view>

#include "app/capture.h"
#include "app/printing.h"
#include "app/program.h"
#include "pc/cp437.h"
#include "terminal/received_views.h"

namespace quorvel {
namespace {

void ShowGlyph(Program& p, char32_t code) {
  if (!p.flags.ViewFlag || !p.flags.DisplayOn) return;
  if (p.terminal.Stamps && p.terminal.Running) StampScreenLine(p, ' ');
  const char glyph = static_cast<char>(Utf8Glyph(code));
  p.pc.crt.WriteGlyphs(std::string_view(&glyph, 1));
}

}  // namespace

std::uint8_t Utf8Glyph(char32_t code) {
  if (code == Utf8Decoder::kReplacement) return kUtf8ReplacementGlyph;
  if (code < 0x80) return static_cast<std::uint8_t>(code);
  return pc::UnicodeToCp437(code).value_or(kUtf8ReplacementGlyph);
}

void ReceiveUtf8Byte(Program& p, std::uint8_t byte) {
  const char raw = static_cast<char>(byte);
  if (p.flags.PrinterOn) PrinterWrite(p, std::string_view(&raw, 1));
  if (p.flags.CaptureOn) CaptureReceived(p, std::string_view(&raw, 1));
  // Two slots, since a byte can break one sequence and be bad itself: E2 then FF gives two
  // replacements.
  char32_t codes[2];
  const int count = p.terminal.Utf8.Feed(byte, codes);
  for (int i = 0; i < count; ++i)
    ShowGlyph(p, codes[i]);
}

void EndUtf8Sequence(Program& p) {
  // Screen only: the printer and the save file got the sequence's bytes as they came.
  if (p.terminal.Utf8.Abandon()) ShowGlyph(p, Utf8Decoder::kReplacement);
}

std::string KeyAsUtf8(std::uint8_t key) {
  const char32_t code = key < 0x80 ? key : pc::Cp437ToUnicode(key);
  std::string bytes;
  if (code < 0x80) {
    bytes += static_cast<char>(code);
  } else if (code < 0x800) {
    bytes += static_cast<char>(0xC0 | code >> 6);
    bytes += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    // Three bytes reach U+FFFF, enough for the code page: key B0 is U+2591 and goes out as E2 96
    // 91.
    bytes += static_cast<char>(0xE0 | code >> 12);
    bytes += static_cast<char>(0x80 | (code >> 6 & 0x3F));
    bytes += static_cast<char>(0x80 | (code & 0x3F));
  }
  return bytes;
}

}  // namespace quorvel
