// An 8250/16450 UART (no FIFO) as the program sees it through its eight I/O addresses: a
// register file. The CPU side (Read/Write) is the program's, in its own thread and in its
// interrupt routine; the link side is its COM port's, in a pass over the port (ComPort),
// which the program's waits make between its own steps.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include "pc/link.h"

namespace quorvel::pc {

namespace uart {
// Register offsets from the base address.
constexpr std::uint16_t kData = 0;             // RBR on read, THR on write; DLL while DLAB is set
constexpr std::uint16_t kInterruptEnable = 1;  // IER; DLM while DLAB is set
constexpr std::uint16_t kInterruptId = 2;      // IIR (read only)
constexpr std::uint16_t kLineControl = 3;      // LCR
constexpr std::uint16_t kModemControl = 4;     // MCR
constexpr std::uint16_t kLineStatus = 5;       // LSR
constexpr std::uint16_t kModemStatus = 6;      // MSR
constexpr std::uint16_t kScratch = 7;          // SCR

namespace ier {
constexpr std::uint8_t kReceivedData = 0x01;
constexpr std::uint8_t kThrEmpty = 0x02;
constexpr std::uint8_t kLineStatus = 0x04;
constexpr std::uint8_t kModemStatus = 0x08;
}  // namespace ier
namespace iir {
constexpr std::uint8_t kNonePending = 0x01;
constexpr std::uint8_t kModemStatus = 0x00;
constexpr std::uint8_t kThrEmpty = 0x02;
constexpr std::uint8_t kReceivedData = 0x04;
constexpr std::uint8_t kLineStatus = 0x06;
}  // namespace iir
namespace lcr {
constexpr std::uint8_t kWordLengthMask = 0x03;  // 0 = 5 bits .. 3 = 8 bits
constexpr std::uint8_t kTwoStopBits = 0x04;
constexpr std::uint8_t kParityEnable = 0x08;
constexpr std::uint8_t kEvenParity = 0x10;
constexpr std::uint8_t kStickParity = 0x20;
constexpr std::uint8_t kBreak = 0x40;
constexpr std::uint8_t kDivisorLatch = 0x80;  // DLAB
}  // namespace lcr
namespace mcr {
constexpr std::uint8_t kDtr = 0x01;
constexpr std::uint8_t kRts = 0x02;
constexpr std::uint8_t kOut1 = 0x04;
constexpr std::uint8_t kOut2 = 0x08;  // gates the UART's interrupt onto the bus
constexpr std::uint8_t kLoop = 0x10;
}  // namespace mcr
namespace lsr {
constexpr std::uint8_t kDataReady = 0x01;
constexpr std::uint8_t kOverrun = 0x02;
constexpr std::uint8_t kParityError = 0x04;
constexpr std::uint8_t kFramingError = 0x08;
constexpr std::uint8_t kBreakInterrupt = 0x10;
constexpr std::uint8_t kThrEmpty = 0x20;
constexpr std::uint8_t kTransmitterEmpty = 0x40;
}  // namespace lsr
namespace msr {
constexpr std::uint8_t kDeltaCts = 0x01;
constexpr std::uint8_t kDeltaDsr = 0x02;
constexpr std::uint8_t kTrailingRi = 0x04;
constexpr std::uint8_t kDeltaDcd = 0x08;
constexpr std::uint8_t kCts = 0x10;
constexpr std::uint8_t kDsr = 0x20;
constexpr std::uint8_t kRi = 0x40;
constexpr std::uint8_t kDcd = 0x80;
}  // namespace msr
}  // namespace uart

// The levels the program has set on the line; the settings are handed over apart, once per
// change (TakeSettingsChange).
struct UartControl {
  bool dtr = false;
  bool rts = false;
  bool breakOn = false;
  friend bool operator==(const UartControl&, const UartControl&) = default;
};

// A change of DTR, RTS or break in its place on the wire: the bytes written before it leave
// first (a hang-up never cuts off what was sent before it).
struct LineChange {
  UartControl control;
  std::size_t after = 0;     // bytes of the transmit queue that go out before it
  std::uint64_t seenMs = 0;  // when its port first saw it
  bool seen = false;
};

class Uart {
 public:
  // The transmit queue stands for the wire: the transmitter reads as empty while it has room.
  static constexpr std::size_t kTransmitQueueLimit = 4096;
  static constexpr std::uint32_t kClockDivisorBase = 115200;

  Uart(std::uint16_t base, int irq) : base_(base), irq_(irq) {}
  Uart(const Uart&) = delete;
  Uart& operator=(const Uart&) = delete;

  std::uint16_t Base() const { return base_; }
  int Irq() const { return irq_; }

