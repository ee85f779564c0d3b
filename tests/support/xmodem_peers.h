// XMODEM peers for the transfer tests: a link on COM1 that reacts to what the program sends
// and to the virtual clock, and a sender and a receiver that behave as ordinary XMODEM
// programs do (with hooks to make them misbehave), on a machine built around that link.
#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/program.h"
#include "pc/pc.h"
#include "serial/comm_settings.h"
#include "support/binary_data.h"
#include "transfer/crc.h"
#include "transfer/transfer_state.h"
#include "ui/headless_screen.h"

namespace quorvel::testing {

// The protocol's control bytes as characters, for the strings the tests build and compare.
namespace control {
constexpr char kAck = static_cast<char>(xmodem::kAck);
constexpr char kNak = static_cast<char>(xmodem::kNak);
constexpr char kCan = static_cast<char>(xmodem::kCan);
constexpr char kEot = static_cast<char>(xmodem::kEot);
}  // namespace control

class PeerLink final : public pc::Link {
 public:
  explicit PeerLink(pc::Clock& clock) : clock_(clock) {}

  std::string Name() const override { return "peer"; }
  std::size_t Read(std::uint8_t* buffer, std::size_t max) override {
    std::size_t n = 0;
    while (n < max && !toProgram_.empty() && toProgram_.front().ms <= Now()) {
      buffer[n++] = toProgram_.front().byte;
      toProgram_.pop_front();
    }
    return n;
  }
  std::size_t Write(const std::uint8_t* data, std::size_t size) override {
    for (std::size_t i = 0; i < size; ++i)
      sent.push_back({Now(), data[i]});
    if (onBytes) onBytes(std::string_view(reinterpret_cast<const char*>(data), size));
    return size;
  }
  void Service() override {
    if (onTick) onTick();
  }
  void SetModemControl(bool, bool) override {}
  pc::ModemLines GetModemLines() override { return {true, true, false, dcd}; }
  void ApplyLineSettings(const pc::LineSettings&) override {}
  void SetBreak(bool) override {}

  // Bytes for the program, at once or from a virtual time on.
  void Send(std::string_view bytes) { SendAt(Now(), bytes); }
  void SendAt(std::uint64_t ms, std::string_view bytes) {
    for (char c : bytes)
      toProgram_.push_back({ms, static_cast<std::uint8_t>(c)});
  }
  std::uint64_t Now() const { return clock_.SteadyMs(); }
  std::string SentBytes() const {
    std::string all;
    for (const Timed& t : sent)
      all += static_cast<char>(t.byte);
    return all;
  }
  // When each byte of a value went out, in virtual milliseconds.
  std::vector<std::uint64_t> TimesOf(std::uint8_t byte) const {
    std::vector<std::uint64_t> times;
    for (const Timed& t : sent)
      if (t.byte == byte) times.push_back(t.ms);
    return times;
  }

  struct Timed {
    std::uint64_t ms;
    std::uint8_t byte;
  };
  std::vector<Timed> sent;  // everything the program sent
  bool dcd = true;          // false: the remote has hung up, or there is no carrier wire
  std::function<void(std::string_view)> onBytes;
  std::function<void()> onTick;

 private:
  pc::Clock& clock_;
  std::deque<Timed> toProgram_;
};

// A program on an inline machine whose COM1 is a PeerLink, possibly behind another link.
class XmodemMachine {
 public:
  using Wrap = std::function<std::unique_ptr<pc::Link>(std::unique_ptr<pc::Link>, pc::Clock&)>;
  explicit XmodemMachine(const Wrap& wrap = {})
      : clock_(pc::DateTime{2026, 12, 22, 10, 0, 0, 0, 2}) {
    pc::MachineOptions options;
    options.clock = &clock_;
    options.display = &screen_;
    options.inlineIo = true;
    options.stallLimitMs = 3'600'000;
    auto peerLink = std::make_unique<PeerLink>(clock_);
    peer_ = peerLink.get();
    options.links[0] = wrap ? wrap(std::move(peerLink), clock_) : std::move(peerLink);
    pc_ = std::make_unique<pc::Pc>(std::move(options), std::vector<std::string>{"COMSPEC=/bin/sh"});
    program_ = std::make_unique<Program>(*pc_, std::vector<std::string>{});
    CommSettings(*program_, '2');  // 1200 baud, 8 data bits
    pc_->machine.ServiceIo();
    peer_->sent.clear();
  }

