// Radio-mode detection and the Windows radio's notifications, as the stack declares them. The
// bodies in radio_mode.cpp stand in until the stack's own detection is linked: no radio is found
// and nothing is registered.
#pragma once

#include "tarnwell/stack/ms_adapter.h"
