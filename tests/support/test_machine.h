// A program on a fake machine: scripted links on both ports, the virtual clock, the headless
// screen, a keyboard fed by the test, and links served inline whenever the program waits.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "app/program.h"
#include "link/scripted_link.h"
#include "pc/pc.h"
#include "serial/driver.h"
#include "ui/headless_screen.h"

namespace quorvel::testing {

struct TestMachineOptions {
  std::vector<std::string> environment = {"COMSPEC=/bin/sh", "PATH=/usr/bin"};
  std::vector<std::string> words;
  pc::DateTime start{2026, 12, 22, 10, 0, 0, 0, 2};
  // Virtual time a program may wait with nothing happening before the test gives up on it.
  std::uint64_t stallLimitMs = 120'000;
  std::string printer = "QUORVEL.PRN";
};

class TestMachine {
 public:
  explicit TestMachine(TestMachineOptions options = {})
      : clock_(options.start), com1_(new link::ScriptedLink), com2_(new link::ScriptedLink) {
    pc::MachineOptions machine;
    machine.clock = &clock_;
    machine.display = &screen_;
    machine.inlineIo = true;
    machine.stallLimitMs = options.stallLimitMs;
    machine.printer = options.printer;
    machine.links[0].reset(com1_);
    machine.links[1].reset(com2_);
    pc_ = std::make_unique<pc::Pc>(std::move(machine), options.environment);
    program_ = std::make_unique<Program>(*pc_, options.words);
  }

  // The port is given back before the program goes: the machine's last passes (its end sends
  // what is still queued) must not run the receive routine of a program that is gone.
  ~TestMachine() { ReleasePort(*program_); }
  TestMachine(const TestMachine&) = delete;
  TestMachine& operator=(const TestMachine&) = delete;

  Program& program() { return *program_; }
  pc::Pc& pc() { return *pc_; }
  pc::Machine& machine() { return pc_->machine; }
  pc::VirtualClock& clock() { return clock_; }
  link::ScriptedLink& com1() { return *com1_; }
  link::ScriptedLink& com2() { return *com2_; }
  ui::HeadlessScreen& screen() { return screen_; }
  std::string Row(int row) { return ui::ScreenRow(pc_->machine.memory, row); }
  std::uint8_t Attr(int column, int row) {
    return ui::ScreenAttr(pc_->machine.memory, column, row);
  }
  void Type(std::string_view keys) { pc_->machine.keyboard.PushText(keys); }
  void TypeExtended(std::uint8_t scanCode) {
    pc_->machine.keyboard.Push(pc::ExtendedKey(scanCode));
  }
  // Bytes from the remote, already in the receive ring.
  void Receive(std::string_view bytes) {
    com1_->Queue(bytes);
    pc_->machine.ServiceIo();
  }
  // Runs a routine that waits for input the test never gives, up to the point where it waits.
  template <typename Routine>
  void RunUntilStalled(Routine routine) {
    try {
      routine();
    } catch (const pc::Stalled&) {
    }
  }

 private:
  pc::VirtualClock clock_;
  ui::HeadlessScreen screen_;
  link::ScriptedLink* com1_;  // owned by the machine
  link::ScriptedLink* com2_;
  std::unique_ptr<pc::Pc> pc_;
  std::unique_ptr<Program> program_;
};

}  // namespace quorvel::testing
