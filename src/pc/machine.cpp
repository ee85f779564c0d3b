#include "pc/machine.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>

namespace quorvel::pc {
namespace {

constexpr std::uint64_t kDrawIntervalMs = 20;
// A wait draws the screen once it has lasted this long. A dialogue's next byte mostly comes
// sooner (an XMODEM block on a pty in a tenth of a millisecond), and its screen is then drawn
// by the busy loop's rule, every 20 ms: a drawing at each of its waits would halve XMODEM's
// speed on a real terminal.
constexpr std::uint64_t kWaitDrawAfterMs = 2;
// Bytes the I/O thread found and left to the program go out this soon anyway.
constexpr int kHeldTransmitMs = 2;
// While the program's wait watches the links, the I/O thread looks this often whether it
// still does.
constexpr int kLinkTakeBackMs = 100;
constexpr std::uint64_t kEmergencyExitAfterMs = 3000;
constexpr std::uint16_t kRoutineSegment = 0x1000;
// Bytes of a device that may wait behind the receiver buffer for the handler.
constexpr std::size_t kDeviceReceiveDepth = 15;

// Marks the program as waiting (for the I/O thread) while it lives.
class WaitingProgram {
 public:
  explicit WaitingProgram(std::atomic<bool>& flag) : flag_(flag) {
    flag_.store(true, std::memory_order_release);
  }
  ~WaitingProgram() { flag_.store(false, std::memory_order_release); }
  WaitingProgram(const WaitingProgram&) = delete;
  WaitingProgram& operator=(const WaitingProgram&) = delete;

