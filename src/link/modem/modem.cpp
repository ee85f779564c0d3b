/*
 * Drives the modem as a state machine with two inputs: bytes the DTE writes, and passes of Service
 * that follow the exchange, the connection and the clock. Write sends bytes to the command reader
 * or the connection according to state_, and results and echo gather in toDte_, which Read empties
 * before it takes data from the remote. Deadlines are kept as clock times that TimerMs turns into
 * a wait and Service acts on, so the owner has to call Service when that wait ends. HangUp is the
 * common way back to command state and emits nothing itself; its callers choose the result.
 */
#include "link/modem/modem.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <vector>

namespace quorvel::link::modem {

using enum SRegister;

namespace {

// The unsigned parameter matters: toupper is undefined for negative values other than EOF, which a
// plain char could give.
char Upper(std::uint8_t c) {
  return static_cast<char>(std::toupper(c));
}

constexpr const char* kIdentification = "QUORVEL MODEM";

}  // namespace

Modem::Modem(pc::Clock& clock, std::unique_ptr<Exchange> exchange, ModemOptions options)
    : clock_(clock), exchange_(std::move(exchange)), options_(options) {
  stored_ = profile_;
}

Modem::~Modem() = default;

void Modem::AddPollFds(std::vector<pollfd>& fds, bool mayRead, bool wantWrite) const {
  exchange_->AddPollFds(fds);
  if (!connection_) return;
  if (state_ == State::kOnline) {
    connection_->AddPollFds(fds, mayRead, wantWrite);
  } else {
    // Command mode on line: the remote's data waits in the socket, but a hang-up must end a wait.
    short events = static_cast<short>(POLLRDHUP | (connection_->HasPendingOutput() ? POLLOUT : 0));
    fds.push_back({connection_->Fd(), events, 0});
  }
}

// Gives the wait until the nearest deadline: -1 for none, 0 for one already due. Long waits are
// cut to a minute, so with S7 at 255 the first answer is 60000, not 255000, and the caller simply
// asks again.
int Modem::TimerMs() const {
  std::uint64_t now = Now();
  std::uint64_t next = UINT64_MAX;
  if (escapeCount_ == 3) next = std::min(next, escapeDeadlineMs_);
  if (state_ == State::kDialling) next = std::min(next, dialDeadlineMs_);
  // Wakes at the end of the pause after a call, so that a caller already waiting starts to ring
  // then.
  if (now < ringsAgainAtMs_) next = std::min(next, ringsAgainAtMs_);
  if (ringing_) {
    next = std::min(next, nextRingMs_);
    // The end of the RI pulse needs a wake-up of its own, as it falls between two rings.
    if (ringOnUntilMs_ > now) next = std::min(next, ringOnUntilMs_);
  }
  if (next == UINT64_MAX) return -1;
  return next <= now ? 0 : static_cast<int>(std::min<std::uint64_t>(next - now, 60'000));
}

void Modem::Service() {
  // Told before the exchange is serviced, so that callers met in this pass are judged by the
  // present state.
  exchange_->SetLineFree(state_ == State::kCommand && !offHook_ && !connection_);
  exchange_->Service();
  const std::uint64_t now = Now();
  switch (state_) {
    case State::kDialling:
      switch (exchange_->Progress()) {
        case CallProgress::kConnected:
          if (auto connection = exchange_->TakeConnection()) {
            GoOnline(std::move(connection));
          } else {
            state_ = State::kCommand;
            Emit(Result::kNoCarrier);
          }
          break;
        case CallProgress::kBusy:
          state_ = State::kCommand;
          Emit(Result::kBusy);
          break;
        case CallProgress::kNoCarrier:
        case CallProgress::kIdle:
          state_ = State::kCommand;
          Emit(Result::kNoCarrier);
          break;
        case CallProgress::kDialling:
          if (now >= dialDeadlineMs_) {  // S7: the remote never answered
            exchange_->Abandon();
            state_ = State::kCommand;
            Emit(Result::kNoAnswer);
          }
          break;
      }
      break;
    case State::kOnline:
      // Three escape characters are in and the closing silence has passed. A byte sent meanwhile
      // would have cleared the count in TrackEscape.
      if (escapeCount_ == 3 && now >= escapeDeadlineMs_) {
        escapeCount_ = 0;
        state_ = State::kOnlineCommand;
        Emit(Result::kOk);
      }
      break;
    case State::kOnlineCommand:
      // Read leaves the connection alone in this state, so a hang-up by the remote has to be
      // noticed here.
      if (connection_ && connection_->RemoteClosed()) CarrierLost();
      break;
    case State::kCommand:
      break;
  }
  ServiceRing(now);
  if (connection_) connection_->Flush();
}

// Runs after the state switch in Service, so a call that connected in this pass already stops the
// ringing. The first RING comes at once and the next after kRingCycleMs: with S0=2 and a first
// ring at 10000, the second comes at 16000 and is answered in the same pass.
void Modem::ServiceRing(std::uint64_t now) {
  const bool settling = now < ringsAgainAtMs_;
  if (state_ != State::kCommand || offHook_ || !exchange_->Ringing() || settling) {
    if (ringing_ && state_ == State::kCommand) S(kRingCount) = 0;  // the caller gave up
    ringing_ = false;
    return;
  }
  if (!ringing_) {
    ringing_ = true;
    nextRingMs_ = now;
  }
  if (now < nextRingMs_) return;
  ringOnUntilMs_ = now + kRingOnMs;
  nextRingMs_ = now + kRingCycleMs;
  // Stops at 255, since a wrap to 0 would make the count fall below S0 again.
  if (S(kRingCount) < 255) ++S(kRingCount);
  Emit(Result::kRing);
  // Automatic answering needs DTR up, unless &D0 says to ignore it.
  const bool dtrReady = dtr_ || profile_.dtrMode == 0;
  if (S(kRingsToAnswer) > 0 && S(kRingCount) >= S(kRingsToAnswer) && dtrReady) AnswerCall();
}

std::size_t Modem::Read(std::uint8_t* buffer, std::size_t max) {
  std::size_t n = std::min(max, toDte_.size() - toDteRead_);
  std::memcpy(buffer, toDte_.data() + toDteRead_, n);
  toDteRead_ += n;
  if (toDteRead_ == toDte_.size()) {
    toDte_.clear();
    toDteRead_ = 0;
  }
  // Remote data fills only what toDte_ left over, so CONNECT reaches the DTE ahead of the first
  // byte of the call.
  if (n < max && state_ == State::kOnline && connection_) {
    std::size_t got = connection_->Read(buffer + n, max - n);
    MaskBytes(buffer + n, got);
    n += got;
    // The bytes just read are still returned; NO CARRIER goes into toDte_ and follows them in a
    // later Read.
    if (!connection_->Open()) CarrierLost();
  }
  return n;
}

std::size_t Modem::Write(const std::uint8_t* data, std::size_t size) {
  const std::uint64_t now = Now();
  std::size_t i = 0;
  while (i < size) {
    // The state is looked at again for each command byte, because a command can change it: after
    // "ATO" and its CR, the rest of the same buffer goes to the remote. Here i counts the bytes
    // already used as commands.
    if (state_ == State::kOnline) {
      if (!connection_) return size;
      std::vector<std::uint8_t> masked(data + i, data + size);
      MaskBytes(masked.data(), masked.size());
      std::size_t n = connection_->Write(masked.data(), masked.size());
      // Only bytes the connection took are counted, so one it refused cannot advance or break an
      // escape.
      for (std::size_t k = 0; k < n; ++k)
        TrackEscape(masked[k], now);
      return i + n;
    }
    const std::uint8_t b = data[i++];
    if (state_ == State::kDialling) {
      // Any key abandons the call; the line feed that ends the dial command's line does not.
      if ((b & 0x7F) == S(kLineFeed)) continue;
      exchange_->Abandon();
      state_ = State::kCommand;
      Emit(Result::kNoCarrier);
      continue;
    }
    CommandByte(b);
  }
  return size;
}

// Follows the escape in bytes that have already gone to the remote. With a guard of 1000 ms and
// the last data at 5000, escape characters at 6000, 6200 and 6400 bring the count to 3 and set the
// deadline to 7400. A fourth at 6500 clears it again.
void Modem::TrackEscape(std::uint8_t b, std::uint64_t now) {
  const std::uint8_t escape = S(kEscapeCharacter);
  const std::uint64_t guard = GuardMs();
  // An S2 above 127 switches the escape off.
  if (escape > 127 || b != escape) {
    escapeCount_ = 0;
  } else if (escapeCount_ == 0) {
    if (now - lastDataMs_ >= guard) escapeCount_ = 1;
  } else if (escapeCount_ < 3 && now - lastEscapeMs_ <= guard) {
    ++escapeCount_;
  } else {
    escapeCount_ = 0;
  }
  if (b == escape) lastEscapeMs_ = now;
  if (escapeCount_ == 3) escapeDeadlineMs_ = now + guard;
  // Escape characters count as data too, so a new sequence needs a fresh silence after them.
  lastDataMs_ = now;
}

void Modem::CommandByte(std::uint8_t b) {
  // The top bit is dropped, so a DTE sending seven bits with parity is still understood.
  const std::uint8_t c = b & 0x7F;
  if (profile_.echo) toDte_.push_back(static_cast<char>(c));
  switch (lineState_) {
    case LineState::kIdle:
      if (Upper(c) == 'A') lineState_ = LineState::kGotA;
      break;
    case LineState::kGotA:
      if (Upper(c) == 'T') {
        lineState_ = LineState::kInLine;
        line_.clear();
        lineOverflow_ = false;
      } else if (c == '/') {
        lineState_ = LineState::kIdle;
        // A/ runs at once, without waiting for a carriage return.
        ExecuteLine(lastLine_);
      } else if (Upper(c) != 'A') {
        lineState_ = LineState::kIdle;
      }
      break;
    case LineState::kInLine:
      if (c == S(kCarriageReturn)) {
        lineState_ = LineState::kIdle;
        if (lineOverflow_) {
          // lastLine_ is left as it was, so A/ repeats the last line that fitted.
          Emit(Result::kError);
        } else {
          lastLine_ = line_;
          ExecuteLine(line_);
        }
      } else if (c == S(kBackspace)) {
        if (line_.empty())
          lineState_ = LineState::kIdle;  // the AT itself is rubbed out
        else
          line_.pop_back();
      } else if (c >= 0x20 && c != 0x7F) {
        if (line_.size() >= kMaxCommandLine)
          lineOverflow_ = true;
        else
          line_.push_back(static_cast<char>(c));
      }
      break;
  }
}

// Parsing comes first, so a syntax error runs nothing. An error from Execute stops the line, but
// the commands before it keep their effect. kDone means the command gives its own result, now or
// later, and the rest of the line is dropped.
void Modem::ExecuteLine(const std::string& text) {
  std::optional<std::vector<Command>> commands = ParseCommandLine(text);
  if (!commands) {
    Emit(Result::kError);
    return;
  }
  for (const Command& command : *commands) {
    switch (Execute(command)) {
      case Step::kNext:
        continue;
      case Step::kDone:
        return;
      case Step::kError:
        Emit(Result::kError);
        return;
    }
  }
  Emit(Result::kOk);
}

Modem::Step Modem::Execute(const Command& command) {
  switch (command.kind) {
    case Command::Kind::kDial:
      if (connection_) return Step::kError;
      StartDial(command.dial);
      return Step::kDone;
    case Command::Kind::kSetRegister:
      // Both casts are in range: the parser refuses registers from kRegisterCount up and values
      // above 255.
      profile_.s[static_cast<std::size_t>(command.reg)] = static_cast<std::uint8_t>(command.value);
      return Step::kNext;
    case Command::Kind::kQueryRegister: {
      char text[8];
      std::snprintf(text, sizeof text, "%03d", profile_.s[static_cast<std::size_t>(command.reg)]);
      EmitInformation(text);
      return Step::kNext;
    }
    case Command::Kind::kAmpersand:
      switch (command.letter) {
        case 'C':
          profile_.dcdMode = command.value;
          break;
        case 'D':
          profile_.dtrMode = command.value;
          break;
        case 'F':
          // Only the working profile returns to the defaults; what Z restores changes with &W
          // alone.
          profile_ = Profile{};
          break;
        case 'W':
          stored_ = profile_;
          break;
      }
      return Step::kNext;
    case Command::Kind::kBasic:
      break;
  }
  switch (command.letter) {
    case 'A':
      if (connection_) return Step::kError;
      AnswerCall();
      return Step::kDone;
    case 'E':
      profile_.echo = command.value != 0;
      return Step::kNext;
    case 'Q':
      profile_.quiet = command.value != 0;
      return Step::kNext;
    case 'V':
      profile_.verbose = command.value != 0;
      return Step::kNext;
    case 'X':
      profile_.level = command.value;
      return Step::kNext;
    case 'H':
      HangUp();
      // Has to follow HangUp, which clears offHook_.
      offHook_ = command.value == 1;  // off hook: callers hear a busy line
      return Step::kNext;
    case 'I':
      if (command.value == 0) EmitInformation(kIdentification);
      return Step::kNext;
    case 'O':
      if (!connection_) {
        Emit(Result::kNoCarrier);
        return Step::kDone;
      }
      state_ = State::kOnline;
      escapeCount_ = 0;
      // Restarts the silence, so an escape right after going back on line is taken as data.
      lastDataMs_ = Now();
      Emit(Result::kConnect);
      return Step::kDone;
    case 'Z':
      ResetToProfile();
      Emit(Result::kOk);
      return Step::kDone;
    default:  // B, L, M, P, T: nothing to set on this line
      return Step::kNext;
  }
}

void Modem::StartDial(const DialTarget& target) {
  ringing_ = false;
  if (target.kind == DialTarget::Kind::kTelephone) {
    Emit(Result::kNoDialtone);  // there is no telephone line, only the network
    return;
  }
  // Closes the line to callers now instead of at the next Service.
  exchange_->SetLineFree(false);
  exchange_->Dial(target);
  state_ = State::kDialling;
  // S7 is in seconds: its default of 50 gives 50000 ms.
  dialDeadlineMs_ = Now() + S(kCarrierWait) * 1000u;
}

void Modem::AnswerCall() {
  ringing_ = false;
  S(kRingCount) = 0;
  // The caller may be gone, or ATA given with nobody ringing; both end in NO CARRIER.
  std::unique_ptr<Connection> connection = exchange_->Ringing() ? exchange_->Answer() : nullptr;
  if (!connection) {
    Emit(Result::kNoCarrier);
    return;
  }
  GoOnline(std::move(connection));
}

void Modem::GoOnline(std::unique_ptr<Connection> connection) {
  connection_ = std::move(connection);
  state_ = State::kOnline;
  escapeCount_ = 0;
  lastDataMs_ = Now();
  Emit(Result::kConnect);
}

void Modem::HangUp() {
  if (state_ == State::kDialling) exchange_->Abandon();
  // What the connection still holds goes out before the socket closes (the kernel sends what
  // it was given).
  if (connection_) {
    connection_->Flush();
    ringsAgainAtMs_ = Now() + kOnHookSettleMs;
  }
  connection_.reset();
  state_ = State::kCommand;
  // A count left at 3 would keep TimerMs at 0 once its deadline passed, since Service clears it
  // only on line.
  escapeCount_ = 0;
  offHook_ = false;
}

void Modem::CarrierLost() {
  HangUp();
  Emit(Result::kNoCarrier);
}

void Modem::ResetToProfile() {
  HangUp();
  profile_ = stored_;
  // Under &D3 this can come in the middle of a command line, which is then forgotten.
  lineState_ = LineState::kIdle;
}

void Modem::SetModemControl(bool dtr, bool /*rts*/) {
  // Only the fall from on to off counts; dtr_ starts off, so a first call with DTR off does
  // nothing.
  const bool dropped = dtr_ && !dtr;
  dtr_ = dtr;
  if (dropped) DtrDropped();
}

void Modem::DtrDropped() {
  switch (profile_.dtrMode) {
    case 0:
      return;
    case 1:
      if (state_ == State::kOnline) {
        escapeCount_ = 0;
        state_ = State::kOnlineCommand;
        Emit(Result::kOk);
      }
      return;
    default: {
      // Read before hanging up, which clears both conditions. Without a call, the drop puts an H1
      // line back on hook and reports nothing.
      const bool inCall = connection_ || state_ == State::kDialling;
      if (inCall)
        CarrierLost();
      else
        HangUp();
      if (profile_.dtrMode == 3) ResetToProfile();
      return;
    }
  }
}

pc::ModemLines Modem::GetModemLines() {
  pc::ModemLines lines;
  lines.cts = true;
  lines.dsr = true;
  lines.dcd = profile_.dcdMode == 0 || connection_ != nullptr;
  // RI is worked out from the clock, so it falls on time even when no Service pass has run.
  lines.ri = ringing_ && Now() < ringOnUntilMs_;
  return lines;
}

void Modem::SetBreak(bool on) {
  // One break is sent when it begins, however long it is held. One begun outside data mode is not
  // sent later, as breakOn_ is already set.
  if (on && !breakOn_ && state_ == State::kOnline && connection_) connection_->SendBreak();
  breakOn_ = on;
}

// The text is formed with the settings of the moment, so the OK that answers V0 is already in the
// V0 form.
void Modem::Emit(Result result) {
  toDte_ += FormatResult(result, ConnectSpeed(), Format());
}

void Modem::EmitInformation(const std::string& text) {
  if (!profile_.quiet) toDte_ += FormatInformation(text, Format());
}

ResultFormat Modem::Format() const {
  ResultFormat f;
  f.verbose = profile_.verbose;
  f.quiet = profile_.quiet;
  f.level = profile_.level;
  f.cr = static_cast<char>(S(kCarriageReturn));
  f.lf = static_cast<char>(S(kLineFeed));
  return f;
}

std::uint32_t Modem::ConnectSpeed() const {
  return options_.reportedSpeed ? options_.reportedSpeed : Settings().baud;
}

}  // namespace quorvel::link::modem
