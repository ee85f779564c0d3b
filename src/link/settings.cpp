/*
 * Turns the text of a port setting into a LinkSetting, and LinkSettings into two open links. The
 * parsers return an empty optional on bad input and set error to a message that repeats the
 * variable and its value. CheckLinkSettings looks at the ports together; OpenLinks does not call
 * it, so it has to run before. LinkSettingText goes the other way, from setting to text, and
 * OpenLinks uses it to name the port that failed.
 */
#include "link/settings.h"

#include <charconv>

#include "link/modem/modem.h"
#include "link/modem/tcp_exchange.h"
#include "link/pty_link.h"
#include "link/tcp_link.h"

namespace quorvel::link {
namespace {

constexpr const char* kLinkForms =
    "modem, a device path such as /dev/ttyUSB0 (or /dev/ttyUSB0@115200 for a fixed speed, "
    "/dev/ttyUSB0@115200,8N1 with the line format), "
    "pty:LINKPATH, tcp:HOST:PORT, "
    "listen:[ADDR:]PORT, telnet:HOST:PORT or none";

// "QUORVEL_COM1=value: why", or "-l value: why" for an option.
std::string Problem(std::string_view variable, std::string_view value, const std::string& why) {
  const bool option = !variable.empty() && variable.front() == '-';
  return std::string(variable) + (option ? " " : "=") + std::string(value) + ": " + why;
}

bool StartsWith(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

// A speed in bits per second: a whole number above 0.
std::optional<std::uint32_t> ParseWholeSpeed(std::string_view value) {
  std::uint32_t speed = 0;
  auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), speed);
  // from_chars stops at the first character that does not fit, so the end is checked too: "2400x"
  // parses 2400 but leaves the x and is refused. "4294967296" overflows 32 bits and fails through
  // ec.
  if (value.empty() || ec != std::errc() || end != value.data() + value.size() || speed == 0)
    return std::nullopt;
  return speed;
}

// DATA PARITY STOP: 7 or 8, N, E or O (either case), 1 or 2.
std::optional<LineFormat> ParseLineFormat(std::string_view text) {
  if (text.size() != 3) return std::nullopt;
  LineFormat format;
  if (text[0] != '7' && text[0] != '8') return std::nullopt;
  format.dataBits = text[0] - '0';
  // Clearing bit 0x20 turns 'n' (0x6E) into 'N' (0x4E) and leaves a capital as it is, so "7e1"
  // gives 7, 'E', 1.
  const char parity = static_cast<char>(text[1] & ~0x20);  // upper case
  if (parity != 'N' && parity != 'E' && parity != 'O') return std::nullopt;
  format.parity = parity;
  if (text[2] != '1' && text[2] != '2') return std::nullopt;
  format.stopBits = text[2] - '0';
  return format;
}

}  // namespace

