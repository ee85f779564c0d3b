// The serial port driver: the interrupt-driven receive ring with XON/XOFF throttling and the
// overflow report, polled transmission, break, DTR, and taking the port over and back.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "app/program.h"

namespace quorvel {

void SetPortAddresses(Program& p);
void InstallPort(Program& p);
void ReleasePort(Program& p);
// The receive handler; runs in a pass over the port (in a wait or a keyboard check of the
// program) whenever the UART's interrupt is delivered.
void ReceiveInterrupt(Program& p);
// FetchByte, which takes the next byte from the ring, is inline below.
void SendByte(Program& p, std::uint8_t b);
// SendByte for each byte in turn, in runs as far as the transmitter has room.
void SendBytes(Program& p, std::span<const std::uint8_t> bytes);
void SendText(Program& p, bool newline, std::string_view text);
void SendBreak(Program& p);
void SetDtr(Program& p, bool on);
// DCD, as the modem-status register shows it.
bool CarrierDetect(Program& p);
// The modem-status register (DCD, DSR, CTS, RI and their deltas) and the modem-control one
// (DTR, RTS as the program holds them).
std::uint8_t ModemStatus(Program& p);
std::uint8_t ModemControl(Program& p);
// DTR or RTS (a modem-control bit) set as the user asks, and held so: the receive handler,
// which raises both at every interrupt, leaves one held low as it is, until the user raises
// it, the program raises DTR itself (SetDtr) or the port is installed again.
void HoldLine(Program& p, std::uint8_t line, bool on);
// What the link behind the port really carries of those lines.
pc::CarriedLines PortCarries(Program& p);
// The BIOS serial initialisation with LineParameter and PortIndex.
void InitialiseLine(Program& p);

namespace serial {

inline std::uint16_t NextRingPosition(std::uint16_t at) {
  return static_cast<std::uint16_t>(at + 1 == kRingSize ? 0 : at + 1);
}

inline std::int16_t FreePositions(std::uint16_t head, std::uint16_t tail) {
  int d = head - tail;
  return static_cast<std::int16_t>(d < 0 ? -d : kRingSize - d);
}

// The rare turns of FetchByte, out of line so that the one for every byte stays short.

// XOFF once the ring is nearly full; XON once it has room again, repeated at once and then
// every half second (eleven in all) until a byte comes, by the calls that find it due.
// Returns the head as it is afterwards.
[[gnu::cold]] std::uint16_t ThrottleRemote(Program& p);
[[gnu::cold]] void ReportOverflow(Program& p);
// Credit for the bytes taken goes back to a virtual link.
void ReturnCredit(Program& p);

}  // namespace serial

// Takes the next byte from the ring, if there is one (got 1, else 0), throttling the remote
// and reporting an overflow on the way. Inline: a transfer calls it for every byte it takes.
inline void FetchByte(Program& p, std::uint8_t& ch, std::uint16_t& got) {
  using namespace serial;
  SerialState& s = p.serial;
  // The head is read once: the handler only moves it on, so a byte it stores meanwhile is
  // fetched on the next call.
  std::uint16_t head = s.RingHead;
  std::uint16_t tail = s.RingTail;
  s.RingFree = FreePositions(head, tail);
  const std::uint8_t xoffSent = s.XoffSent;
  if (xoffSent == 0 ? s.RingFree < kXoffBelowFree
                    : s.RingFree > kXonAboveFree || xoffSent == kXonRepeating) [[unlikely]]
    head = ThrottleRemote(p);
  if (s.OverflowFlag) [[unlikely]]
    ReportOverflow(p);
  got = 0;
  if (head != tail) {
    ch = s.ReceiveRing[tail];
    tail = NextRingPosition(tail);
    s.RingTail = tail;
    got = 1;
    // Credit goes back in handfuls, and all of it once the ring is empty (as far as the
    // head read above tells: at worst a handful goes back early).
    p.pc.machine.NoteActivity();
    if (++s.CreditToReturn >= kCreditBatch || head == tail) ReturnCredit(p);
  }
}

// For a reader that parses what arrives in runs (a ZMODEM session takes 2 MiB in a few tens
// of milliseconds, and a call for every byte was a third of it): copies the bytes waiting in
// the ring, up to out.size(), into out and leaves them there, throttling the remote and
// reporting an overflow as FetchByte does. TakeBytes then takes as many of them as were
// used, as that many calls of FetchByte would; what is left is the next reader's.
std::size_t PeekBytes(Program& p, std::span<std::uint8_t> out);
void TakeBytes(Program& p, std::size_t n);

}  // namespace quorvel
