#include "link/tty_link.h"

#include <fcntl.h>
#include <grp.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <optional>

#include "link/tty_speed.h"
#include "link/virtual_link.h"

namespace quorvel::link {
namespace {

struct SpeedEntry {
  std::uint32_t baud;
  speed_t code;
};
constexpr SpeedEntry kSpeeds[] = {
    {50, B50},           {75, B75},           {110, B110},         {134, B134},
    {150, B150},         {200, B200},         {300, B300},         {600, B600},
    {1200, B1200},       {1800, B1800},       {2400, B2400},       {4800, B4800},
    {9600, B9600},       {19200, B19200},     {38400, B38400},     {57600, B57600},
    {115200, B115200},   {230400, B230400},   {460800, B460800},   {500000, B500000},
    {576000, B576000},   {921600, B921600},   {1000000, B1000000}, {1152000, B1152000},
    {1500000, B1500000}, {2000000, B2000000}, {2500000, B2500000}, {3000000, B3000000},
    {3500000, B3500000}, {4000000, B4000000},
};

// The constant for exactly this rate, if there is one.
std::optional<speed_t> ExactSpeed(std::uint32_t baud) {
  for (const SpeedEntry& e : kSpeeds)
    if (e.baud == baud) return e.code;
  return std::nullopt;
}

std::string PermissionAdvice(const std::string& device) {
  struct stat st;
  std::string group = "dialout";
  if (stat(device.c_str(), &st) == 0) {
    if (struct group* g = getgrgid(st.st_gid)) group = g->gr_name;
  }
  return "permission denied; the user needs to be in the group '" + group + "' (sudo usermod -aG " +
         group + " $USER, then log in again)";
}

}  // namespace

speed_t NearestSpeed(std::uint32_t baud) {
  const SpeedEntry* best = &kSpeeds[0];
  for (const SpeedEntry& e : kSpeeds) {
    auto distance = [baud](std::uint32_t b) { return b > baud ? b - baud : baud - b; };
    if (distance(e.baud) < distance(best->baud)) best = &e;
  }
  return best->code;
}

void MakeRawTermios(termios& t, const pc::LineSettings& settings) {
  cfmakeraw(&t);
  t.c_iflag &= static_cast<tcflag_t>(~(IXON | IXOFF | IXANY | INPCK | ISTRIP));
  t.c_cflag &= static_cast<tcflag_t>(~(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS));
  t.c_cflag |= CLOCAL | CREAD;
  switch (settings.dataBits) {
    case 5:
      t.c_cflag |= CS5;
      break;
    case 6:
      t.c_cflag |= CS6;
      break;
    case 7:
      t.c_cflag |= CS7;
      break;
    default:
      t.c_cflag |= CS8;
      break;
  }
  switch (settings.parity) {
    case 'O':
      t.c_cflag |= PARENB | PARODD;
      break;
    case 'E':
      t.c_cflag |= PARENB;
      break;
    case 'M':
      t.c_cflag |= PARENB | CMSPAR | PARODD;
      break;
    case 'S':
      t.c_cflag |= PARENB | CMSPAR;
      break;
    default:
      break;
  }
  if (settings.stopBits == 2) t.c_cflag |= CSTOPB;
  // VMIN 1: with O_NONBLOCK an empty read is EAGAIN, and 0 means the line hung up (with
  // VMIN 0 both would read as 0).
  t.c_cc[VMIN] = 1;
  t.c_cc[VTIME] = 0;
  // A rate without a constant is set exactly afterwards (SetExactSpeed); the nearest one
  // stands in where the device takes no other.
  speed_t speed = ExactSpeed(settings.baud).value_or(NearestSpeed(settings.baud));
  cfsetispeed(&t, speed);
  cfsetospeed(&t, speed);
}

std::unique_ptr<TtyLink> TtyLink::Open(const std::string& device, const TtyOptions& options,
                                       std::string& error) {
  std::unique_ptr<TtyLink> link(new TtyLink);
  link->device_ = device;
  link->fixedSpeed_ = options.fixedSpeed;
  link->options_ = options;
  link->wakeFd_.Reset(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
  if (!link->wakeFd_) {
    error = "cannot make an event descriptor: " + ErrorText(errno);
    return nullptr;
  }
  if (!link->OpenDevice(error)) return nullptr;
  return link;
}

// The locks go with the device: one that went away is not ours to keep from others (its
// name may come back as another device), and the path is resolved again when it is back.
bool TtyLink::Lock(std::string& error) {
  char resolved[PATH_MAX];
  if (!realpath(device_.c_str(), resolved)) {
    error = ErrorText(errno);
    return false;
  }
  resolved_ = resolved;
  for (const std::string& name : LockFileNames(device_, resolved_, options_.linkDirectory)) {
    lockFiles_.push_back(LockFile::AcquireNamed(name, options_.lockDirectory, error));
    if (!lockFiles_.back()) {
      lockFiles_.clear();
      return false;
    }
  }
  return true;
}

bool TtyLink::OpenDevice(std::string& error) {
  if (!Lock(error)) return false;
  if (!OpenLocked(error)) {
    lockFiles_.clear();
    return false;
  }
  return true;
}

bool TtyLink::OpenLocked(std::string& error) {
  UniqueFd fd(open(device_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
  if (!fd) {
    error = errno == EACCES ? PermissionAdvice(device_) : ErrorText(errno);
    return false;
  }
  if (!isatty(fd.Get())) {
    error = "not a serial device (not a terminal)";
    return false;
  }
  if (!LockDevice(fd.Get())) {
    error = "in use by another program (it holds a lock on the device)";
    return false;
  }
  termios t;
  if (tcgetattr(fd.Get(), &t) != 0) {
    error = "cannot read its settings: " + ErrorText(errno);
    return false;
  }
  if (!originalKnown_) {
    original_ = t;
    originalKnown_ = true;
  }
  fd_ = std::move(fd);
  if (!ApplyTermios() && fixedSpeed_) {
    error =
        "the device does not take " + std::to_string(fixedSpeed_) + " baud: " + ErrorText(errno);
    fd_.Reset();
    return false;
  }
  watch_ = std::make_unique<LineWatch>(
      options_.lineDriver ? options_.lineDriver(fd_.Get()) : DeviceLineDriver(fd_.Get()),
      wakeFd_.Get());
  int bits = 0;
  linesReadable_ = watch_->Driver().Read(bits);
  ApplyModemControl();
  PollLines();
  return true;
}

TtyLink::~TtyLink() {
  watch_.reset();
  if (fd_ && originalKnown_) tcsetattr(fd_.Get(), TCSANOW, &original_);
}

std::uint64_t TtyLink::NowMs() const {
  if (options_.clock) return options_.clock->SteadyMs();
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                        std::chrono::steady_clock::now().time_since_epoch())
                                        .count());
}

bool TtyLink::ApplyTermios() {
  if (!fd_) return false;
  // The UART's divisor decides the speed (115200 / divisor), unless the setting fixes the
  // device's own; the speed the program reports stays the UART's either way.
  pc::LineSettings line = settings_;
  if (fixedSpeed_) line.baud = fixedSpeed_;
  termios t = original_;
  MakeRawTermios(t, line);
  bool set = tcsetattr(fd_.Get(), TCSANOW, &t) == 0;
  if (set && !ExactSpeed(line.baud)) set = SetExactSpeed(fd_.Get(), line.baud);
  const int error = errno;
  // Setting termios can change DTR and RTS on some drivers: put them back as asked.
  ApplyModemControl();
  errno = error;
  return set;
}

void TtyLink::ApplyModemControl() {
  if (!fd_ || !linesReadable_) return;
  int dtr = TIOCM_DTR;
  int rts = TIOCM_RTS;
  ioctl(fd_.Get(), dtr_ ? TIOCMBIS : TIOCMBIC, &dtr);
  ioctl(fd_.Get(), rts_ ? TIOCMBIS : TIOCMBIC, &rts);
}

void TtyLink::PollLines() {
  nextLinesPollMs_ = NowMs() + kLinesPollMs;
  if (!fd_) {
    lines_ = {};
    return;
  }
  if (!linesReadable_) {
    lines_ = {true, true, false, true};  // a pseudo-terminal: a cable with its lines tied
    return;
  }
  int bits = 0;
  if (!watch_->Driver().Read(bits)) {
    if (errno == EIO || errno == ENXIO || errno == ENODEV) Lost(errno);
    return;
  }
  lines_.cts = bits & TIOCM_CTS;
  lines_.dsr = bits & TIOCM_DSR;
  lines_.ri = bits & TIOCM_RI;
  lines_.dcd = bits & TIOCM_CD;
}

int TtyLink::TimerMs() const {
  const std::uint64_t now = NowMs();
  if (!fd_) return now >= nextReopenMs_ ? 0 : static_cast<int>(nextReopenMs_ - now);
  if (!linesReadable_ || LinesWatched()) return -1;
  return now >= nextLinesPollMs_ ? 0 : static_cast<int>(nextLinesPollMs_ - now);
}

void TtyLink::Service() {
  if (!fd_) {
    if (NowMs() >= nextReopenMs_) Reopen();
    return;
  }
  if (watch_->TakeChange() || (linesReadable_ && !LinesWatched() && NowMs() >= nextLinesPollMs_))
    PollLines();
}

// A device that went away is looked for once a second, and opened again as soon as its path
// is there (an adapter plugged in again), set up as the program last asked.
void TtyLink::Reopen() {
  nextReopenMs_ = NowMs() + kReopenMs;
  if (access(device_.c_str(), F_OK) != 0) return;
  std::string error;
  if (OpenDevice(error)) notices_.push_back(device_ + ": the device is back");
}

void TtyLink::Lost(int error) {
  if (!fd_) return;
  watch_.reset();
  fd_.Reset();
  lockFiles_.clear();
  lines_ = {};
  nextReopenMs_ = NowMs() + kReopenMs;
  notices_.push_back(device_ + ": the device went away (" + ErrorText(error) +
                     "); DCD is off until it is back");
}

std::size_t TtyLink::Read(std::uint8_t* buffer, std::size_t max) {
  if (!fd_) return 0;
  ssize_t n = read(fd_.Get(), buffer, max);
  if (n > 0) {
    MaskBytes(buffer, static_cast<std::size_t>(n));
    return static_cast<std::size_t>(n);
  }
  // A hung-up or vanished device reads as end of file or an I/O error.
  if (n == 0)
    Lost(EIO);
  else if (errno != EAGAIN && errno != EINTR)
    Lost(errno);
  return 0;
}

void TtyLink::MaskBytes(std::uint8_t* buffer, std::size_t size) const {
  if (mask_ == 0xFF) return;
  for (std::size_t i = 0; i < size; ++i)
    buffer[i] &= mask_;
}

std::size_t TtyLink::Write(const std::uint8_t* data, std::size_t size) {
  if (!fd_) return size;  // nothing there: the bytes vanish, as on an unplugged cable
  ssize_t n = write(fd_.Get(), data, size);
  if (n >= 0) return static_cast<std::size_t>(n);
  if (errno == EAGAIN || errno == EINTR) return 0;
  Lost(errno);
  return size;
}

void TtyLink::SetModemControl(bool dtr, bool rts) {
  const bool raised = dtr && !dtr_;
  dtr_ = dtr;
  rts_ = rts;
  if (!fd_ && raised) {
    std::string error;
    if (OpenDevice(error)) notices_.push_back(device_ + ": the device is back");
    return;
  }
  ApplyModemControl();
}

void TtyLink::ApplyLineSettings(const pc::LineSettings& settings) {
  settings_ = settings;
  mask_ = WordMask(settings.dataBits);
  if (!fd_) {
    std::string error;
    if (OpenDevice(error)) notices_.push_back(device_ + ": the device is back");
    return;
  }
  ApplyTermios();
}

bool TtyLink::OutputDrained() const {
  int queued = 0;
  return !fd_ || ioctl(fd_.Get(), TIOCOUTQ, &queued) != 0 || queued == 0;
}

void TtyLink::SetBreak(bool on) {
  if (fd_) ioctl(fd_.Get(), on ? TIOCSBRK : TIOCCBRK);
}

std::vector<std::string> TtyLink::TakeNotices() {
  std::vector<std::string> out;
  out.swap(notices_);
  return out;
}

}  // namespace quorvel::link
