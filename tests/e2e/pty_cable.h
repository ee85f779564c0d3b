// The program with COM1 on a pseudo-terminal cable it makes itself and COM2 off, and our end
// of that cable once the program has made it: the set-up of the script and manual tests.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "harness.h"
#include "remote_end.h"
#include "support/temp_dir.h"

namespace quorvel::e2e {

// Until the path exists, the program's screen read meanwhile (app may be null).
inline bool WaitForPath(AppUnderTest* app, const std::filesystem::path& path) {
  using namespace std::chrono_literals;
  const auto deadline = std::chrono::steady_clock::now() + kDefaultDeadline;
  while (std::chrono::steady_clock::now() < deadline) {
    if (std::filesystem::exists(path)) return true;
    if (app)
      app->Pump(10ms);
    else
      std::this_thread::sleep_for(10ms);
  }
  return false;
}

struct OnPtyCable {
  explicit OnPtyCable(AppOptions options)
      : linkPath(links.Path() / "com1"), app(WithCom1OnPty(std::move(options), linkPath)) {
    if (!WaitForPath(&app, linkPath))
      throw HarnessError("no cable at " + linkPath.string() + "\n" + app.Dump());
    line = RemoteEnd::OpenPty(linkPath);
  }

  static AppOptions WithCom1OnPty(AppOptions options, const std::filesystem::path& linkPath) {
    options.environment.emplace_back("QUORVEL_COM1", "pty:" + linkPath.string());
    options.environment.emplace_back("QUORVEL_COM2", "none");
    return options;
  }

  testing::TempDir links;
  std::filesystem::path linkPath;
  AppUnderTest app;
  RemoteEnd line;
};

}  // namespace quorvel::e2e
