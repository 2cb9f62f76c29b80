// Where the suite keeps its folders when no setting names them.
#include "platform/base/machine.h"

#include <cstdlib>
#include <optional>
#include <string>

#include <gtest/gtest.h>

namespace {

// Sets or clears an environment variable for its life, then puts back what was there.
class ScopedVariable {
 public:
  ScopedVariable(const char* name, const char* value) : name_(name) {
    // The optional keeps an unset variable apart from one set to an empty text, so the destructor
    // knows whether to set or unset. The value is copied because setenv may invalidate the
    // pointer.
    if (const char* old = std::getenv(name)) previous_ = old;
    if (value)
      setenv(name, value, 1);
    else
      unsetenv(name);
  }
  ~ScopedVariable() {
    if (previous_)
      setenv(name_, previous_->c_str(), 1);
    else
      unsetenv(name_);
  }
  ScopedVariable(const ScopedVariable&) = delete;
  ScopedVariable& operator=(const ScopedVariable&) = delete;

 private:
  // Only the pointer is kept, so the name must outlive the object; the tests pass literals.
  const char* name_;
  std::optional<std::string> previous_;
};

TEST(StateFolder, FollowsTheUsersStateFolder) {
  struct Case {
    const char* state;
    const char* home;
    std::filesystem::path expected;
  };
  // The second row shows that an empty XDG_STATE_HOME counts as not set.
  const Case cases[] = {
      {"/srv/state", "/home/u", "/srv/state/tarnwell/air"},
      {"", "/home/u", "/home/u/.local/state/tarnwell/air"},
      {nullptr, "/home/u", "/home/u/.local/state/tarnwell/air"},
      {nullptr, nullptr, std::filesystem::temp_directory_path() / "tarnwell-air"},
  };
  for (const auto& c : cases) {
    // Both variables are controlled in every round and restored at its end, so neither the user's
    // environment nor the row before affects the result.
    ScopedVariable state("XDG_STATE_HOME", c.state);
    ScopedVariable home("HOME", c.home);
    EXPECT_EQ(platform::StateFolder("air"), c.expected) << (c.state ? c.state : "(no state)") << " "
                                                        << (c.home ? c.home : "(no home)");
  }
}

}  // namespace