 private:
  std::atomic<bool>& flag_;
};

}  // namespace

Machine::Machine(MachineOptions options)
    : clock(*options.clock),
      printer(std::move(options.printer)),
      virtualClock_(clock.IsVirtual()),
      links_(std::move(options.links)),
      display_(options.display),
      inlineIo_(options.inlineIo),
      stallLimitMs_(options.stallLimitMs) {
  for (auto& link : links_)
    if (!link) link = std::make_unique<NullLink>();
  memory.Write(bda::kSegment, bda::kVideoMode, 3);
  memory.WriteWord(bda::kSegment, bda::kScreenColumns, kScreenColumns);
  for (int irq = 0; irq < 8; ++irq)
    WriteVector(static_cast<std::uint8_t>(pic::kVectorBase + irq), kBiosDummyInterrupt);
  for (int i = 0; i < kScreenBytes; i += 2) {
    memory.Screen()[i] = ' ';
    memory.Screen()[i + 1] = 0x07;
  }
  if (!inlineIo_) {
    wakeFd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    programWakeFd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  }
}

Machine::~Machine() {
  StopIo();
  if (wakeFd_ >= 0) close(wakeFd_);
  if (programWakeFd_ >= 0) close(programWakeFd_);
}

void Machine::AwaitWireRoom() {
  // Let the I/O thread drain the wire, and let the reader wait a little instead of spinning
  // on the register. Not the interrupt routine: it runs in the pass that drains the wire.
  if (passOwner_.load(std::memory_order_relaxed) == ThisThreadMark()) return;
  if (inlineIo_) {
    ServiceIo();
    return;
  }
  WaitingProgram waiting(programWaiting_);
  Kick();
  std::unique_lock lock(eventMutex_);
  transmitRoom_.wait_for(lock, std::chrono::milliseconds(20));
}

std::uint8_t Machine::InOther(std::uint16_t port) {
  switch (port) {
    case pic::kCommandPort:
    case pic::kMaskPort:
      return pic.Read(port);
    case cga::kModePort:
      return 0xFF;  // write only on the CGA
    case cga::kStatusPort:
      // Retrace bits that keep changing, so that a wait for retrace always ends.
      cgaStatus_ ^= 0x09;
      return cgaStatus_;
    default:
      return 0xFF;  // nothing answers on this address
  }
}

void Machine::Out(std::uint16_t port, std::uint8_t value) {
  if (Uart* uart = UartAt(port)) {
    const std::uint16_t offset = port & 7;
    const Uart::WriteEffect effect = uart->Write(offset, value);
    if (effect.transmit) {
      NoteTransmit(effect.queued);
    } else if (offset != uart::kScratch) {
      Kick();  // modem control, line control or interrupt enable: the link should know now
    }
    return;
  }
  switch (port) {
    case pic::kCommandPort:
    case pic::kMaskPort:
      pic.Write(port, value);
      if (port == pic::kMaskPort) Kick();
      return;
    case cga::kModePort:
      cgaMode_ = value;
      return;
    default:
      return;
  }
}

FarPointer Machine::ReadVector(std::uint8_t number) {
  std::lock_guard lock(vectorMutex_);
  std::uint16_t at = static_cast<std::uint16_t>(number * 4);
  return {memory.ReadWord(0, static_cast<std::uint16_t>(at + 2)), memory.ReadWord(0, at)};
}

void Machine::WriteVector(std::uint8_t number, FarPointer routine) {
  std::lock_guard lock(vectorMutex_);
  std::uint16_t at = static_cast<std::uint16_t>(number * 4);
  memory.WriteWord(0, at, routine.offset);
  memory.WriteWord(0, static_cast<std::uint16_t>(at + 2), routine.segment);
}

FarPointer Machine::AddInterruptRoutine(std::function<void()> routine) {
  std::lock_guard lock(vectorMutex_);
  routines_.push_back(std::move(routine));
  return {kRoutineSegment, static_cast<std::uint16_t>(routines_.size() * 0x10)};
}

void Machine::DeliverInterrupts(int port, PortLink* line) {
  Uart& uart = UartOf(port);
  const int irq = uart.Irq();
  const std::uint8_t vector = static_cast<std::uint8_t>(pic::kVectorBase + irq);
  // A handler that leaves its cause in place would be entered again at once; a bound keeps a
  // faulty handler from hanging the I/O thread.
  for (int rounds = 0; rounds < 64 && uart.InterruptRequested(); ++rounds) {
    if (!pic.Acknowledge(irq)) return;
    std::function<void()>* routine = nullptr;
    {
      std::lock_guard lock(vectorMutex_);
      std::uint16_t at = static_cast<std::uint16_t>(vector * 4);
      FarPointer target{memory.ReadWord(0, static_cast<std::uint16_t>(at + 2)),
                        memory.ReadWord(0, at)};
      if (target.segment == kRoutineSegment && target.offset % 0x10 == 0 && target.offset > 0 &&
          target.offset / 0x10 <= routines_.size())
        routine = &routines_[target.offset / 0x10 - 1];
    }
    if (!routine) {
      pic.Write(pic::kCommandPort, pic::kEndOfInterrupt);  // the BIOS routine only ends it
      return;
    }
    Uart::LineFeed feed;
    if (line)
      feed = {line->receivePending.data() + line->receiveRead,
              line->receiveEnd - line->receiveRead};
    {
      Uart::Hold held(uart, line ? &feed : nullptr);
      (*routine)();
    }
    if (line) line->receiveRead = line->receiveEnd - feed.left;
    delivered_ = true;
  }
}

void Machine::SyncControl(int port) {
  Link& link = *links_[port];
  Uart& uart = UartOf(port);
  PortLink& state = portLinks_[port];
  LineSettings settings;
  if (uart.TakeSettingsChange(settings)) link.ApplyLineSettings(settings);
  UartControl control = uart.Control();
  if (!state.controlKnown || control.dtr != state.applied.dtr || control.rts != state.applied.rts)
    link.SetModemControl(control.dtr, control.rts);
  if (!state.controlKnown || control.breakOn != state.applied.breakOn)
    link.SetBreak(control.breakOn);
  state.applied = control;
  state.controlKnown = true;
}

void Machine::ServiceBridge(int port) {
  Link& link = *links_[port];
  PortLink& state = portLinks_[port];
  std::uint8_t buffer[1024];
  // Remote to command: what the command has not taken yet waits here, not in the ring.
  if (state.toBridge.empty()) {
    std::size_t got = link.Read(buffer, sizeof buffer);
    state.toBridge.assign(buffer, buffer + got);
  }
  if (!state.toBridge.empty()) {
    ssize_t n = write(state.bridgeFd, state.toBridge.data(), state.toBridge.size());
    if (n > 0) state.toBridge.erase(state.toBridge.begin(), state.toBridge.begin() + n);
  }
  // Command to remote, as much as the link takes.
  if (state.transmitPending.empty()) {
    ssize_t n = read(state.bridgeFd, buffer, sizeof buffer);
    if (n > 0) state.transmitPending.assign(buffer, buffer + n);
  }
  if (!state.transmitPending.empty()) {
    std::size_t n = link.Write(state.transmitPending.data(), state.transmitPending.size());
    state.transmitPending.erase(state.transmitPending.begin(),
                                state.transmitPending.begin() + static_cast<long>(n));
  }
}

void Machine::ServicePort(int port) {
  Link& link = *links_[port];
  Uart& uart = UartOf(port);
  PortLink& state = portLinks_[port];
  if (state.readInWait) return;  // the program's thread is in the link's read

  link.Service();
  if (state.bridgeFd >= 0) {
    SyncControl(port);
    ServiceBridge(port);
    return;
  }

  ModemLines lines = link.GetModemLines();
  if (!state.linesKnown || !(lines == state.lines)) {
    uart.SetModemLines(lines);
    if (state.linesKnown) SignalEvent();
    state.lines = lines;
    state.linesKnown = true;
  }

  SyncControl(port);

  // Transmit: take from the UART only what the link has room for, so that a blocked link
  // fills the UART and the program sees the transmitter busy.
  if (state.transmitPending.empty() && TransmitDue(port)) {
    if (uart.TakeTransmit(state.transmitPending) > 0) transmitRoom_.notify_all();
  }
  if (!state.transmitPending.empty()) {
    std::size_t n = link.Write(state.transmitPending.data(), state.transmitPending.size());
    state.transmitPending.erase(state.transmitPending.begin(),
                                state.transmitPending.begin() + static_cast<long>(n));
  }

  // Receive: bytes go to the UART in bursts, and one interrupt takes a whole burst. The
  // program hears of each read once it is all in the ring, not at the end of the pass: it
  // may be waiting for just this block to answer it.
  const bool underCredit = link.ReadUnderCredit();
  // A read that came back short emptied a link that says so: asking again would only be told
  // "nothing", one system call on the way of every block to the program. Nor is it asked in a
  // later pass until a wait has polled it: every wait on the real clock polls the links, and
  // finds at once what came in meanwhile.
  const bool drainsTillPolled = link.ShortReadDrains() && !inlineIo_;
  bool drained =
      drainsTillPolled && state.drainedAtPoll == linkPolls_.load(std::memory_order_relaxed);
  for (;;) {
    const std::size_t offLine = state.receiveRead;
    DeliverInterrupts(port, underCredit ? nullptr : &state);
    if (delivered_ && state.receiveRead == state.receiveEnd) {
      delivered_ = false;
      SignalEvent();
    }
    if (uart.ReceiverHoldsByte() && underCredit) break;  // nobody takes them: wait
    // The handler is still taking this read off the line (a byte an interrupt, say): it goes
    // on with it rather than have more put behind what it has not read yet.
    if (state.receiveRead != offLine && state.receiveRead < state.receiveEnd) continue;
    if (state.receiveRead == state.receiveEnd) {
      state.receiveRead = state.receiveEnd = 0;
      if (drained) break;
      std::size_t room = state.receivePending.size();
      if (underCredit) {
        int credit = uart.ReceiveCredit();
        state.starvedOfCredit = credit <= 0;
        if (credit <= 0) break;
        room = std::min<std::size_t>(room, static_cast<std::size_t>(credit));
      }
      state.receiveEnd = link.Read(state.receivePending.data(), room);
      drained = state.receiveEnd < room && link.ShortReadDrains();
      if (drained && drainsTillPolled)
        state.drainedAtPoll = linkPolls_.load(std::memory_order_relaxed);
      if (state.receiveEnd == 0) break;
    }
    std::size_t waiting = state.receiveEnd - state.receiveRead;
    const std::uint8_t* next = state.receivePending.data() + state.receiveRead;
    if (underCredit) {
      int credit = uart.ReceiveCredit();
      if (credit <= 0) {
        state.starvedOfCredit = true;
        break;
      }
      std::size_t n = std::min<std::size_t>(waiting, static_cast<std::size_t>(credit));
      uart.SpendReceiveCredit(static_cast<int>(n));
      uart.ReceiveBurst(next, n);
      state.receiveRead += n;
    } else {
      // A device is read whatever happens; as many bytes wait as a 16550's FIFO holds, and
      // past that they are lost as on the chip, unless the handler takes them in time. The
      // rest of the read comes off the line while the handler reads (DeliverInterrupts).
      std::size_t n = std::min<std::size_t>(waiting, kDeviceReceiveDepth + 1);
      uart.ReceiveEach(next, n, kDeviceReceiveDepth);
      state.receiveRead += n;
    }
  }
  DeliverInterrupts(port);
  SyncControl(port);  // a handler may have changed the lines
}

bool Machine::TransmitDue(int port) {
  PortLink& state = portLinks_[port];
  const std::size_t queued = UartOf(port).TransmitQueued();
  if (queued == 0) return false;
  // While the program is still putting a packet together, the I/O thread leaves it be: the
  // program sends it whole when it waits. Bytes held once go at the next pass.
  const bool due = inlineIo_ || std::this_thread::get_id() != ioThread_.get_id() ||
                   programWaiting_.load(std::memory_order_acquire) ||
                   queued >= kTransmitKickLevel || state.transmitHeld;
  state.transmitHeld = !due;
  return due;
}

void Machine::ServiceIo() {
  std::lock_guard lock(serviceMutex_);
  passOwner_.store(ThisThreadMark(), std::memory_order_relaxed);
  delivered_ = false;
  for (int port = 0; port < 2; ++port)
    ServicePort(port);
  passOwner_.store(nullptr, std::memory_order_relaxed);
  // One wake-up of the program for a whole pass of bytes, not one per byte.
  if (delivered_) SignalEvent();
}

void Machine::WaitIoPass() {
  if (inlineIo_ || !running_) {
    ServiceIo();
    return;
  }
  WaitingProgram waiting(programWaiting_);
  std::unique_lock lock(eventMutex_);
  const std::uint64_t target = ioPasses_.load() + 2;  // the pass under way may predate the call
  // Each pass is asked for with a wake-up of its own: one wake-up only ends the wait that is
  // under way, and the second pass would sit out the I/O thread's idle timeout (a second).
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  while (ioPasses_.load() < target) {
    const std::uint64_t seen = ioPasses_.load();
    Kick();
    if (!ioPassDone_.wait_until(lock, deadline, [&] { return ioPasses_.load() > seen; })) break;
  }
}

void Machine::PauseSources(bool paused) {
  sourcesPaused_ = paused;
  // A signal that came while another program had the terminal is the program's to act on
  // now: the last resort gives it its time from here.
  if (!paused && terminationSignal_.load() != 0) terminationAskedMs_ = clock.SteadyMs();
  WaitIoPass();
}

void Machine::BridgePort(int port, int fd) {
  {
    std::lock_guard lock(serviceMutex_);
    PortLink& state = portLinks_[port];
    state.bridgeFd = fd;
    state.toBridge.clear();
  }
  WaitIoPass();
}

void Machine::SignalEvent() {
  events_.fetch_add(1);
  if (programReadsLink_.load()) {
    waker_.WakeNow();
  } else if (programWatchesLinks_.load() && std::this_thread::get_id() != watchingThread_.load()) {
    std::uint64_t one = 1;
    [[maybe_unused]] auto n = write(programWakeFd_, &one, sizeof one);
  }
  std::lock_guard lock(eventMutex_);
  eventCondition_.notify_all();
}

void Machine::Kick() {
  if (wakeFd_ < 0) return;
  // A pass looks at everything again after the handler: its write to the modem-control
  // register (one a received burst) needs no wake-up call, and the check for it is the cheap
  // one. Nor does anything the I/O thread does: it looks again after its pass.
  if (passOwner_.load(std::memory_order_relaxed) == ThisThreadMark()) return;
  if (std::this_thread::get_id() == ioThread_.get_id()) return;
  std::uint64_t one = 1;
  [[maybe_unused]] auto n = write(wakeFd_, &one, sizeof one);
}

void Machine::AddReceiveCredit(int port, int n) {
  Uart& uart = UartOf(port);
  uart.AddReceiveCredit(n);
  NoteActivity();
  if (portLinks_[port].starvedOfCredit && uart.ReceiveCredit() >= 512) Kick();
}

void Machine::SetReceiveCredit(int port, int n) {
  UartOf(port).SetReceiveCredit(n);
  Kick();
}

void Machine::DrawIfDue(bool force) {
  std::uint64_t now = clock.SteadyMs();
  if (!force && now - lastDrawMs_ < kDrawIntervalMs && !virtualClock_) return;
  lastDrawMs_ = now;
  drawOwed_ = false;
  display_->Draw(memory, Cursor(), cgaMode_);
}

int Machine::DrawBeforeWait() {
  if (!display_) return -1;
  drawOwed_ = true;
  drawDueMs_ = clock.SteadyMs() + kWaitDrawAfterMs;
  return DrawOwed();
}

int Machine::DrawOwed() {
  if (!drawOwed_) return -1;
  const std::uint64_t now = clock.SteadyMs();
  if (virtualClock_ || now >= drawDueMs_) {
    DrawIfDue(true);
    return -1;
  }
  return static_cast<int>(drawDueMs_ - now);
}

void Machine::Bell() {
  if (display_) display_->Bell();
}

void Machine::SuspendDisplay() {
  if (display_) display_->Suspend();
}

void Machine::ResumeDisplay() {
  if (display_) display_->Resume();
  RefreshDisplay(true);
}

CursorState Machine::Cursor() const {
  CursorState c;
  c.column = memory.Read(bda::kSegment, bda::kCursorPosition);
  c.row = memory.Read(bda::kSegment, bda::kCursorPosition + 1);
  return c;
}

void Machine::InlineWait(std::uint32_t ms) {
  ServiceIo();
  clock.Advance(ms);
  ServiceIo();
}

bool Machine::WaitUntilEvent(std::uint64_t seenEvents, std::uint32_t maxMs) {
  programSent_ = false;  // the wait sends it
  if (inlineIo_) {
    ServiceIo();
    if (events_.load(std::memory_order_acquire) != seenEvents || keyboard.Available()) {
      stalledMs_ = 0;
      return true;
    }
    InlineWait(maxMs);
    bool happened = events_.load(std::memory_order_acquire) != seenEvents || keyboard.Available();
    stalledMs_ = happened ? 0 : stalledMs_ + maxMs;
    if (stalledMs_ > stallLimitMs_) {
      stalledMs_ = 0;
      throw Stalled("the program waits for input that the test never gives");
    }
    return happened;
  }
  // What the program sent goes out first, from this thread: handing it to the I/O thread
  // would cost a wake-up of that thread on every turn of a dialogue such as XMODEM's.
  ServiceIo();
  auto happened = [&] { return EventSince(seenEvents); };
  if (happened()) return true;
  WaitingProgram waiting(programWaiting_);
  if (AnyPortBridged()) {
    Kick();  // the I/O thread moves the bridge's bytes and waits on what the pass left
    DrawBeforeWait();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(maxMs);
    for (;;) {
      auto until = deadline;
      if (const int drawIn = DrawOwed(); drawIn >= 0)
        until =
            std::min(until, std::chrono::steady_clock::now() + std::chrono::milliseconds(drawIn));
      std::unique_lock lock(eventMutex_);
      if (eventCondition_.wait_until(lock, until, happened)) return true;
      if (until == deadline) return false;
    }
  }
  // The program sits still from here on until something comes: the screen shows it all.
  DrawBeforeWait();
  return WatchLinksUntil(seenEvents, maxMs);
}

// The wait itself watches the links, as a single-threaded program waits on its line: the
// byte that ends the wait is read, handled and answered on this thread, with no hand-over
// from the I/O thread in between. Keys, signals and the other sources stay with the I/O
// thread, which wakes this one through its own descriptor.
bool Machine::EventSince(std::uint64_t seenEvents) const {
  return events_.load(std::memory_order_acquire) != seenEvents || keyboard.Available() ||
         terminationSignal_.load() != 0;
}

bool Machine::WatchLinksUntil(std::uint64_t seenEvents, std::uint32_t maxMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(maxMs);
  watchingThread_.store(std::this_thread::get_id());
  programWatchesLinks_.store(true);
  programLinkWaits_.fetch_add(1, std::memory_order_relaxed);
  if (ioWatchesLinks_.load()) Kick();  // it lets go of the links at its next look
  const bool wakeable = waker_.AttachHere();
  std::vector<pollfd> fds;
  bool ended = false;
  for (;;) {
    if ((ended = EventSince(seenEvents))) break;
    const auto now = std::chrono::steady_clock::now();
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now);
    if (left.count() <= 0) break;
    int timeout = static_cast<int>(std::min<std::int64_t>(left.count(), 1000));
    const int drawIn = DrawOwed();
    const int port = wakeable ? PortToReadInWait(timeout) : -1;
    const int wakeIn = drawIn >= 0 ? std::min(timeout, drawIn) : timeout;
    if (port < 0 || !ReadInWait(port, seenEvents, now + std::chrono::milliseconds(wakeIn)))
      PollInWait(fds, timeout, drawIn, wakeable);
    ServiceIo();
  }
  programWatchesLinks_.store(false);
  watchingThread_.store(std::thread::id());
  return ended;
}

