// The settings the program's own subsystems read: made once at start, from the environment
// and the command line, by the settings table (settings/settings_table.h), and never changed
// by the program afterwards. The start values are the program's behaviour without them.
#pragma once

#include <cstdint>
#include <optional>

namespace quorvel {

// How received bytes with bit 7 set reach the screen.
enum class Charset : std::uint8_t {
  kAscii,  // bit 7 is cleared, as on a 7-bit line
  kCp437,  // the PC's glyph of the whole byte
  kUtf8,   // decoded as UTF-8, each character shown as its PC glyph where the PC has one
};

// A line format given with the line (DEVICE@SPEED,8N1), in the BIOS's codes.
struct StartLineFormat {
  std::uint8_t parity = 0;      // pc::bios::ParityCode
  std::uint8_t stopBits = 0;    // pc::bios::StopBitsCode
  std::uint8_t wordLength = 3;  // pc::bios::WordLengthCode
  friend bool operator==(const StartLineFormat&, const StartLineFormat&) = default;
};

struct ProgramSettings {
  Charset charset = Charset::kAscii;
  // Ctrl-C typed in terminal mode goes to the line like any other key, instead of ending
  // the program.
  bool ctrlCToLine = false;
  // Terminal mode instead of the main menu once start-up is done.
  bool startInTerminal = false;
  // Host mode's callers may run command lines with E (QUORVEL_HOST_EXECUTE).
  bool hostExecute = true;
  // The plain text upload ends its lines with CR LF instead of CR alone.
  bool textUploadCrLf = false;
  // A sender's ZMODEM start (ZRQINIT) seen in terminal mode starts the receive by itself.
  bool zmodemAutoStart = true;
  // ZMODEM escapes every control character (for telnet links and boards that eat some), and
  // asks the peer to do the same.
  bool zmodemEscapeAll = false;
  // The save file's received lines start with the time of their first byte, as terminal
  // mode's timestamps show them.
  bool captureTimestamps = false;
  // The line settings start from this format instead of 7 bits, odd parity, two stop bits.
  std::optional<StartLineFormat> startLine;
};

}  // namespace quorvel
