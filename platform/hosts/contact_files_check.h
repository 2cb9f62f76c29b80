// Test support: every .contact file of this machine's Contacts folder checked by xmllint against
// the schema kept beside them.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "platform/hosts/contact_folder.h"

namespace platform::hosts::testing {

inline void ExpectContactFilesPassTheSchema() {
  HRESULT hr = E_FAIL;
  auto folder = contacts::ContactFolder::Open(&hr);
  ASSERT_TRUE(folder);
  for (const auto& file : folder->Files()) {
    const std::string command = "xmllint --noout --schema '" + (file.parent_path() / "contact.xsd").string() + "' '" +
                                file.string() + "' 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string output;
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, pipe)) output += buffer;
    EXPECT_EQ(pclose(pipe), 0) << file << ": " << output;
  }
}

}  // namespace platform::hosts::testing