std::optional<LinkSetting> ParseLinkSetting(std::string_view variable, std::string_view value,
                                            std::string& error) {
  LinkSetting setting;
  // Sets error and yields nullopt, so that a failing branch can return the call itself; why
  // arrives without the variable, the value or the list of forms.
  auto refuse = [&](const std::string& why) {
    error = Problem(variable, value, why + "; the forms are " + kLinkForms);
    return std::nullopt;
  };
  std::string why;
  if (value == "none") return setting;
  if (value == "modem") {
    setting.kind = LinkSetting::Kind::kModem;
    return setting;
  }
  if (StartsWith(value, "/")) {
    setting.kind = LinkSetting::Kind::kDevice;
    setting.path = std::string(value);
    // DEVICE@SPEED[,FORMAT]: the device runs at that speed whatever the program chooses, and
    // starts with that format (8N1 when none is given). An '@' not followed by digits (and
    // a format) belongs to the path.
    const std::size_t at = value.rfind('@');
    // The last '@' counts, so earlier ones stay in the path. For "/dev/ttyUSB0@115200,7e1" digits
    // starts as "115200,7e1" and the comma splits it into "115200" and "7e1". Without an '@' it is
    // empty and the whole value is the path.
    std::string_view digits = at == std::string_view::npos ? "" : value.substr(at + 1);
    std::string_view format;
    bool formatGiven = false;
    if (const std::size_t comma = digits.find(','); comma != std::string_view::npos) {
      format = digits.substr(comma + 1);
      digits = digits.substr(0, comma);
      formatGiven = true;
    }
    // Only a run of digits makes this a speed. "/dev/a@b" stays a path in full, while "/dev/a@0"
    // is taken as a speed and refused for being 0.
    if (!digits.empty() && digits.find_first_not_of("0123456789") == std::string_view::npos) {
      std::optional<std::uint32_t> speed = ParseWholeSpeed(digits);
      if (!speed) return refuse("the speed after @ must be a whole number of bits per second");
      setting.path = std::string(value.substr(0, at));
      setting.speed = *speed;
      setting.format = LineFormat{};
      // The flag tells a missing format from an empty one: "@9600" keeps the default LineFormat,
      // but "@9600," hands "" to ParseLineFormat and is refused.
      if (formatGiven) {
        setting.format = ParseLineFormat(format);
        if (!setting.format)
          return refuse(
              "the line format after the speed is data bits, parity and stop bits, such as "
              "8N1 (7 or 8; N, E or O; 1 or 2)");
      }
    }
    return setting;
  }
  if (StartsWith(value, "pty:")) {
    setting.kind = LinkSetting::Kind::kPty;
    setting.path = std::string(value.substr(4));
    if (setting.path.empty()) return refuse("the pty's LINKPATH is missing");
    return setting;
  }
  if (StartsWith(value, "tcp:") || StartsWith(value, "telnet:")) {
    const bool telnet = StartsWith(value, "telnet:");
    setting.kind = telnet ? LinkSetting::Kind::kTelnet : LinkSetting::Kind::kTcp;
    std::optional<HostPort> address = ParseHostPort(value.substr(telnet ? 7 : 4), 0, why);
    if (!address) return refuse(why);
    setting.address = *address;
    return setting;
  }
  if (StartsWith(value, "listen:")) {
    setting.kind = LinkSetting::Kind::kListen;
    std::optional<HostPort> address = ParseListenAddress(variable, value.substr(7), error);
    if (!address) {
      // The error from ParseListenAddress names only the part after "listen:". Its start up to the
      // first ": " is cut off and the message built again with the whole value, so "QUORVEL_COM1=:
      // the PORT is missing" becomes "QUORVEL_COM1=listen:: the PORT is missing".
      error = Problem(variable, value, error.substr(error.find(": ") + 2)) + "; the forms are " +
              kLinkForms;
      return std::nullopt;
    }
    setting.address = *address;
    return setting;
  }
  return refuse("not a form this program knows");
}

std::optional<HostPort> ParseListenAddress(std::string_view variable, std::string_view value,
                                           std::string& error) {
  std::string why;
  std::optional<HostPort> address;
  // A bare port listens on the loopback address alone, so callers from other machines need an ADDR
  // written out. The default port of 0 makes ParseHostPort insist on a port.
  if (value.empty())
    why = "the PORT is missing";
  else if (value.find(':') == std::string_view::npos && !value.empty() && value.front() != '[')
    address = ParseHostPort(std::string(kLoopbackAddress) + ":" + std::string(value), 0, why);
  else
    address = ParseHostPort(value, 0, why);
  if (!address) {
    error = Problem(variable, value, why + " (the form is [ADDR:]PORT)");
    return std::nullopt;
  }
  return address;
}

std::optional<std::uint32_t> ParseModemSpeed(std::string_view variable, std::string_view value,
                                             std::string& error) {
  std::optional<std::uint32_t> speed = ParseWholeSpeed(value);
  if (!speed) {
    error = Problem(variable, value,
                    "the speed must be a whole number of bits per second, such as 2400");
    return std::nullopt;
  }
  return speed;
}

bool CheckLinkSettings(const LinkSettings& settings, std::string& error) {
  // Each modem port gets an exchange of its own in OpenLinks, and each would open a listener on
  // this same address. Two modems that only dial are fine.
  if (settings.modemListen && settings.ports[0].kind == LinkSetting::Kind::kModem &&
      settings.ports[1].kind == LinkSetting::Kind::kModem) {
    error =
        "QUORVEL_MODEM_LISTEN: COM1 and COM2 are both the modem; only one can take the"
        " calls (set one of QUORVEL_COM1, QUORVEL_COM2 to something else)";
    return false;
  }
  return true;
}

