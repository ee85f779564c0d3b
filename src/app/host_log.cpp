#include "app/host_log.h"

#include <cstdio>
#include <cstring>

#include "app/program.h"

namespace quorvel {
namespace {

bool KeptAsItIs(unsigned char c) {
  return c == '\r' || c == '\n' || c == '\t' || c == '\b' || c == '\a';
}

// Once: the screen's notice now, and the list printed at the end.
void ReportFailure(Program& p) {
  if (p.host.LogFailureReported) return;
  p.host.LogFailureReported = true;
  const pc::DosFile& log = p.files.HostLog;
  std::string text = "the host log " + log.Path() + " cannot be written (" +
                     std::strerror(log.Error()) + "); host mode goes on without it";
  p.pc.machine.notices.Post(p.serial.PortIndex, {std::move(text)});
}

}  // namespace

std::string HostLogText(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (c == 0x7F) {
      out += "^?";
    } else if (c < 0x20 && !KeptAsItIs(c)) {
      out += '^';
      out += static_cast<char>(c + '@');
    } else if (c >= 0x80 && c < 0xA0) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%02X", c);
      out += escaped;
    } else {
      out += ch;
    }
  }
  return out;
}

void HostLogWrite(Program& p, std::string_view text) {
  if (!p.flags.HostLogOpen) return;
  if (!p.files.HostLog.Write(HostLogText(text))) ReportFailure(p);
}

void HostLogFlush(Program& p) {
  if (!p.flags.HostLogOpen) return;
  if (!p.files.HostLog.Flush()) ReportFailure(p);
}

}  // namespace quorvel
