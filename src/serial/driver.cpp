#include "serial/driver.h"

#include <algorithm>
#include <array>
#include <string>

#include "app/capture.h"
#include "app/host_log.h"
#include "app/program.h"
#include "pc/pic.h"
#include "pc/uart.h"

namespace quorvel {

using namespace serial;

namespace {

std::uint16_t Register(Program& p, PortRegister r) {
  return p.serial.PortRegisters[r];
}

std::uint8_t VectorOf(const Program& p) {
  return static_cast<std::uint8_t>(0x0C - p.serial.PortIndex);
}
std::uint8_t MaskBitOf(const Program& p) {
  return p.serial.PortIndex == 0 ? 0x10 : 0x08;
}

// The transmitter is full: its status is read until it has room.
[[gnu::noinline]] void SendByteOnceRoom(Program& p, std::uint8_t b) {
  pc::Machine& m = p.pc.machine;
  while (!(m.In(Register(p, kLineStatusRegister)) & pc::uart::lsr::kThrEmpty)) {
  }
  m.Out(Register(p, kDataRegister), b);
}

constexpr std::uint32_t kXonRepeatMs = 500;
// A flow-control byte that found the transmitter full is tried again this soon.
constexpr std::uint32_t kFlowControlRetryMs = 50;
constexpr int kXonRepeats = 9;  // after the XON and its repetition at once: 11 in all

// A flow-control byte goes only where the transmitter has room: one that waited for a far end
// that never reads would freeze the keyboard and the screen with it. Without room it is due
// again at the next call, and the program's waits end soon for it.
bool SendFlowControl(Program& p, const std::uint8_t* bytes, std::size_t count) {
  pc::Machine& m = p.pc.machine;
  if (m.TransmitRun(Register(p, kDataRegister), bytes, count) > 0) return true;
  m.WakeBy(m.clock.SteadyMs() + kFlowControlRetryMs);
  return false;
}

}  // namespace

namespace serial {

// The XON is repeated from the calls that follow it, not by holding this one: the caller goes
// on taking what the ring holds (up to 3294 bytes, which a terminal would otherwise show only
// when the repetition is over, five seconds on when the remote has nothing more to send).
std::uint16_t ThrottleRemote(Program& p) {
  SerialState& s = p.serial;
  pc::Machine& m = p.pc.machine;
  std::uint8_t state = s.XoffSent;
  if (s.RingFree < kXoffBelowFree && state != kXoffOutstanding) {
    s.XoffSent = kXoffOutstanding;  // the handler leaves it alone while it says so
    if (!SendFlowControl(p, &kXoff, 1)) s.XoffSent = state;
    return s.RingHead;
  }
  // While an XOFF is outstanding the handler leaves XoffSent alone.
  if (s.RingFree > kXonAboveFree && state == kXoffOutstanding) {
    // Two, as far as there is room; none: the XOFF stays outstanding, the XON due.
    static constexpr std::uint8_t kXons[] = {kXon, kXon};
    if (!SendFlowControl(p, kXons, 2)) return s.RingHead;
    s.XonHead = s.RingHead;
    s.XonRepeatsLeft = kXonRepeats;
    s.NextXonMs = m.clock.SteadyMs() + kXonRepeatMs;
    s.XoffSent = kXonRepeating;
    return s.XonHead;
  }
  if (state != kXonRepeating) return s.RingHead;
  // A byte since the XON ends the repetition; so does an XOFF the handler sent meanwhile.
  if (s.RingHead != s.XonHead) {
    if (s.XoffSent == state) s.XoffSent = 0;
    return s.RingHead;
  }
  // The clock is read once the ring is empty: until then the caller is busy with what it
  // holds, for a few milliseconds (a clock read at every fetch made a burst a third slower).
  if (s.RingFree != kRingSize) return s.XonHead;
  if (const std::uint64_t now = m.clock.SteadyMs(); now >= s.NextXonMs) {
    // A repetition with no room is skipped, not waited for.
    SendFlowControl(p, &kXon, 1);
    // The handler's XOFF may have gone just before it, its bytes not yet in sight.
    if (s.XoffSent == kXoffOutstanding) SendFlowControl(p, &kXoff, 1);
    // From now, not from when it was due: a program that stopped fetching for a while (away
    // from terminal mode) sends no run of the XONs it missed.
    s.NextXonMs = now + kXonRepeatMs;
    if (--s.XonRepeatsLeft == 0 && s.XoffSent == state) s.XoffSent = 0;
  }
  // The program's waits end in time for the next one.
  if (s.XoffSent == kXonRepeating) m.WakeBy(s.NextXonMs);
  return s.XonHead;
}

void ReportOverflow(Program& p) {
  if (p.flags.CaptureOn) {
    SaveFileWrite(p, std::string(kOverflowText) + "\r\n");
  } else {
    p.pc.crt.Bell();
    p.pc.crt.WriteLn(kOverflowText);
  }
  p.serial.OverflowFlag = 0;
}

void ReturnCredit(Program& p) {
  SerialState& s = p.serial;
  p.pc.machine.AddReceiveCredit(s.PortIndex, s.CreditToReturn);
  s.CreditToReturn = 0;
}

}  // namespace serial

namespace {

// FetchByte's turn before it looks at the ring, for a run: the head it may take up to.
std::uint16_t HeadAfterThrottling(Program& p) {
  SerialState& s = p.serial;
  std::uint16_t head = s.RingHead;
  s.RingFree = FreePositions(head, s.RingTail);
  const std::uint8_t xoffSent = s.XoffSent;
  if (xoffSent == 0 ? s.RingFree < kXoffBelowFree
                    : s.RingFree > kXonAboveFree || xoffSent == kXonRepeating)
    head = ThrottleRemote(p);
  if (s.OverflowFlag) ReportOverflow(p);
  return head;
}

}  // namespace

std::size_t PeekBytes(Program& p, std::span<std::uint8_t> out) {
  SerialState& s = p.serial;
  const std::uint16_t head = HeadAfterThrottling(p);
  const std::uint16_t tail = s.RingTail;
  const std::size_t waiting = kRingSize - static_cast<std::size_t>(FreePositions(head, tail));
  const std::size_t n = std::min(waiting, out.size());
  // Up to the ring's end, then from its start.
  const std::size_t first = std::min<std::size_t>(n, kRingSize - tail);
  for (std::size_t i = 0; i < first; ++i)
    out[i] = s.ReceiveRing[tail + i];
  for (std::size_t i = first; i < n; ++i)
    out[i] = s.ReceiveRing[i - first];
  return n;
}

void TakeBytes(Program& p, std::size_t n) {
  if (n == 0) return;
  SerialState& s = p.serial;
  const std::size_t at = s.RingTail + n;
  const auto tail = static_cast<std::uint16_t>(at >= kRingSize ? at - kRingSize : at);
  s.RingTail = tail;
  p.pc.machine.NoteActivity();
  s.CreditToReturn += static_cast<int>(n);
  // As FetchByte's next call would: the XON goes as soon as the ring has room again.
  const std::uint16_t head = HeadAfterThrottling(p);
  if (s.CreditToReturn >= kCreditBatch || head == tail) ReturnCredit(p);
}

void SetPortAddresses(Program& p) {
  std::uint16_t base = static_cast<std::uint16_t>(0x3F8 - 0x100 * p.serial.PortIndex);
  for (std::size_t i = 0; i < p.serial.PortRegisters.size(); ++i)
    p.serial.PortRegisters[i] = static_cast<std::uint16_t>(base + i);
}

void InstallPort(Program& p) {
  SerialState& s = p.serial;
  const std::uint8_t vector = VectorOf(p);
  pc::FarPointer current = p.pc.dos.GetVector(vector);
  if (!(current == s.ReceiveInterruptAddress)) s.SavedVector = current;
  p.pc.dos.SetVector(vector, s.ReceiveInterruptAddress);
  s.LinesHeldLow = 0;
  p.pc.machine.Out(Register(p, kModemControlRegister),
                   pc::uart::mcr::kDtr | pc::uart::mcr::kRts | pc::uart::mcr::kOut2);
  p.pc.machine.Out(Register(p, kInterruptEnableRegister), pc::uart::ier::kReceivedData);
  // A virtual link delivers no faster than the ring is emptied, and never so far ahead that
  // the ring would have to throttle the remote: a real line's speed is all it stands for.
  std::int16_t free = FreePositions(s.RingHead, s.RingTail);
  const int inFlight = static_cast<int>(p.pc.machine.UartOf(s.PortIndex).ReceiveWaiting());
  p.pc.machine.SetReceiveCredit(s.PortIndex, free - kXoffBelowFree - 1 - inFlight, kXoffBelowFree);
  s.CreditToReturn = 0;
  std::uint8_t mask = p.pc.machine.In(pc::pic::kMaskPort);
  p.pc.machine.Out(pc::pic::kMaskPort, static_cast<std::uint8_t>(mask & ~MaskBitOf(p)));
}

void ReleasePort(Program& p) {
  SerialState& s = p.serial;
  if (s.SavedVector.IsNull()) return;
  p.pc.dos.SetVector(VectorOf(p), s.SavedVector);
  std::uint8_t mask = p.pc.machine.In(pc::pic::kMaskPort);
  p.pc.machine.Out(pc::pic::kMaskPort, static_cast<std::uint8_t>(mask | MaskBitOf(p)));
}

void ReceiveInterrupt(Program& p) {
  SerialState& s = p.serial;
  pc::Machine& m = p.pc.machine;
  // The handler runs between two steps of the program, which takes bytes only up to the
  // head: the tail stays where it is for the whole burst.
  std::uint16_t head = s.RingHead;
  const std::uint16_t tail = s.RingTail;
  // The port's addresses stay put while the routine runs: read once, not for every byte.
  const std::uint16_t lineStatus = Register(p, kLineStatusRegister);
  const std::uint16_t data = Register(p, kDataRegister);
  // While the line status tells of data, the data register is read: a run at a time.
  std::array<std::uint8_t, 64> run;
  std::size_t n = 0;
  do {
    n = m.ReceiveRun(lineStatus, data, run.data(), run.size());
    for (std::size_t i = 0; i < n; ++i) {
      s.ReceiveRing[head] = run[i];
      head = NextRingPosition(head);
      if (head == tail) s.OverflowFlag = 1;
    }
    // The XOFF goes as the bytes fill the ring, not when the program next fetches one: a
    // fast device fills the ring in one burst. Without room in the transmitter it is left to
    // FetchByte.
    if (const std::uint8_t state = s.XoffSent;
        state != kXoffOutstanding && FreePositions(head, tail) < kXoffBelowFree) {
      s.XoffSent = kXoffOutstanding;
      if (m.TransmitRun(data, &kXoff, 1) == 0) s.XoffSent = state;
    }
  } while (n == run.size());
  s.RingHead = head;
  // Re-asserts DTR and RTS on every receive interrupt, but for one the user holds low.
  m.Out(Register(p, kModemControlRegister),
        static_cast<std::uint8_t>(
            (pc::uart::mcr::kDtr | pc::uart::mcr::kRts | pc::uart::mcr::kOut2) & ~s.LinesHeldLow));
  m.Out(pc::pic::kCommandPort, pc::pic::kEndOfInterrupt);
}

void SendByte(Program& p, std::uint8_t b) {
  // Room in the transmitter is the usual case: its status read and the write in one step.
  if (p.pc.machine.TransmitRun(Register(p, kDataRegister), &b, 1) == 0) SendByteOnceRoom(p, b);
}

void SendBytes(Program& p, std::span<const std::uint8_t> bytes) {
  pc::Machine& m = p.pc.machine;
  while (!bytes.empty()) {
    std::size_t taken = m.TransmitRun(Register(p, kDataRegister), bytes.data(), bytes.size());
    if (taken == 0) {
      SendByteOnceRoom(p, bytes.front());
      taken = 1;
    }
    bytes = bytes.subspan(taken);
  }
}

void SendText(Program& p, bool newline, std::string_view text) {
  const bool show = !p.flags.EmulationActive && p.flags.ViewFlag && p.flags.DisplayOn;
  auto send = [&](std::string_view part) {
    SendBytes(p, {reinterpret_cast<const std::uint8_t*>(part.data()), part.size()});
    HostLogWrite(p, part);
    if (show) p.pc.crt.Write(part);
  };
  // Without a pause between the characters the text goes out as one run.
  if (p.serial.SendPace == 0) {
    send(text);
  } else {
    for (std::size_t i = 0; i < text.size(); ++i) {
      p.pc.crt.Delay(p.serial.SendPace);
      send(text.substr(i, 1));
    }
  }
  if (newline) send("\r\n");
}

void SendBreak(Program& p) {
  pc::Machine& m = p.pc.machine;
  const std::uint16_t lcr = Register(p, kLineControlRegister);
  m.Out(lcr, static_cast<std::uint8_t>(m.In(lcr) | pc::uart::lcr::kBreak));
  p.pc.crt.Delay(600);
  m.Out(lcr, static_cast<std::uint8_t>(m.In(lcr) & ~pc::uart::lcr::kBreak));
}

void SetDtr(Program& p, bool on) {
  pc::Machine& m = p.pc.machine;
  if (on) p.serial.LinesHeldLow &= static_cast<std::uint8_t>(~pc::uart::mcr::kDtr);
  const std::uint16_t mcr = Register(p, kModemControlRegister);
  std::uint8_t value = m.In(mcr);
  value = on ? static_cast<std::uint8_t>(value | pc::uart::mcr::kDtr)
             : static_cast<std::uint8_t>(value & ~pc::uart::mcr::kDtr);
  m.Out(mcr, value);
}

std::uint8_t ModemStatus(Program& p) {
  return p.pc.machine.In(Register(p, kModemStatusRegister));
}

std::uint8_t ModemControl(Program& p) {
  return p.pc.machine.In(Register(p, kModemControlRegister));
}

void HoldLine(Program& p, std::uint8_t line, bool on) {
  pc::Machine& m = p.pc.machine;
  if (on)
    p.serial.LinesHeldLow &= static_cast<std::uint8_t>(~line);
  else
    p.serial.LinesHeldLow |= line;
  const std::uint16_t mcr = Register(p, kModemControlRegister);
  const std::uint8_t value = m.In(mcr);
  m.Out(mcr,
        on ? static_cast<std::uint8_t>(value | line) : static_cast<std::uint8_t>(value & ~line));
}

pc::CarriedLines PortCarries(Program& p) {
  return p.pc.machine.LinkOf(p.serial.PortIndex)->Carried();
}

bool CarrierDetect(Program& p) {
  return p.pc.machine.In(Register(p, kModemStatusRegister)) & pc::uart::msr::kDcd;
}

void InitialiseLine(Program& p) {
  p.pc.bios.SerialInitialise(static_cast<std::uint8_t>(p.serial.LineParameter & 0xFF),
                             p.serial.PortIndex);
}

}  // namespace quorvel
