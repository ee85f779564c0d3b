// ZMODEM against lrzsz's sz and rz: the program on a real machine with its COM1 on a pty,
// the peer behind socat (see xmodem_peer_util.h), optionally through a fault link.
#pragma once

#include <signal.h>

#include <atomic>
#include <map>
#include <thread>

#include "link/fault_link.h"
#include "peer/xmodem_peer_util.h"
#include "transfer/zmodem.h"

namespace quorvel::zmodem_peer {

using namespace xmodem_peer;

struct Transfer {
  bool programSends = false;
  std::map<std::string, std::string> files;  // name: data, at the sending end
  // Already at the receiving end before the run (a partial file to continue).
  std::map<std::string, std::string> present;
  std::string peerOptions;  // for sz or rz: "-e", "-r", ...
  bool programEscapesAll = false;
  link::FaultRates toProgram, fromProgram;
  std::uint32_t seed = 1;
  int limitSeconds = 120;
  // The peer is killed once the program's receive file has grown this far (0: never).
  std::size_t killPeerAt = 0;
};

struct Result {
  bool ready = false;
  std::string error;
  bool reportedOk = false;
  bool timeoutFlag = false;
  int peerStatus = -1;
  std::map<std::string, std::string> received;  // every file in the receiving end's directory
  double seconds = 0;
  double secondsAfterKill = -1;  // from the peer's death to the transfer's end (-1: not killed)
  std::string screen;
  std::string peerLog;
  int faults = 0;
};

inline std::map<std::string, std::string> FilesIn(const std::string& directory) {
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::directory_iterator(directory)) {
    const std::string name = entry.path().filename().string();
    if (entry.is_regular_file() && name != "end.stamp") files[name] = ReadFile(entry.path());
  }
  return files;
}

inline Result RunZmodem(const Transfer& run) {
  Result r;
  TempDir dir;
  const std::string work = dir / "work";  // the peer's
  const std::string mine = dir / "mine";  // the program's
  fs::create_directory(work);
  fs::create_directory(mine);
  const std::string& sending = run.programSends ? mine : work;
  const std::string& receiving = run.programSends ? work : mine;
  std::string names;
  for (const auto& [name, data] : run.files) {
    WriteFile(sending + "/" + name, data);
    names += " '" + name + "'";
  }
  for (const auto& [name, data] : run.present)
    WriteFile(receiving + "/" + name, data);
  const std::string peerCommand =
      run.programSends ? "rz " + run.peerOptions : "sz " + run.peerOptions + names;
  const std::string linkPath = dir / "com1";
  FarEnd far;
  if (!StartFarEnd(Cable::kSocatPair, peerCommand, dir, linkPath, run.limitSeconds, far, r.error))
    return r;
  link::TtyOptions options;
  options.lockDirectory = dir / "";
  std::unique_ptr<pc::Link> tty = link::TtyLink::Open(linkPath, options, r.error);
  if (!tty) return r;
  r.ready = true;
  link::FaultLink* faults = nullptr;
  const auto cwd = fs::current_path();
  fs::current_path(mine);
  {
    RealProgram real([&](pc::Clock& clock) -> std::unique_ptr<pc::Link> {
      auto spoilt = std::make_unique<link::FaultLink>(std::move(tty), clock, run.seed,
                                                      run.toProgram, run.fromProgram);
      faults = spoilt.get();
      return spoilt;
    });
    Program& p = real.program();
    p.settings.zmodemEscapeAll = run.programEscapesAll;
    std::thread killer;
    std::atomic<bool> stop{false};
    std::atomic<SteadyClock::rep> killedAt{0};
    if (run.killPeerAt > 0) {
      // The peer dies once enough of the first file is here, as a line that drops would.
      const std::string watched = mine + "/" + run.files.begin()->first;
      const pid_t group = far.peer->Pid();
      killer = std::thread([&stop, &killedAt, watched, group, at = run.killPeerAt] {
        std::error_code error;
        while (!stop) {
          if (fs::exists(watched, error) && fs::file_size(watched, error) >= at) {
            ::kill(-group, SIGKILL);
            killedAt = SteadyClock::now().time_since_epoch().count();
            return;
          }
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
      });
    }
    const auto start = SteadyClock::now();
    if (run.programSends) {
      std::string answer;
      for (const auto& [name, data] : run.files)
        answer += name + " ";
      p.console.AnswerLine = answer;
      ZmodemSend(p);
    } else {
      ZmodemReceive(p);
    }
    const auto end = SteadyClock::now();
    r.seconds = std::chrono::duration<double>(end - start).count();
    stop = true;
    if (killer.joinable()) killer.join();
    if (killedAt != 0) {
      const SteadyClock::time_point killed{SteadyClock::duration{killedAt.load()}};
      r.secondsAfterKill = std::chrono::duration<double>(end - killed).count();
    }
    p.pc.machine.WaitIoPass();
    r.timeoutFlag = p.flags.TimeoutFlag;
    r.reportedOk =
        !p.flags.TimeoutFlag && (real.ScreenHas("received OK") || real.ScreenHas("sent OK"));
    r.screen = real.Screen();
    r.faults = faults->ToProgramFaults().Total() + faults->FromProgramFaults().Total();
    r.peerStatus = far.peer->Wait(5000);
  }
  fs::current_path(cwd);
  r.received = FilesIn(receiving);
  r.peerLog = ReadFile(dir / "peer.log");
  return r;
}

}  // namespace quorvel::zmodem_peer