  Program& program() { return *program_; }
  PeerLink& peer() { return *peer_; }
  pc::Machine& machine() { return pc_->machine; }
  pc::Pc& pc() { return *pc_; }
  ui::HeadlessScreen& screen() { return screen_; }
  std::uint64_t Now() { return clock_.SteadyMs(); }
  std::string Screen() {
    std::string all;
    for (int row = 1; row <= 25; ++row) {
      std::string line = ui::ScreenRow(pc_->machine.memory, row);
      line.erase(line.find_last_not_of(' ') + 1);
      all += line + "\n";
    }
    return all;
  }
  bool ScreenHas(std::string_view text) { return Screen().find(text) != std::string::npos; }

 private:
  pc::VirtualClock clock_;
  ui::HeadlessScreen screen_;
  PeerLink* peer_;  // owned by the machine
  std::unique_ptr<pc::Pc> pc_;
  std::unique_ptr<Program> program_;
};

// The peers' own block checks, written from the protocol and not taken from the program, so
// that a fault in the program's checks cannot hide by being made at both ends.
inline std::uint16_t PeerCrc16(std::string_view data) {
  std::uint16_t crc = 0;  // CRC-16/XMODEM: polynomial 0x1021, no reflection, starting at 0
  for (char c : data) {
    crc = static_cast<std::uint16_t>(crc ^ (static_cast<std::uint8_t>(c) << 8));
    for (int bit = 0; bit < 8; ++bit)
      crc = static_cast<std::uint16_t>(crc & 0x8000 ? (crc << 1) ^ 0x1021 : crc << 1);
  }
  return crc;
}
inline std::uint8_t PeerSum(std::string_view data) {
  unsigned sum = 0;
  for (char c : data)
    sum += static_cast<std::uint8_t>(c);
  return static_cast<std::uint8_t>(sum % 256);
}

inline std::string Packet(std::uint8_t number, std::string_view data, bool crc) {
  std::string packet;
  packet += static_cast<char>(xmodem::kSoh);
  packet += static_cast<char>(number);
  packet += static_cast<char>(number ^ 0xFF);
  packet += data;
  if (crc) {
    const std::uint16_t c = PeerCrc16(data);
    packet += static_cast<char>(c >> 8);
    packet += static_cast<char>(c & 0xFF);
  } else {
    packet += static_cast<char>(PeerSum(data));
  }
  return packet;
}

inline std::string Padded(std::string data, char pad) {
  const std::size_t blocks = data.size() / 128 + (data.size() % 128 ? 1 : 0);
  data.resize(blocks * 128, pad);
  return data;
}

// A sender on the far end: it waits for 'C' or NAK, sends the blocks (padded with pad), then
// EOT, resending on NAK or after a silent period, and cancels after too many attempts.
class SenderPeer {
 public:
  SenderPeer(PeerLink& link, std::string data, char pad = 0x1A)
      : link_(link), data_(std::move(data)), pad_(pad) {
    link_.onBytes = [this](std::string_view bytes) {
      for (char c : bytes)
        OnByte(static_cast<std::uint8_t>(c));
    };
    link_.onTick = [this] { OnTick(); };
  }
  ~SenderPeer() {
    link_.onBytes = nullptr;
    link_.onTick = nullptr;
  }
  SenderPeer(const SenderPeer&) = delete;
  SenderPeer& operator=(const SenderPeer&) = delete;