  // CPU side. The interrupt routine reads the line status and the receiver buffer for every
  // byte: those two are inline and tested first, not through a jump table, whose target the
  // processor guesses worse when they alternate.
  [[gnu::always_inline]] std::uint8_t Read(std::uint16_t offset) {
    offset &= 7;
    if (offset == uart::kLineStatus) return ReadLineStatus();
    if (offset == uart::kData && !(lcr_ & uart::lcr::kDivisorLatch)) return ReadReceiverBuffer();
    return ReadOther(offset);
  }
  // What a write did to the transmitter, so that the caller need not ask again.
  struct WriteEffect {
    bool transmit = false;   // a write to THR (the byte is lost when the queue is full)
    std::size_t queued = 0;  // bytes on the transmit queue after it
  };
  // The transmitter is written for every byte sent: inline, as the two registers read.
  [[gnu::always_inline]] WriteEffect Write(std::uint16_t offset, std::uint8_t value) {
    if ((offset & 7) == uart::kData) {
      if (!(lcr_ & uart::lcr::kDivisorLatch)) {
        if (transmit_.size() < kTransmitQueueLimit) {
          transmit_.push_back(value);
          thrInterruptPending_ = false;
        }
        return {true, transmit_.size()};
      }
    }
    return WriteOther(offset, value);
  }
  // A sender's loop, reading LSR and, while it tells of room, writing THR, for at most count
  // bytes, in one step. Returns how many went in: none when the transmitter is
  // full or the divisor latch is set, and the caller then goes register by register.
  [[gnu::always_inline]] std::size_t TransmitRun(const std::uint8_t* data, std::size_t count,
                                                 std::size_t& queued) {
    if ((lcr_ & uart::lcr::kDivisorLatch) || transmit_.size() >= kTransmitQueueLimit) return 0;
    const std::size_t taken = std::min(count, kTransmitQueueLimit - transmit_.size());
    ClearLineErrors();  // as the reads of LSR do
    transmit_.insert(transmit_.end(), data, data + taken);
    thrInterruptPending_ = false;
    queued = transmit_.size();
    return taken;
  }
  // A receive routine's loop, reading LSR and, while it tells of data, RBR (the divisor's low
  // byte while the latch is set), for at most max bytes, as one step: it takes the register
  // file once for the whole run. status is what LSR read last.
  std::size_t ReceiveRun(std::uint8_t* out, std::size_t max, std::uint8_t& status) {
    if (max == 0) return 0;
    status = ReadLineStatus();
    if (lcr_ & uart::lcr::kDivisorLatch) {
      std::size_t n = 0;
      for (; n < max && (status & uart::lsr::kDataReady); status = ReadLineStatus())
        out[n++] = ReadOther(uart::kData);
      return n;
    }
    // Nothing else reaches the registers meanwhile, so each later read of LSR finds what the
    // first left (its error bits cleared, the transmitter as it was) but for Data Ready: the
    // run is RBR's byte and those behind it, the burst's and then the line's.
    if (!(status & uart::lsr::kDataReady)) return 0;
    out[0] = rbr_;
    std::size_t n = 1;
    const std::size_t fromBurst = std::min(max - n, ReceiveQueued());
    std::copy_n(receiveQueue_.begin() + static_cast<std::ptrdiff_t>(receiveQueueAt_), fromBurst,
                out + n);
    n += fromBurst;
    receiveQueueAt_ += fromBurst;
    if (receiveQueueAt_ == receiveQueue_.size()) {
      receiveQueue_.clear();
      receiveQueueAt_ = 0;
    }
    if (feed_) {
      const std::size_t fromLine = std::min(max - n, feed_->left);
      std::copy_n(feed_->next, fromLine, out + n);
      n += fromLine;
      feed_->next += fromLine;
      feed_->left -= fromLine;
    }
    // The last byte of the run was read from RBR: the next moves in, if there is one.
    ReadReceiverBuffer();
    if (n < max) status = ReadLineStatus();  // the look that ends the loop
    return n;
  }
  // Bytes of a device read that are still on their way along the line while the interrupt
  // routine runs: as the routine reads the receiver buffer the next one arrives, so a routine
  // that loops while data is ready takes the whole read in one interrupt. What it leaves
  // stays with the caller.
  struct LineFeed {
    const std::uint8_t* next = nullptr;
    std::size_t left = 0;
  };
  // While the interrupt routine runs, the line brings the rest of a read as the routine
  // takes the receiver buffer (feed); what it leaves stays with the caller.
  class Hold {
   public:
    explicit Hold(Uart& uart, LineFeed* feed = nullptr) : uart_(uart) { uart_.feed_ = feed; }
    ~Hold() { uart_.feed_ = nullptr; }
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;

   private:
    Uart& uart_;
  };