int Machine::PortToReadInWait(int& timeout) {
  std::lock_guard lock(serviceMutex_);
  int found = -1;
  for (int port = 0; port < 2; ++port) {
    Link& link = *links_[port];
    const PortLink& state = portLinks_[port];
    if (state.bridgeFd >= 0 || !state.transmitPending.empty() || UartOf(port).TransmitQueued() > 0)
      return -1;
    if (!link.CanWaitInRead()) {
      if (link.ReadFd() >= 0 || link.WriteFd() >= 0 || link.TimerMs() >= 0) return -1;
      continue;  // nothing there to watch
    }
    // A device's bytes are all read, whatever the credit; the read's bytes are in first.
    if (found >= 0 || link.ReadUnderCredit() || state.receiveRead != state.receiveEnd) return -1;
    found = port;
  }
  if (found < 0) return -1;
  if (const int t = links_[found]->TimerMs(); t >= 0) timeout = std::min(timeout, t);
  portLinks_[found].readInWait = true;
  return found;
}

// The wait sleeps in a read of its one link, as a single-threaded program does on its line:
// the byte that ends the wait wakes this thread straight into the read, where a poll would
// need a return and then a read. The waker's signal ends the read early: at wakeAt (the end of
// the wait, a drawing or the link's timer) or when another source has news (SignalEvent).
bool Machine::ReadInWait(int port, std::uint64_t seenEvents, ThreadWaker::TimePoint wakeAt) {
  PortLink& state = portLinks_[port];
  long got = -1;
  const bool timed = waker_.RingBy(wakeAt);
  if (timed) {
    readWaitSeenEvents_.store(seenEvents);
    readWaitEndsNs_.store(ThreadWaker::Nanoseconds(wakeAt));
    programReadsLink_.store(true);
    {
      ThreadWaker::Window window(waker_);
      // A wake-up that came while the signal was shut lands as the window opens, before the
      // read: this look sees its news, or that the timer's time has come. One sent between
      // the look and the read is lost, and the I/O thread's next look sends it again
      // (WakeReaderIfOverdue).
      got =
          EventSince(seenEvents) || waker_.RingIsDue()
              ? 0
              : links_[port]->ReadWaiting(state.receivePending.data(), state.receivePending.size());
    }
    programReadsLink_.store(false);
  }
  std::lock_guard lock(serviceMutex_);
  state.readInWait = false;
  const std::uint64_t polls = linkPolls_.fetch_add(1, std::memory_order_relaxed) + 1;
  if (got > 0) {
    state.receiveRead = 0;
    state.receiveEnd = static_cast<std::size_t>(got);
    // Short: it took all there was (as a short read of a device does), so the pass asks no more.
    if (state.receiveEnd < state.receivePending.size()) state.drainedAtPoll = polls;
  }
  return timed;
}

