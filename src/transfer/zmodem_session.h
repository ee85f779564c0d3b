// What the ZMODEM send and receive share: the line (headers and subpackets out, decoded events
// in, with time-outs, the operator's abort and carrier loss), and the end of a session.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "transfer/carrier.h"
#include "transfer/zmodem_frame.h"

namespace quorvel {

struct Program;

namespace zmodem {

enum class Wait { kEvent, kTimedOut, kAborted, kCarrierLost };

constexpr std::uint64_t kAnswerMs = 10'000;  // a peer that says nothing this long is asked again
constexpr int kRetryLimit = 10;              // answers missed or frames damaged in a row

class Session {
 public:
  explicit Session(Program& p);

  Program& p;
  Encoder encoder;
  Decoder decoder;
  Event event = Event::kNone;

  void SendHex(const Header& h);
  void SendBinary(const Header& h);
  // Appended to the output; goes out with the next Flush.
  void QueueBinary(const Header& h) { encoder.BinaryHeader(h, out_); }
  void QueueSubpacket(std::span<const std::uint8_t> data, SubpacketEnd end) {
    encoder.Subpacket(data, end, out_);
  }
  void Flush();
  // Eight CAN then eight backspaces: the peer ends its session and the line's echo is undone.
  void Cancel();

  // The next event from the line, or why none came within the time.
  Wait Next(std::uint64_t timeoutMs);
  // An event if one is already in what has arrived; never waits.
  bool Ready();

 private:
  // Decodes what has arrived, up to a run's length, taking from the ring only the bytes
  // used (taken: how many); true when they completed an event.
  bool TakeArrived(std::size_t& taken);

  std::vector<std::uint8_t> out_;
  std::array<std::uint8_t, 4096> run_{};
  CarrierWatch carrier_;
};

// The end of a session: its outcome on the screen and the message line (a failure sets
// TimeoutFlag), kept for terminal mode's auto-start to show.
void Conclude(Program& p, const std::string& text, bool failed);

}  // namespace zmodem
}  // namespace quorvel