  // Link side.
  bool ReceiverHoldsByte() const;
  // Bytes that wait for the handler: the one in the receiver buffer and those behind it.
  std::size_t ReceiveWaiting() const;
  // A byte from the line. Behind the one in the receiver buffer at most `depth` more wait
  // (the line brings the next as the handler reads the last, so the handler's loop while
  // data is ready takes a burst in one interrupt); past that the byte is lost and the
  // overrun bit is set, as on the chip. Returns false on an overrun.
  bool Receive(std::uint8_t byte, std::size_t depth = 0);
  // Receive for each of count bytes.
  void ReceiveEach(const std::uint8_t* bytes, std::size_t count, std::size_t depth);
  // A burst from a link that is read under credit: every byte waits its turn.
  void ReceiveBurst(const std::uint8_t* bytes, std::size_t count);
  // A received byte raises the interrupt output (received-data interrupt and OUT2 on).
  bool ReceiveInterruptEnabled() const;
  // The level of the UART's interrupt output as the bus sees it (OUT2 gates it).
  bool InterruptRequested() const;
  // The queued bytes up to the next line change.
  std::size_t TakeTransmit(std::vector<std::uint8_t>& out);
  std::size_t TransmitQueued() const;
  // Line changes in the order they were written: the first, whether or not its bytes have
  // gone (false: none waits); stamping the ones not seen before with now.
  bool NextLineChange(LineChange& change, std::uint64_t now);
  void PopLineChange();
  // A hang-up that waited too long for its bytes: they are dropped, and it is due.
  void DropBytesBeforeLineChange();
  bool LineChangesPending() const;
  void SetModemLines(const ModemLines& lines);
  UartControl Control() const;
  // Settings are handed over once after each change; DTR, RTS and break are levels.
  bool TakeSettingsChange(LineSettings& settings);
  std::uint8_t ModemControlRegister() const;
  std::uint8_t LineControlRegister() const;

  // The line settings the registers now describe.
  LineSettings CurrentSettings() const;

 private:
  std::uint8_t ReadLineStatus() {
    using namespace uart;
    std::uint8_t value = lsr_;
    if (transmit_.size() < kTransmitQueueLimit)
      value |= lsr::kThrEmpty | lsr::kTransmitterEmpty;
    else
      value &= static_cast<std::uint8_t>(~(lsr::kThrEmpty | lsr::kTransmitterEmpty));
    ClearLineErrors();
    return value;
  }
  // Reading LSR clears the error bits.
  void ClearLineErrors() {
    using namespace uart;
    lsr_ &= static_cast<std::uint8_t>(
        ~(lsr::kOverrun | lsr::kParityError | lsr::kFramingError | lsr::kBreakInterrupt));
  }
  std::uint8_t ReadReceiverBuffer() {
    const std::uint8_t value = rbr_;
    if (receiveQueueAt_ < receiveQueue_.size()) {
      rbr_ = receiveQueue_[receiveQueueAt_++];  // the next byte of the burst is there already
      if (receiveQueueAt_ == receiveQueue_.size()) {
        receiveQueue_.clear();
        receiveQueueAt_ = 0;
      }
    } else if (feed_ && feed_->left > 0) {
      rbr_ = *feed_->next++;  // and the next one comes off the line
      --feed_->left;
    } else {
      lsr_ &= static_cast<std::uint8_t>(~uart::lsr::kDataReady);  // reading RBR empties it
    }
    return value;
  }
  // The other registers, with the register file held.
  std::uint8_t ReadOther(std::uint16_t offset);
  WriteEffect WriteOther(std::uint16_t offset, std::uint8_t value);
  // After a write of MCR or LCR: a change of the levels takes its place on the wire.
  void NoteLineChange();
  std::size_t ReceiveQueued() const { return receiveQueue_.size() - receiveQueueAt_; }

  const std::uint16_t base_;
  const int irq_;
  LineFeed* feed_ = nullptr;  // set while it runs
  std::uint8_t rbr_ = 0;
  std::uint8_t ier_ = 0;
  std::uint8_t lcr_ = 0x03;
  std::uint8_t mcr_ = 0;
  std::uint8_t lsr_ = uart::lsr::kThrEmpty | uart::lsr::kTransmitterEmpty;
  std::uint8_t msr_ = 0;
  std::uint8_t scr_ = 0;
  std::uint16_t divisor_ = 96;  // 1200 baud
  bool thrInterruptPending_ = false;
  bool settingsChanged_ = false;
  std::vector<std::uint8_t> transmit_;
  // Changes not yet on the line, in order; a program that keeps toggling a line behind a
  // blocked wire has its latest levels kept, not every step.
  static constexpr std::size_t kLineChangeLimit = 32;
  std::vector<LineChange> lineChanges_;
  UartControl written_;  // the levels as last written
  // Behind the receiver buffer: the bytes from receiveQueueAt_ on. A vector that is only
  // emptied when all of it is read keeps its storage, so a burst costs no allocation.
  std::vector<std::uint8_t> receiveQueue_;
  std::size_t receiveQueueAt_ = 0;
};

}  // namespace quorvel::pc
