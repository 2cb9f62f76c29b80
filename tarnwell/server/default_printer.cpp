#include "tarnwell/server/default_printer.h"

namespace tarnwell {

std::atomic<BOOL> g_startupPrinterFlag{FALSE};

void CDefaultPrinter::Clear() {}

BOOL CDefaultPrinter::Update(std::atomic<BOOL>*) { return FALSE; }

std::string CDefaultPrinter::CurrentName() const { return {}; }

CDefaultPrinter& StartupPrinterTracker() {
  static CDefaultPrinter tracker;
  return tracker;
}

}  // namespace tarnwell
