// A new pseudo-terminal behind the port, its slave symlinked at a path of the user's choice,
// so that another program on this machine can be the far end of a null-modem cable. We keep
// the slave open ourselves: the far end may come and go without the master seeing a hang-up,
// and the slave starts raw (8 bits, no echo, no translation) until the far end sets it.
// The cable's modem lines are tied: DCD, DSR and CTS are on. The symlink is removed when the
// link closes (if it still points at our slave), and a far end that has the slave open is
// given a moment to read what was sent last.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "link/net.h"
#include "link/virtual_link.h"

namespace quorvel::link {

class PtyLink final : public VirtualLink {
 public:
  // Fails when linkPath exists, except a symlink to a pseudo-terminal that no longer
  // exists (left behind by a run that could not clean up), which is replaced.
  static std::unique_ptr<PtyLink> Create(const std::string& linkPath, std::string& error);
  ~PtyLink() override;

  std::string Name() const override { return "pty:" + linkPath_; }
  void AddPollFds(std::vector<pollfd>& fds, bool mayRead, bool wantWrite) const override {
    AddDescriptor(fds, master_.Get(), mayRead, wantWrite);
  }
  std::size_t Read(std::uint8_t* buffer, std::size_t max) override;
  std::size_t Write(const std::uint8_t* data, std::size_t size) override;
  bool ShortReadDrains() const override { return true; }
  void SetModemControl(bool, bool) override {}
  pc::ModemLines GetModemLines() override { return {true, true, false, true}; }
  void SetBreak(bool) override {}
  // A null-modem cable: DCD, DSR and CTS tied on, nothing for DTR, RTS or a break.
  pc::CarriedLines Carried() const override {
    return {false, false, false, false, false, false, false};
  }

  const std::string& SlavePath() const { return slavePath_; }

 private:
  PtyLink() = default;
  void LetTheFarEndRead();

  static constexpr std::chrono::milliseconds kFarEndReadsMs{1000};
  static constexpr int kFarEndPollMs = 5;

  UniqueFd master_;
  UniqueFd slave_;
  std::string slavePath_;
  std::string linkPath_;
};

}  // namespace quorvel::link
