// The embedded Hayes-compatible modem: what the program finds behind COM1 by default.
//
// In command mode it reads AT command lines (echoed under E1) and answers with result
// codes; ATD dials a host over the exchange (TCP, telnet by default) and a connection puts
// it in data mode, where bytes pass both ways until the remote hangs up (NO CARRIER), the
// DTE sends the escape (guard time, three S2 characters, guard time) for command mode, or
// DTR drops (&D). Callers ring (RING every 6 s, RI on for 2 s of each) until answered by
// ATA or after S0 rings. Every time the modem keeps goes through the machine's clock.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "link/modem/command_parser.h"
#include "link/modem/exchange.h"
#include "link/modem/result_codes.h"
#include "link/virtual_link.h"
#include "pc/clock.h"

namespace quorvel::link::modem {

struct ModemOptions {
  // The speed CONNECT reports; 0: the speed the UART is set to.
  std::uint32_t reportedSpeed = 0;
};

class Modem final : public VirtualLink {
 public:
  static constexpr std::uint64_t kRingCycleMs = 6000;
  static constexpr std::uint64_t kRingOnMs = 2000;
  // A line just hung up rings for no one this long: a new call never follows the end of
  // the last so closely that the DTE could miss the carrier's drop between them.
  static constexpr std::uint64_t kOnHookSettleMs = 1000;

  enum class State {
    kCommand,        // on hook, taking commands
    kDialling,       // waiting for the call to be decided; a key from the DTE abandons it
    kOnline,         // data mode
    kOnlineCommand,  // connected, taking commands (after the escape); ATO goes back
  };

  Modem(pc::Clock& clock, std::unique_ptr<Exchange> exchange, ModemOptions options = {});
  ~Modem() override;

  std::string Name() const override { return "modem"; }
  void AddPollFds(std::vector<pollfd>& fds, bool mayRead, bool wantWrite) const override;
  int TimerMs() const override;
  void Service() override;
  std::size_t Read(std::uint8_t* buffer, std::size_t max) override;
  std::size_t Write(const std::uint8_t* data, std::size_t size) override;
  // In a call, what went to the remote has left; on hook there is nothing to wait for.
  bool OutputDrained() const override { return !connection_ || connection_->OutputDrained(); }
  void SetModemControl(bool dtr, bool rts) override;
  pc::ModemLines GetModemLines() override;
  void SetBreak(bool on) override;
  // DCD is the call and RI the ringing; dropping DTR hangs up (as &D says); DSR and CTS are
  // tied on and RTS leads nowhere; a break goes to a telnet call as IAC BRK.
  pc::CarriedLines Carried() const override {
    return {true, false, false, true, true, false, true};
  }

  State CurrentState() const { return state_; }
  int Register(int n) const { return profile_.s[static_cast<std::size_t>(n)]; }

 private:
  struct Profile {
    bool echo = true;
    bool verbose = true;
    bool quiet = false;
    int level = 4;
    int dcdMode = 1;  // &C
    int dtrMode = 2;  // &D
    std::array<std::uint8_t, kRegisterCount> s{0, 0, 43, 13, 10, 8, 2, 50, 2, 6, 14, 95, 50};
  };
  enum class LineState { kIdle, kGotA, kInLine };
  enum class Step { kNext, kDone, kError };

  void CommandByte(std::uint8_t b);
  void ExecuteLine(const std::string& text);
  Step Execute(const Command& command);
  void StartDial(const DialTarget& target);
  void AnswerCall();
  void GoOnline(std::unique_ptr<Connection> connection);
  void HangUp();
  void CarrierLost();
  void DtrDropped();
  void ResetToProfile();
  void TrackEscape(std::uint8_t b, std::uint64_t now);
  void ServiceRing(std::uint64_t now);
  void Emit(Result result);
  void EmitInformation(const std::string& text);
  ResultFormat Format() const;
  std::uint32_t ConnectSpeed() const;
  std::uint8_t& S(SRegister r) { return profile_.s[static_cast<std::size_t>(r)]; }
  std::uint8_t S(SRegister r) const { return profile_.s[static_cast<std::size_t>(r)]; }
  std::uint64_t GuardMs() const { return S(SRegister::kEscapeGuardTime) * 20u; }
  std::uint64_t Now() const { return clock_.SteadyMs(); }

  pc::Clock& clock_;
  std::unique_ptr<Exchange> exchange_;
  ModemOptions options_;
  Profile profile_;
  Profile stored_;  // what Z restores (&W)

  State state_ = State::kCommand;
  std::string toDte_;  // echo and results waiting for the UART
  std::size_t toDteRead_ = 0;
  LineState lineState_ = LineState::kIdle;
  std::string line_;
  bool lineOverflow_ = false;
  std::string lastLine_;  // for A/

  std::unique_ptr<Connection> connection_;
  bool offHook_ = false;  // H1
  bool dtr_ = false;
  bool breakOn_ = false;
  std::uint64_t dialDeadlineMs_ = 0;

  int escapeCount_ = 0;
  std::uint64_t lastDataMs_ = 0;
  std::uint64_t lastEscapeMs_ = 0;
  std::uint64_t escapeDeadlineMs_ = 0;

  std::uint64_t ringsAgainAtMs_ = 0;  // a second after the last call ended
  bool ringing_ = false;
  std::uint64_t nextRingMs_ = 0;
  std::uint64_t ringOnUntilMs_ = 0;
};

}  // namespace quorvel::link::modem