void Machine::WakeReaderIfOverdue() {
  if (!programReadsLink_.load()) return;
  const std::int64_t now = ThreadWaker::Nanoseconds(std::chrono::steady_clock::now());
  if (EventSince(readWaitSeenEvents_.load()) || now > readWaitEndsNs_.load()) waker_.WakeNow();
}

// A wait's drawing is timed by the waker, which stays set across waits (see RingBy): a poll
// timeout would set a timer at every wait and take it back when the byte comes first, and a
// dialogue waits thousands of times a second. Without a waker the poll's timeout does it.
void Machine::PollInWait(std::vector<pollfd>& fds, int timeout, int drawIn, bool wakeable) {
  fds.clear();
  fds.push_back({programWakeFd_, POLLIN, 0});
  AddLinkPollFds(fds, timeout, true);
  if (drawIn >= 0 && !(wakeable && waker_.RingBy(std::chrono::steady_clock::now() +
                                                 std::chrono::milliseconds(drawIn))))
    timeout = std::min(timeout, drawIn);
  const timespec limit{timeout / 1000, static_cast<long>(timeout % 1000) * 1'000'000};
  ppoll(fds.data(), fds.size(), &limit, wakeable ? waker_.OpenMask() : nullptr);
  linkPolls_.fetch_add(1, std::memory_order_relaxed);
  if (fds[0].revents & POLLIN) {
    std::uint64_t count;
    [[maybe_unused]] auto n = read(programWakeFd_, &count, sizeof count);
  }
}

