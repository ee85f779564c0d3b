// The machine's link settings: what stands behind COM1 and COM2 (QUORVEL_COM1, QUORVEL_COM2,
// -l), where the embedded modem takes calls (QUORVEL_MODEM_LISTEN) and the speed it reports
// (QUORVEL_MODEM_SPEED), with the parsers of their values (the settings table reads them);
// and opening the links they name. Every failure is one line naming the variable, its value
// and the reason.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "link/net.h"
#include "link/tty_link.h"
#include "pc/clock.h"
#include "pc/link.h"

namespace quorvel::link {

constexpr const char* kLoopbackAddress = "127.0.0.1";

// The framing a device's line starts with (DEVICE@SPEED,8N1): data bits, parity and stop
// bits, as the program's settings then start from them.
struct LineFormat {
  int dataBits = 8;   // 7 or 8
  char parity = 'N';  // 'N', 'E' or 'O'
  int stopBits = 1;   // 1 or 2
  friend bool operator==(const LineFormat&, const LineFormat&) = default;
};

struct LinkSetting {
  enum class Kind { kNone, kModem, kDevice, kPty, kTcp, kListen, kTelnet };
  Kind kind = Kind::kNone;
  std::string path;         // the device, or the pty's link path
  HostPort address;         // tcp, telnet: the remote; listen: where to listen
  std::uint32_t speed = 0;  // a device's fixed line speed (DEVICE@SPEED); 0: the UART's
  // DEVICE@SPEED,FORMAT, or 8N1 for DEVICE@SPEED alone: every device at such speeds speaks
  // 8N1. None for a device without a speed: the program's own settings decide.
  std::optional<LineFormat> format;
  friend bool operator==(const LinkSetting&, const LinkSetting&) = default;
};

struct LinkSettings {
  std::array<LinkSetting, 2> ports;  // COM1, COM2
  // What each port's setting came from, for the line that says why it cannot be opened.
  std::array<std::string, 2> names = {"QUORVEL_COM1", "QUORVEL_COM2"};
  std::optional<HostPort> modemListen;
  std::uint32_t modemSpeed = 0;  // 0: the UART's speed
};

// A value of QUORVEL_COM1 / QUORVEL_COM2 (or of the -l option, named as variable).
std::optional<LinkSetting> ParseLinkSetting(std::string_view variable, std::string_view value,
                                            std::string& error);
// The setting as it would be written (a device with its speed and format).
std::string LinkSettingText(const LinkSetting& setting);
// [ADDR:]PORT, loopback when no address is given.
std::optional<HostPort> ParseListenAddress(std::string_view variable, std::string_view value,
                                           std::string& error);
std::optional<std::uint32_t> ParseModemSpeed(std::string_view variable, std::string_view value,
                                             std::string& error);

// What the settings cannot be together: both ports the modem while it takes calls.
bool CheckLinkSettings(const LinkSettings& settings, std::string& error);

struct OpenOptions {
  TtyOptions tty;
};
// Opens the links the settings name (a device is opened and locked, a pty created, a tcp
// connection made, a listening socket bound). On failure nothing stays open.
std::optional<std::array<std::unique_ptr<pc::Link>, 2>> OpenLinks(const LinkSettings& settings,
                                                                  pc::Clock& clock,
                                                                  const OpenOptions& options,
                                                                  std::string& error);

}  // namespace quorvel::link
