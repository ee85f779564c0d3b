// A program for the script tests: a remote on COM1 that answers and sends on the virtual
// clock, a directory for the script files, messages answered with a key as they appear, and
// scripts run through the ASCII send as a file (type Y) or inline from a command file (type I).
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "app/command_file.h"
#include "app/program.h"
#include "menu/main_menu.h"
#include "support/temp_dir.h"
#include "support/xmodem_peers.h"
#include "transfer/transfer_menus.h"

namespace quorvel::testing {

class ScriptMachine {
 public:
  ScriptMachine() {
    // A message waits for a key: the key comes once the message is on the screen.
    m.peer().onTick = [this] {
      if (answerMessages && m.program().pc.crt.CharAt(61, 1) == 'A' &&
          !m.machine().keyboard.Available()) {
        std::string row = ui::ScreenRow(m.machine().memory, 1).substr(0, 60);
        row.erase(row.find_last_not_of(' ') + 1);
        messages.push_back(row);
        m.machine().keyboard.PushText(" ");
      }
      if (onTick) onTick();
    };
  }

  ~ScriptMachine() {
    m.peer().onTick = nullptr;  // the machine serves its links once more as it goes
    m.peer().onBytes = nullptr;
  }
  ScriptMachine(const ScriptMachine&) = delete;
  ScriptMachine& operator=(const ScriptMachine&) = delete;

  // Runs the script as a file sent with type Y; returns what went to the remote.
  std::string RunFile(std::string_view script) {
    dir.Write("s.txt", script);
    p.console.AnswerLine = "s.txt";
    start = m.Now();
    AsciiSend(p, false);
    return Sent();
  }
  // Runs a command file through the menu until it ends; returns what went to the remote.
  std::string RunCommandFile(std::string_view commands) {
    dir.Write("run.cmd", commands);
    Text line = "run.cmd";
    OpenCommandFile(p, false, line);
    EXPECT_TRUE(p.flags.CommandFileActive);
    start = m.Now();
    try {
      for (int guard = 0; guard < 50 && p.flags.CommandFileActive; ++guard)
        MenuCycle(p);
    } catch (const pc::Stalled&) {
      // the menu waits at the keyboard once the command file has ended
    }
    return Sent();
  }
  std::string Sent() {
    m.machine().ServiceIo();
    return m.peer().SentBytes();
  }
  // Virtual milliseconds since the run started.
  std::uint64_t Elapsed() { return m.Now() - start; }
  // When the first byte of text went out, in ms after the start; -1 when it did not.
  std::int64_t SentAt(std::string_view text) {
    const std::string all = Sent();
    const auto at = all.find(text);
    if (at == std::string::npos) return -1;
    return static_cast<std::int64_t>(m.peer().sent[at].ms - start);
  }
  // Bytes from the remote at ms after now.
  void RemoteSends(std::uint64_t ms, std::string_view bytes) {
    m.peer().SendAt(m.Now() + ms, bytes);
  }

  InTempDir dir;
  XmodemMachine m;
  Program& p = m.program();
  std::uint64_t start = 0;
  bool answerMessages = true;
  std::vector<std::string> messages;  // each message answered, as row 1 shows it
  std::function<void()> onTick;
};

}  // namespace quorvel::testing
