// XMODEM against lrzsz: the program on a real machine (its own waits, real clock) with its COM1
// on a pseudo-terminal, and sx or rx on the far end behind socat, every process under
// timeout(1) and killed with its whole group when the run object goes. Shared by the peer
// tests and the throughput benchmark.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/program.h"
#include "link/net.h"
#include "link/pty_link.h"
#include "link/tty_link.h"
#include "pc/pc.h"
#include "serial/comm_settings.h"
#include "serial/driver.h"
#include "support/binary_data.h"
#include "support/child_process.h"
#include "support/temp_dir.h"
#include "transfer/xmodem.h"
#include "ui/headless_screen.h"

namespace quorvel::xmodem_peer {

namespace fs = std::filesystem;
using SteadyClock = std::chrono::steady_clock;

using testing::BinaryData;
using testing::ReadFile;
using testing::TempDir;
using testing::WriteFile;

// A program run under timeout(1) in its own process group, output to a log file.
inline std::unique_ptr<testing::ChildProcess> StartLogged(std::vector<std::string> argv,
                                                          const std::string& directory,
                                                          const std::string& log,
                                                          int limitSeconds) {
  link::UniqueFd fd(open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
  testing::ChildOptions options;
  options.argv = std::move(argv);
  options.directory = directory;
  options.output = fd.Get();
  options.errors = fd.Get();
  options.limitSeconds = limitSeconds;
  options.graceMs = 2000;
  return std::make_unique<testing::ChildProcess>(std::move(options));
}

inline bool WaitForPath(const std::string& path, int timeoutMs) {
  const auto deadline = SteadyClock::now() + std::chrono::milliseconds(timeoutMs);
  std::error_code error;
  while (!fs::exists(path, error)) {
    if (SteadyClock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// lrzsz on the far end notes the moment it ends. The run ends then (or when the program's
// side is done, if later), not when socat does: socat outlives its child by its -t time, half
// a second, while the other end still holds the line open, which the program does and a
// pair of lrzsz ends does not.
inline std::string WithEndStamp(const std::string& command) {
  return command + "; s=$?; date +%s%N >end.stamp; exit $s";
}

// Seconds from start to the stamp in path, or -1 without one.
inline double StampSeconds(const std::string& path, std::chrono::system_clock::time_point start) {
  std::ifstream in(path);
  long long ns = 0;
  if (!(in >> ns)) return -1;
  const auto end = std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(
          std::chrono::nanoseconds(ns)));
  return std::chrono::duration<double>(end - start).count();
}

// The program on a machine with the production waits and the real clock, COM1 given.
class RealProgram {
 public:
  explicit RealProgram(std::unique_ptr<pc::Link> com1)
      : RealProgram([&com1](pc::Clock&) { return std::move(com1); }) {}
  // For a link that runs on the machine's clock (the embedded modem).
  explicit RealProgram(const std::function<std::unique_ptr<pc::Link>(pc::Clock&)>& com1) {
    pc::MachineOptions options;
    options.clock = &clock_;
    options.display = &screen_;
    options.links[0] = com1(clock_);
    pc_ = std::make_unique<pc::Pc>(std::move(options), std::vector<std::string>{"COMSPEC=/bin/sh"});
    program_ = std::make_unique<Program>(*pc_, std::vector<std::string>{});
    CommSettings(*program_, '2');  // 8 data bits
  }
  ~RealProgram() {
    pc_->machine.StopIo();
    ReleasePort(*program_);  // no byte that comes later reaches the program's routine
  }
  RealProgram(const RealProgram&) = delete;
  RealProgram& operator=(const RealProgram&) = delete;

  Program& program() { return *program_; }
  std::string Screen() {
    std::string all;
    for (int row = 1; row <= 25; ++row)
      all += ui::ScreenRow(pc_->machine.memory, row) + "\n";
    return all;
  }
  bool ScreenHas(const std::string& text) { return Screen().find(text) != std::string::npos; }

 private:
  pc::RealClock clock_;
  ui::HeadlessScreen screen_;
  std::unique_ptr<pc::Pc> pc_;
  std::unique_ptr<Program> program_;
};

// How the program's COM1 meets the peer.
enum class Cable {
  kSocatPair,   // socat makes the pty; the program opens it as a serial device
  kProgramPty,  // the program makes the pty (pty:PATH); socat opens its slave
  kTwoPtys,     // socat joins two ptys; lrzsz sits on one itself, the program on the other
};

struct Outcome {
  bool ready = false;  // the cable and the peer came up
  std::string error;
  bool reportedOk = false;
  bool timeoutFlag = false;
  int peerStatus = -1;
  std::string file;        // what the receiving end wrote
  double seconds = 0;      // the program's transfer routine
  double wallSeconds = 0;  // from starting the peer to the end of both ends
  std::string screen;
  std::string peerLog;
};

// The cable and the far end for kSocatPair and kTwoPtys (any other cable is taken as
// kSocatPair), up to the pty at linkPath, where the near end sits. kSocatPair: the far end behind
// socat's socketpair, not on a pty itself (lrzsz's tcdrain and tcflush on a pty lose bytes); socat
// waits for the near end to open the pty before it starts the far end: a pty master whose slave has
// never been opened reads as hung up, and socat would end. kTwoPtys: socat opens its addresses in
// turn, the far pty at once, then the near one, waiting for it to be opened before it moves any
// byte; the far end opens the far pty meanwhile. The far end notes the moment it ends
// (WithEndStamp).
struct FarEnd {
  std::unique_ptr<testing::ChildProcess> cable;  // kTwoPtys only
  std::unique_ptr<testing::ChildProcess> peer;
};
inline bool StartFarEnd(Cable cable, const std::string& command, const TempDir& dir,
                        const std::string& linkPath, int limitSeconds, FarEnd& far,
                        std::string& error) {
  const std::string work = dir / "work";
  if (cable == Cable::kTwoPtys) {
    const std::string farPath = dir / "far";
    far.cable = StartLogged(std::vector<std::string>{"socat", "pty,raw,echo=0,link=" + farPath,
                                                     "pty,raw,echo=0,wait-slave,link=" + linkPath},
                            work, dir / "cable.log", limitSeconds);
    if (!WaitForPath(farPath, 5000)) {
      error = "socat made no pty";
      return false;
    }
    far.peer =
        StartLogged(std::vector<std::string>{"sh", "-c", WithEndStamp(command + " <\"$1\" >\"$1\""),
                                             "peer", farPath},
                    work, dir / "peer.log", limitSeconds);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  } else {
    far.peer =
        StartLogged(std::vector<std::string>{"socat", "pty,raw,echo=0,wait-slave,link=" + linkPath,
                                             "SYSTEM:" + WithEndStamp(command)},
                    work, dir / "peer.log", limitSeconds);
  }
  if (!WaitForPath(linkPath, 5000)) {
    error = cable == Cable::kTwoPtys ? "socat made no second pty" : "socat made no pty";
    return false;
  }
  return true;
}

// sendFromProgram: the program sends data and rx receives it; otherwise sx sends and the
// program receives. crc chooses the block check at the receiving end.
inline Outcome RunTransfer(Cable cable, bool sendFromProgram, bool crc, const std::string& data,
                           int peerLimitSeconds = 150) {
  Outcome o;
  const auto wallStart = SteadyClock::now();
  const auto wallStartClock = std::chrono::system_clock::now();
  TempDir dir;
  const std::string work = dir / "work";
  fs::create_directory(work);
  const std::string linkPath = dir / "com1";
  WriteFile(dir / "work/in.bin", data);  // what the sending end sends
  const std::string peerCommand = !sendFromProgram ? "sx -X in.bin"
                                  : crc            ? "rx -X -c out.bin"
                                                   : "rx -X out.bin";
  const std::string peerFile = work + (sendFromProgram ? "/out.bin" : "/in.bin");
  const std::string programFile = sendFromProgram ? work + "/in.bin" : work + "/received.bin";

  std::unique_ptr<pc::Link> com1;
  FarEnd far;
  if (cable == Cable::kProgramPty) {
    com1 = link::PtyLink::Create(linkPath, o.error);
    if (com1)
      far.peer = StartLogged(std::vector<std::string>{"socat", "GOPEN:" + linkPath + ",raw,echo=0",
                                                      "SYSTEM:" + WithEndStamp(peerCommand)},
                             work, dir / "peer.log", peerLimitSeconds);
  } else {
    if (!StartFarEnd(cable, peerCommand, dir, linkPath, peerLimitSeconds, far, o.error)) return o;
    link::TtyOptions options;
    options.lockDirectory = dir / "";
    com1 = link::TtyLink::Open(linkPath, options, o.error);
  }
  std::unique_ptr<testing::ChildProcess>& peer = far.peer;
  if (!com1) return o;
  o.ready = true;

  const auto cwd = fs::current_path();
  fs::current_path(work);
  {
    RealProgram real(std::move(com1));
    Program& p = real.program();
    p.shared.TransferType = crc ? 'C' : 'X';
    const auto start = SteadyClock::now();
    if (sendFromProgram) {
      XmodemSend(p, "in.bin");
      o.reportedOk = real.ScreenHas("File sent OK");
    } else {
      if (p.pc.dos.Create("received.bin", p.files.SaveFile) != 0) {
        o.error = "cannot create the receive file";
      } else {
        XmodemReceive(p);
        o.reportedOk = real.ScreenHas("End of file marker received.");
      }
    }
    o.seconds = std::chrono::duration<double>(SteadyClock::now() - start).count();
    // The last answer leaves at the program's next wait (the menu's, in the program).
    p.pc.machine.WaitIoPass();
    const double programEnd = std::chrono::duration<double>(SteadyClock::now() - wallStart).count();
    o.timeoutFlag = p.flags.TimeoutFlag;
    o.screen = real.Screen();
    // The last ACK goes out before the line is let go of.
    o.peerStatus = peer->Wait(sendFromProgram ? 5000 : 3000);
    o.wallSeconds = std::max(programEnd, StampSeconds(work + "/end.stamp", wallStartClock));
  }
  fs::current_path(cwd);
  o.file = ReadFile(sendFromProgram ? peerFile : programFile);
  o.peerLog = ReadFile(dir / "peer.log");
  peer.reset();
  return o;
}

// lrzsz against itself, each end where the program and its peer sit in RunTransfer: the
// tool that does the program's job (sx when programSends, else rx) in the program's seat,
// the other where the peer sits. The seat matters: a pty wakes its reader through the
// kernel's flip-buffer worker, a socketpair directly. kProgramPty runs as kSocatPair: lrzsz
// makes no pty of its own.
inline Outcome RunLrzszPair(Cable cable, bool programSends, bool crc, const std::string& data,
                            int limitSeconds = 150) {
  Outcome o;
  const auto wallStartClock = std::chrono::system_clock::now();
  TempDir dir;
  const std::string work = dir / "work";
  fs::create_directory(work);
  const std::string linkPath = dir / "com1";
  WriteFile(dir / "work/in.bin", data);
  const std::string sender = "sx -X in.bin";
  const std::string receiver = std::string("rx -X ") + (crc ? "-c " : "") + "out.bin";
  const std::string& seatCommand = programSends ? sender : receiver;
  const std::string& peerCommand = programSends ? receiver : sender;
  FarEnd far;
  if (!StartFarEnd(cable, peerCommand, dir, linkPath, limitSeconds, far, o.error)) return o;
  std::unique_ptr<testing::ChildProcess>& peer = far.peer;
  o.ready = true;
  auto seat = StartLogged(
      {"sh", "-c", seatCommand + " <\"$1\" >\"$1\"; s=$?; date +%s%N >seat.stamp; exit $s", "seat",
       linkPath},
      work, dir / "seat.log", limitSeconds);
  const int seatStatus = seat->Wait(limitSeconds * 1000);
  const double seatEnd = StampSeconds(work + "/seat.stamp", wallStartClock);
  if (programSends) {
    o.peerStatus = peer->Wait(5000);
    o.wallSeconds = std::max(seatEnd, StampSeconds(work + "/end.stamp", wallStartClock));
    o.reportedOk = seatStatus == 0 && o.peerStatus == 0;
  } else {
    // rx on a pty ends with tcdrain and TCIOFLUSH, and a pty's drain does not wait for the
    // far side to read: now and then its last ACK is flushed away and sx, though every block
    // arrived, waits for it in vain. So rx's own end is the end of the transfer and its
    // status the verdict (the file is checked as always).
    o.peerStatus = peer->Wait(1000);
    o.wallSeconds = seatEnd;
    o.reportedOk = seatStatus == 0;
  }
  o.file = ReadFile(work + "/out.bin");
  o.peerLog = ReadFile(dir / "seat.log") + ReadFile(dir / "peer.log");
  return o;
}

}  // namespace quorvel::xmodem_peer
