#include "application/library/quillet/library_state.h"

namespace quillet {

int g_isClient = 0;
WString g_partnerName;
std::atomic<std::intptr_t> g_abortFlag{0};

}  // namespace quillet