void Machine::Delay(std::uint32_t ms) {
  CheckTermination();
  programSent_ = false;  // the wait sends it
  if (inlineIo_) {
    InlineWait(ms);
    return;
  }
  const int drawIn = DrawBeforeWait();
  WaitingProgram waiting(programWaiting_);
  Kick();
  if (drawIn >= 0 && static_cast<std::uint32_t>(drawIn) < ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(drawIn));
    DrawOwed();
    ms -= static_cast<std::uint32_t>(drawIn);
  }
  if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

std::uint32_t Machine::IdleWaitLimitMs() {
  std::uint32_t limit = clock.MsToNextSecond();
  if (wakeByMs_ != 0) {
    const std::uint64_t now = clock.SteadyMs();
    if (now >= wakeByMs_)
      wakeByMs_ = 0;
    else
      limit = static_cast<std::uint32_t>(std::min<std::uint64_t>(limit, wakeByMs_ - now));
  }
  return std::max<std::uint32_t>(1, limit);
}

void Machine::IdleWait(std::uint64_t seenEvents) {
  idleChecks_ = 0;
  WaitUntilEvent(seenEvents, IdleWaitLimitMs());
  seenEvents_ = events_.load(std::memory_order_acquire);
}

void Machine::WaitForKeyOrEvent() {
  CheckTermination();
  std::uint64_t events = events_.load(std::memory_order_acquire);
  if (keyboard.Available()) return;
  WaitUntilEvent(events, IdleWaitLimitMs());
  CheckTermination();
}

