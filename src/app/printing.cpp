#include "app/printing.h"

#include <string>

#include "app/program.h"

namespace quorvel {
namespace {

void PrinterFailed(Program& p, const std::string& reason) {
  p.flags.PrinterOn = false;
  p.pc.crt.WriteLn();
  p.pc.crt.WriteLn("Printer not ready: " + reason);
}

}  // namespace

bool PrinterStart(Program& p) {
  std::string reason;
  if (p.pc.machine.printer.Ready(reason)) return true;
  PrinterFailed(p, reason);
  return false;
}

bool PrinterWrite(Program& p, std::string_view bytes) {
  std::string reason;
  if (p.pc.machine.printer.Write(bytes, reason)) return true;
  PrinterFailed(p, reason);
  return false;
}

}  // namespace quorvel
