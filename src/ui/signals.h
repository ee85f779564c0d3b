// Signals on their way to an orderly end: SIGTERM, SIGHUP, SIGINT, SIGQUIT and every other
// signal from outside that would end the process are written to a pipe that the waits
// read, and the program ends the program through ShutDown; SIGWINCH marks the screen for
// a redraw. A crash signal removes lock files and links and restores the terminal before the
// default action runs; SIGTSTP gives the terminal back while the program is stopped. SIGPIPE
// and SIGXFSZ are ignored: the failed write they come with is reported as such. The README's
// table of signals says the same, and tests/e2e/signals_e2e_test.cpp holds the program to it.
#pragma once

#include <atomic>
#include <memory>

#include "pc/display.h"
#include "pc/machine.h"

namespace quorvel::ui {

class SignalSource final : public pc::IoSource {
 public:
  explicit SignalSource(pc::Machine& machine);
  ~SignalSource() override;
  int Fd() const override;
  void OnReadable() override;
  // A signal is heard while another program has the terminal.
  bool ReadsTerminal() const override { return false; }
  // Run by a crash signal before the terminal is restored: it may only do what a signal
  // handler may.
  static void SetCrashCleanup(void (*cleanup)());
  // Set by SIGWINCH; the screen clears it when it has adapted to the new size.
  static std::atomic<bool>& ResizePending();

 private:
  struct Previous;
  pc::Machine& machine_;
  int readFd_ = -1;
  int writeFd_ = -1;
  std::unique_ptr<Previous> previous_;  // the handlers found, put back at the end
};

}  // namespace quorvel::ui