void Machine::RequestTermination(int signalNumber) {
  int expected = 0;
  if (terminationSignal_.compare_exchange_strong(expected, signalNumber))
    terminationAskedMs_ = clock.SteadyMs();
  SignalEvent();
}

void Machine::Terminate() {
  const int signalNumber = terminationSignal_.load();
  if (!terminationHook_) return;
  auto hook = std::move(terminationHook_);
  terminationHook_ = nullptr;
  hook(signalNumber);
}

void Machine::StartIo() {
  if (inlineIo_ || running_) return;
  running_ = true;
  ioThread_ = std::thread([this] { IoThreadMain(); });
}

void Machine::StopIo() {
  if (running_) {
    running_ = false;
    Kick();
    ioThread_.join();
  }
  // Whatever the program last asked of the lines (DTR, the last bytes) reaches the links.
  ServiceIo();
}

void Machine::AddLinkPollFds(std::vector<pollfd>& fds, int& timeout, bool links) {
  std::lock_guard lock(serviceMutex_);  // the other thread may be in a pass
  for (int port = 0; port < 2; ++port) {
    Link& link = *links_[port];
    PortLink& state = portLinks_[port];
    if (state.bridgeFd >= 0) {
      fds.push_back({state.bridgeFd, POLLIN, 0});
      if (link.ReadFd() >= 0) fds.push_back({link.ReadFd(), POLLIN, 0});
      timeout = std::min(timeout, 20);  // a bridge also moves what waits on either side
      continue;
    }
    if (!links) continue;
    bool creditOk = !link.ReadUnderCredit() || UartOf(port).ReceiveCredit() > 0;
    bool mayRead = creditOk && (!link.ReadUnderCredit() || !UartOf(port).ReceiverHoldsByte());
    bool wantWrite = !state.transmitPending.empty() ||
                     (UartOf(port).TransmitQueued() > 0 && !state.transmitHeld);
    if (state.transmitHeld) timeout = std::min(timeout, kHeldTransmitMs);
    link.AddPollFds(fds, mayRead, wantWrite);
    // Bytes waiting for a link with no descriptor to wait on (or blocked by credit that
    // comes back) are retried soon.
    if (wantWrite && link.WriteFd() < 0) timeout = std::min(timeout, 5);
    int t = link.TimerMs();
    if (t >= 0) timeout = std::min(timeout, t);
  }
}

