// The entry points of the suite's deliverables. Each deliverable is a shared library built with
// hidden visibility (tw_suite_library in cmake/Project.cmake): what its code marks SUITE_API is
// exported, everything else stays inside, so that two deliverables may carry the same inner module
// (the trace helper) without either seeing the other's.
#pragma once

#define SUITE_API __attribute__((visibility("default")))