  // The packet as it goes out for a block (1-based) on an attempt (1-based); may change it,
  // cut it or return nothing.
  std::function<std::string(int block, int attempt, std::string packet)> transform;
  // Replies that never reach the sender, as if lost on the line.
  std::function<bool(int block, std::uint8_t reply)> loseReply;
  bool answersCrc = true;            // false: a checksum-only sender that ignores 'C'
  std::function<void()> onFinished;  // the EOT was acknowledged
  std::uint64_t resendAfterMs = 10'000;
  int attemptLimit = 12;

  bool Finished() const { return finished_; }
  bool Cancelled() const { return cancelled_; }
  int BlocksSent() const { return blocksSent_; }
  bool crc = false;

 private:
  int BlockCount() const { return static_cast<int>((data_.size() + 127) / 128); }
  void SendBlock() {
    if (block_ > BlockCount()) {
      state_ = kEot;
      link_.Send(std::string(1, static_cast<char>(xmodem::kEot)));
      last_ = link_.Now();
      return;
    }
    std::string chunk = data_.substr(static_cast<std::size_t>(block_ - 1) * 128, 128);
    chunk.resize(128, pad_);
    std::string packet = Packet(static_cast<std::uint8_t>(block_ & 0xFF), chunk, crc);
    if (transform) packet = transform(block_, attempt_, packet);
    ++blocksSent_;
    link_.Send(packet);
    last_ = link_.Now();
  }
  void Again() {
    if (++attempt_ > attemptLimit) {
      link_.Send("\x18\x18");
      cancelled_ = true;
      state_ = kDone;
      return;
    }
    SendBlock();
  }
  void OnByte(std::uint8_t b) {
    switch (state_) {
      case kStart:
        if ((b == 'C' && answersCrc) || b == xmodem::kNak) {
          crc = b == 'C';
          state_ = kBlock;
          block_ = 1;
          attempt_ = 1;
          SendBlock();
        }
        break;
      case kBlock:
      case kEot:
        if (loseReply && loseReply(state_ == kEot ? 0 : block_, b)) break;
        if (b == xmodem::kAck) {
          if (state_ == kEot) {
            finished_ = true;
            if (onFinished) onFinished();
            state_ = kDone;
            break;
          }
          ++block_;
          attempt_ = 1;
          SendBlock();
        } else if (b == xmodem::kNak) {
          Again();
        } else if (b == xmodem::kCan) {
          cancelled_ = true;
          state_ = kDone;
        }
        break;
      case kDone:
        break;
    }
  }
  void OnTick() {
    if ((state_ == kBlock || state_ == kEot) && link_.Now() - last_ >= resendAfterMs) Again();
  }

  enum State { kStart, kBlock, kEot, kDone };
  PeerLink& link_;
  std::string data_;
  char pad_;
  State state_ = kStart;
  int block_ = 0;
  int attempt_ = 0;
  std::uint64_t last_ = 0;
  int blocksSent_ = 0;
  bool finished_ = false;
  bool cancelled_ = false;
};

// A receiver on the far end: start characters every 10 seconds, blocks checked, repeats of
// the last block acknowledged and dropped, a cut-off block asked for again after a second of
// silence, a skipped block cancelled with CAN CAN, an EOT acknowledged after a second of
// quiet.
class ReceiverPeer {
 public:
  explicit ReceiverPeer(PeerLink& link, char start = 'C') : link_(link), start_(start) {
    crc = start == 'C';
    link_.onBytes = [this](std::string_view bytes) {
      for (char c : bytes)
        OnByte(static_cast<std::uint8_t>(c));
    };
    link_.onTick = [this] { OnTick(); };
  }
  ~ReceiverPeer() {
    link_.onBytes = nullptr;
    link_.onTick = nullptr;
  }
  ReceiverPeer(const ReceiverPeer&) = delete;
  ReceiverPeer& operator=(const ReceiverPeer&) = delete;

