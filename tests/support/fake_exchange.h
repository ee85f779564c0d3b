// A scripted exchange for the modem's tests: the test decides how each call goes and when
// callers ring; each call's data passes through a Wire the test keeps hold of.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "link/modem/exchange.h"

namespace quorvel::testing {

struct Wire {
  std::string fromRemote;  // what the remote sends, not yet read by the modem
  std::string toRemote;    // what the modem sent
  bool open = true;        // false: the remote has hung up
  bool hungUp = false;     // the modem let go of the call
  int breaks = 0;
  std::size_t writeLimit = SIZE_MAX;  // how much the remote takes per write
};

class FakeConnection final : public link::Connection {
 public:
  explicit FakeConnection(std::shared_ptr<Wire> wire) : wire_(std::move(wire)) {}
  ~FakeConnection() override { wire_->hungUp = true; }
  std::size_t Read(std::uint8_t* buffer, std::size_t max) override {
    std::size_t n = std::min(max, wire_->fromRemote.size());
    wire_->fromRemote.copy(reinterpret_cast<char*>(buffer), n);
    wire_->fromRemote.erase(0, n);
    return n;
  }
  std::size_t Write(const std::uint8_t* data, std::size_t size) override {
    if (!wire_->open) return size;
    std::size_t n = std::min(size, wire_->writeLimit);
    wire_->toRemote.append(reinterpret_cast<const char*>(data), n);
    return n;
  }
  void SendBreak() override { ++wire_->breaks; }
  bool Open() const override { return wire_->open || !wire_->fromRemote.empty(); }
  bool RemoteClosed() const override { return !wire_->open; }
  int Fd() const override { return -1; }
  void AddPollFds(std::vector<pollfd>&, bool, bool) const override {}

 private:
  std::shared_ptr<Wire> wire_;
};

class FakeExchange final : public link::modem::Exchange {
 public:
  // Exchange.
  void Dial(const link::modem::DialTarget& target) override {
    dialled.push_back(target);
    progress = onDial;
  }
  link::modem::CallProgress Progress() const override { return progress; }
  std::unique_ptr<link::Connection> TakeConnection() override {
    progress = link::modem::CallProgress::kIdle;
    wire = std::make_shared<Wire>();
    return std::make_unique<FakeConnection>(wire);
  }
  void Abandon() override {
    ++abandoned;
    progress = link::modem::CallProgress::kIdle;
  }
  void SetLineFree(bool free) override {
    lineFree = free;
    if (!free && ringing) {
      ringing = false;
      ++busySignals;
    }
  }
  bool Ringing() const override { return ringing; }
  std::unique_ptr<link::Connection> Answer() override {
    if (!ringing) return nullptr;
    ringing = false;
    ++answered;
    wire = std::make_shared<Wire>();
    return std::make_unique<FakeConnection>(wire);
  }

  // Test side.
  void Connect() { progress = link::modem::CallProgress::kConnected; }
  void Refuse() { progress = link::modem::CallProgress::kBusy; }
  void NoRoute() { progress = link::modem::CallProgress::kNoCarrier; }
  // A caller: rings when the line is free, else hears the busy signal.
  void Call() {
    if (!lineFree || ringing)
      ++busySignals;
    else
      ringing = true;
  }
  void CallerHangsUp() { ringing = false; }

  // How every dial goes at once; kDialling leaves it to the test.
  link::modem::CallProgress onDial = link::modem::CallProgress::kDialling;
  std::vector<link::modem::DialTarget> dialled;
  link::modem::CallProgress progress = link::modem::CallProgress::kIdle;
  int abandoned = 0;
  int answered = 0;
  int busySignals = 0;
  bool lineFree = true;
  bool ringing = false;
  std::shared_ptr<Wire> wire;  // the latest call
};

}  // namespace quorvel::testing
