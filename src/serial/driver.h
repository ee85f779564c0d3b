// The serial port driver: the interrupt-driven receive ring with XON/XOFF throttling and the
// overflow report, polled transmission, break, DTR, and taking the port over and back.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace quorvel {

struct Program;

void SetPortAddresses(Program& p);
void InstallPort(Program& p);
void ReleasePort(Program& p);
// The receive handler; runs on the I/O thread whenever the UART's interrupt is delivered.
void ReceiveInterrupt(Program& p);
void FetchByte(Program& p, std::uint8_t& ch, std::uint16_t& got);
void SendByte(Program& p, std::uint8_t b);
// SendByte for each byte in turn, in runs as far as the transmitter has room.
void SendBytes(Program& p, std::span<const std::uint8_t> bytes);
void SendText(Program& p, bool newline, std::string_view text);
void SendBreak(Program& p);
void SetDtr(Program& p, bool on);
// The BIOS serial initialisation with LineParameter and PortIndex.
void InitialiseLine(Program& p);

}  // namespace quorvel
