// The recording program that stands in for the maker's outside programs (outside_programs.h): it
// notes its command line and ends with 0.
#include "platform/hosts/outside_programs.h"
#include "platform/kernel/processes.h"
#include "platform/processes/process_calls.h"

int main() {
  platform::processes::StartProgram();
  platform::hosts::RecordProgramStart(GetCommandLineA());
  return platform::kernel::EndProgram(0);
}