bool Machine::AnyPortBridged() {
  std::lock_guard lock(serviceMutex_);
  return portLinks_[0].bridgeFd >= 0 || portLinks_[1].bridgeFd >= 0;
}

void Machine::IoThreadMain() {
  std::vector<pollfd> fds;
  std::uint64_t programWaitsSeen = programLinkWaits_.load();
  while (running_) {
    fds.clear();
    fds.push_back({wakeFd_, POLLIN, 0});
    int timeout = 1000;
    const bool paused = sourcesPaused_.load();
    for (IoSource* source : sources_) {
      fds.push_back({paused && source->ReadsTerminal() ? -1 : source->Fd(), POLLIN, 0});
      int t = source->TimerMs();
      if (t >= 0) timeout = std::min(timeout, t);
    }
    // While the program's wait watches the links, this thread looks in now and then to take
    // them back should the program be busy for a while (a whole look without a wait) or wait
    // without watching them (a delay). Between the waits of a dialogue such as XMODEM's the
    // program is busy only for a moment; were the links taken then, every block would wake
    // both threads, and the two would go on taking them from each other.
    // Said before looking: a program that starts watching meanwhile sees it and kicks.
    ioWatchesLinks_.store(true);
    const std::uint64_t programWaits = programLinkWaits_.load();
    const bool programWatches =
        programWatchesLinks_.load() ||
        (programWaits != programWaitsSeen && !programWaiting_.load(std::memory_order_acquire));
    programWaitsSeen = programWaits;
    if (programWatches) {
      ioWatchesLinks_.store(false);
      timeout = std::min(timeout, kLinkTakeBackMs);
    }
    AddLinkPollFds(fds, timeout, !programWatches);
    if (terminationSignal_.load() != 0) timeout = std::min(timeout, 100);
    poll(fds.data(), fds.size(), timeout);
    linkPolls_.fetch_add(1, std::memory_order_relaxed);
    WakeReaderIfOverdue();
    if (fds[0].revents & POLLIN) {
      std::uint64_t count;
      [[maybe_unused]] auto n = read(wakeFd_, &count, sizeof count);
    }
    for (std::size_t i = 0; i < sources_.size(); ++i) {
      if (paused && sources_[i]->ReadsTerminal()) continue;
      if (fds[1 + i].revents & (POLLIN | POLLHUP | POLLERR)) sources_[i]->OnReadable();
      if (sources_[i]->TimerMs() == 0) sources_[i]->OnTimer();
    }
    ServiceIo();
    {
      std::lock_guard lock(eventMutex_);
      ioPasses_.fetch_add(1);
    }
    ioPassDone_.notify_all();
    int signalNumber = terminationSignal_.load();
    // While another program has the terminal the program waits for it, as it should.
    if (signalNumber != 0 && emergencyExit_ && !sourcesPaused_.load() &&
        clock.SteadyMs() - terminationAskedMs_ > kEmergencyExitAfterMs)
      emergencyExit_(signalNumber);
  }
}

}  // namespace quorvel::pc
