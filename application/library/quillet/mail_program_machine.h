// Test fixture support: a fresh machine set up with Windows Mail (its store library and contacts
// component registered, Windows Vista reported), the multithreaded apartment entered, and the
// stand-ins' faults cleared again at the end.
#pragma once

#include <gtest/gtest.h>

#include "platform/base/version.h"
#include "platform/com/apartment.h"
#include "platform/com/inproc_server.h"
#include "platform/hosts/contacts_library.h"
#include "platform/hosts/mail_store_faults.h"
#include "platform/hosts/mail_store_library.h"
#include "platform/testing/temp_machine.h"

namespace quillet::testing {

class MailProgramMachine {
 public:
  MailProgramMachine() : version_(platform::version::Machine()) {
    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
    platform::hosts::SetUpMailProgram(platform::hosts::MailProgram::kWindowsMail);
  }
  ~MailProgramMachine() {
    platform::hosts::mail::WriteFaults({});
    platform::hosts::WriteContactsFaults({});
    CoFreeUnusedLibraries();
    CoUninitialize();
    platform::version::SetMachine(version_);
  }
  MailProgramMachine(const MailProgramMachine&) = delete;
  MailProgramMachine& operator=(const MailProgramMachine&) = delete;

 private:
  platform::testing::TempMachine machine_;
  platform::version::WindowsVersion version_;
};

}  // namespace quillet::testing