  // What to answer to a complete packet (index counts every packet, 1-based); empty: no answer.
  std::function<std::string(int index, const std::string& packet)> answer;
  std::function<std::string(int eotIndex)> eotAnswer;
  int startLimit = 20;
  std::uint64_t startEveryMs = 10'000;
  bool crc;

  const std::vector<std::string>& Packets() const { return packets_; }
  const std::string& Data() const { return data_; }
  int Eots() const { return eots_; }
  bool Finished() const { return finished_; }
  bool Cancelled() const { return cancelled_; }

  // The usual answer: ACK a good next block or a repeat of the last; a bad one is asked for
  // again once the line has been quiet for a second, so that the rest of it cannot be taken
  // for the start of the next.
  std::string Judge(const std::string& packet) {
    const std::size_t length = crc ? 133 : 132;
    auto b = [&](std::size_t i) { return static_cast<std::uint8_t>(packet[i]); };
    const std::string data = packet.substr(3, 128);
    if (packet.size() != length || b(0) != xmodem::kSoh || (b(1) ^ b(2)) != 0xFF ||
        packet != Packet(b(1), data, crc)) {
      purging_ = true;
      return std::string();
    }
    if (b(1) == static_cast<std::uint8_t>(expected_ - 1) && !data_.empty()) return Ack();
    if (b(1) != expected_) {
      cancelled_ = true;
      return "\x18\x18";
    }
    data_ += data;
    ++expected_;
    return Ack();
  }

 private:
  static std::string Ack() { return std::string(1, static_cast<char>(xmodem::kAck)); }
  static std::string Nak() { return std::string(1, static_cast<char>(xmodem::kNak)); }
  void Reply(const std::string& bytes) {
    if (!bytes.empty()) link_.Send(bytes);
    lastReply_ = link_.Now();
  }
  void OnByte(std::uint8_t b) {
    if (finished_ || cancelled_) return;
    lastByte_ = link_.Now();
    if (purging_) return;
    // An EOT counts once the line is quiet after it: with more bytes it was a block's number.
    if (pending_.empty() && b != xmodem::kSoh && b != xmodem::kEot) return;
    started_ = true;
    pending_ += static_cast<char>(b);
    if (pending_.size() == (crc ? 133u : 132u)) {
      packets_.push_back(pending_);
      std::string packet = pending_;
      pending_.clear();
      Reply(answer ? answer(static_cast<int>(packets_.size()), packet) : Judge(packet));
    }
  }
  void OnTick() {
    const std::uint64_t now = link_.Now();
    if (!started_) {
      if (starts_ < startLimit && (starts_ == 0 || now - lastStart_ >= startEveryMs)) {
        ++starts_;
        lastStart_ = now;
        link_.Send(std::string(1, start_));
      }
      return;
    }
    if (finished_ || cancelled_ || now - lastByte_ < 1000) return;
    if (purging_) {
      purging_ = false;
      Reply(Nak());
      return;
    }
    if (pending_.empty()) return;
    if (pending_.size() == 1 && pending_[0] == xmodem::kEot) {
      pending_.clear();
      ++eots_;
      std::string reply = eotAnswer ? eotAnswer(eots_) : Ack();
      if (reply == Ack()) finished_ = true;
      Reply(reply);
      return;
    }
    pending_.clear();  // a block cut off
    Reply(Nak());
  }

  PeerLink& link_;
  char start_;
  int starts_ = 0;
  std::uint64_t lastStart_ = 0;
  bool started_ = false;
  std::string pending_;
  bool purging_ = false;
  std::vector<std::string> packets_;
  std::string data_;
  std::uint8_t expected_ = 1;
  int eots_ = 0;
  bool finished_ = false;
  bool cancelled_ = false;
  std::uint64_t lastByte_ = 0;
  std::uint64_t lastReply_ = 0;
};

}  // namespace quorvel::testing
