#pragma once

#include <utility>

// Unwraps a Result in a function that itself returns a Result (or Status):
//
//   ZARN_TRY(auto object, JsonObject::from(json, "request"));
//   ZARN_TRY(request.type, object.string("type"));
//
// Evaluates `expr` once. On failure the function returns the error unchanged; otherwise the
// value is moved into `lhs`, which may declare a new variable or name an existing one. It
// expands to several statements, so it cannot be the lone body of an unbraced `if`.
#define ZARN_TRY(lhs, expr) ZARN_TRY_IMPL_(lhs, expr, return, ZARN_TRY_NAME_(__LINE__))

// The same for a coroutine returning awaitable<Result<..>>: `co_return`s the error.
#define ZARN_CO_TRY(lhs, expr) ZARN_TRY_IMPL_(lhs, expr, co_return, ZARN_TRY_NAME_(__LINE__))

#define ZARN_TRY_NAME_(line) ZARN_TRY_JOIN_(zarn_try_result_, line)
#define ZARN_TRY_JOIN_(a, b) a##b
#define ZARN_TRY_IMPL_(lhs, expr, return_keyword, result)   \
  auto result = (expr);                                     \
  if (!result) return_keyword std::move(result).error();    \
  lhs = std::move(result).value()