std::string LinkSettingText(const LinkSetting& s) {
  // Indexed by the value of Kind, so the order must follow the enumerators. A device has no
  // prefix, as its path alone is the form ParseLinkSetting reads.
  static constexpr const char* kPrefix[] = {
      "none", "modem", "", "pty:", "tcp:", "listen:", "telnet:"};
  std::string value = kPrefix[static_cast<int>(s.kind)];
  switch (s.kind) {
    case LinkSetting::Kind::kNone:
    case LinkSetting::Kind::kModem:
      break;
    case LinkSetting::Kind::kDevice:
    case LinkSetting::Kind::kPty:
      value += s.path;
      break;
    default:
      value += s.address.Text();
      break;
  }
  if (s.speed) value.append(1, '@').append(std::to_string(s.speed));
  // ParseLinkSetting fills in the format whenever a speed is given, so a user's
  // "/dev/ttyUSB0@115200" is shown with its format as well.
  if (s.format)
    value.append(1, ',')
        .append(std::to_string(s.format->dataBits))
        .append(1, s.format->parity)
        .append(std::to_string(s.format->stopBits));
  return value;
}

std::optional<std::array<std::unique_ptr<pc::Link>, 2>> OpenLinks(const LinkSettings& settings,
                                                                  pc::Clock& clock,
                                                                  const OpenOptions& options,
                                                                  std::string& error) {
  std::array<std::unique_ptr<pc::Link>, 2> links;
  for (std::size_t port = 0; port < 2; ++port) {
    const LinkSetting& s = settings.ports[port];
    const std::string& variable = settings.names[port];
    std::string why;
    switch (s.kind) {
      case LinkSetting::Kind::kNone:
        // A port set to none still gets a link object, which leaves a null pointer to mean failure
        // in the check below the switch.
        links[port] = std::make_unique<pc::NullLink>();
        break;
      case LinkSetting::Kind::kModem: {
        auto exchange = modem::TcpExchange::Create(settings.modemListen, why);
        // Create fails only when it was given an address to listen on, so modemListen holds a
        // value here. The message names that variable, since the port's own setting is not at
        // fault.
        if (!exchange) {
          error = "QUORVEL_MODEM_LISTEN=" + settings.modemListen->Text() + ": " + why;
          return std::nullopt;
        }
        modem::ModemOptions modemOptions;
        modemOptions.reportedSpeed = settings.modemSpeed;
        links[port] = std::make_unique<modem::Modem>(clock, std::move(exchange), modemOptions);
        break;
      }
      case LinkSetting::Kind::kDevice: {
        // A copy, so that the fixed speed of one port does not carry over to the other.
        TtyOptions tty = options.tty;
        tty.fixedSpeed = s.speed;
        tty.clock = &clock;
        links[port] = TtyLink::Open(s.path, tty, why);
        if (!links[port]) why = "cannot use " + s.path + ": " + why;
        break;
      }
      case LinkSetting::Kind::kPty:
        links[port] = PtyLink::Create(s.path, why);
        break;
      case LinkSetting::Kind::kTcp:
      case LinkSetting::Kind::kTelnet:
        links[port] = TcpLink::Connect(
            s.address, s.kind == LinkSetting::Kind::kTelnet ? Protocol::kTelnet : Protocol::kRaw,
            why);
        break;
      case LinkSetting::Kind::kListen:
        links[port] = TcpLink::Listen(s.address, Protocol::kRaw, why);
        break;
    }
    // The branches that can leave a null link meet here with the reason in why. Returning destroys
    // a link already opened for the first port, which for a PtyLink also removes its symlink. The
    // name in settings.names must not be empty, as its first character picks the separator.
    if (!links[port]) {
      const std::string value = LinkSettingText(s);
      error = variable + (variable.front() == '-' ? " " : "=") + value + ": " + why;
      return std::nullopt;
    }
  }
  return links;
}

}  // namespace quorvel::link
