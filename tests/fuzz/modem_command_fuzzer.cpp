// The embedded modem's command reader on any bytes from the DTE: the parser on the input as
// one line, and the whole modem on the input as a stream (AT lines, edits, dials, data,
// escapes), never a crash, a hang or a command outside its range. The first byte picks how
// dials go; 0xFE in the stream is not sent but lets a guard time and a bit pass.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include "fuzz_machine.h"
#include "link/modem/command_parser.h"
#include "link/modem/modem.h"
#include "pc/clock.h"
#include "support/fake_exchange.h"

using namespace quorvel;
using link::modem::CallProgress;
using link::modem::Command;
using link::modem::DialTarget;

namespace {

constexpr std::uint8_t kTimePasses = 0xFE;

void CheckParse(std::string_view text) {
  const auto commands = link::modem::ParseCommandLine(text);
  if (text.size() > link::modem::kMaxCommandLine) fuzz::Require(!commands);
  if (!commands) return;
  for (const Command& c : *commands) {
    switch (c.kind) {
      case Command::Kind::kBasic:
      case Command::Kind::kAmpersand:
        fuzz::Require(c.letter >= 'A' && c.letter <= 'Z' && c.value >= 0);
        break;
      case Command::Kind::kSetRegister:
        fuzz::Require(c.value >= 0 && c.value <= 255);
        [[fallthrough]];
      case Command::Kind::kQueryRegister:
        fuzz::Require(c.reg >= 0 && c.reg < link::modem::kRegisterCount);
        break;
      case Command::Kind::kDial:
        if (c.dial.kind != DialTarget::Kind::kTelephone)
          fuzz::Require(!c.dial.address.host.empty() && c.dial.address.port != 0);
        break;
    }
  }
}

void RunModem(const std::uint8_t* data, std::size_t size) {
  static constexpr CallProgress kDialOutcomes[] = {CallProgress::kDialling,
                                                   CallProgress::kConnected, CallProgress::kBusy,
                                                   CallProgress::kNoCarrier};
  pc::VirtualClock clock;
  auto exchange = std::make_unique<testing::FakeExchange>();
  exchange->onDial = kDialOutcomes[data[0] % 4];
  link::modem::Modem modem(clock, std::move(exchange));
  modem.ApplyLineSettings({1200, 8, 'N', 1});
  modem.SetModemControl(true, true);
  modem.Service();
  std::uint8_t buffer[512];
  for (std::size_t i = 1; i < size; ++i) {
    if (data[i] == kTimePasses) {
      clock.Advance(1100);
    } else {
      modem.Write(&data[i], 1);
    }
    modem.Service();
    while (modem.Read(buffer, sizeof buffer) > 0) {
    }
  }
  clock.Advance(60'000);  // whatever was pending runs out: a dial, a ring, an escape
  modem.Service();
  while (modem.Read(buffer, sizeof buffer) > 0) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  CheckParse(std::string_view(reinterpret_cast<const char*>(data + 1), size - 1));
  RunModem(data, size);
  return 0;
}
