// Two small shared libraries that each carry the trace helper, for the test that each deliverable
// keeps its own mask.
#pragma once

#include <cstdint>

std::int32_t ProbeOneMask();
void ProbeOneReset();
std::int32_t ProbeTwoMask();
void ProbeTwoReset();
