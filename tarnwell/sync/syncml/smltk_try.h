// SMLTK_TRY(expr): returns the code of a failed toolkit step from the enclosing function. The
// variable's name is made unique so that steps nested in lambdas do not shadow each other.
#pragma once

#include "tarnwell/sync/syncml/smltk_codes.h"

#define SMLTK_TRY_NAME2(a, b) a##b
#define SMLTK_TRY_NAME(a, b) SMLTK_TRY_NAME2(a, b)
#define SMLTK_TRY(expr) SMLTK_TRY_AS(SMLTK_TRY_NAME(smltk_rc_, __COUNTER__), expr)
#define SMLTK_TRY_AS(rc, expr)                 \
  do {                                         \
    const ::tarnwell::tSMLTK_RET rc = (expr);  \
    if (rc != ::tarnwell::SMLTK_OK) return rc; \
  } while (0)
