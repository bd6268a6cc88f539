/*
 * Gives each Clang thread-safety attribute a ZARN_ macro taking the same arguments, all built on
 * ZARN_THREAD_ANNOTATION_, so this one switch turns every annotation on or off together.
 */
#pragma once

// Clang's thread-safety annotations (-Wthread-safety): which mutex guards a member, which
// functions take or need it. Other compilers see nothing.
#if defined(__clang__)
#define ZARN_THREAD_ANNOTATION_(x) __attribute__((x))
#else
// Expands to nothing, so annotated declarations compile unchanged.
#define ZARN_THREAD_ANNOTATION_(x)
#endif

#define ZARN_CAPABILITY(name) ZARN_THREAD_ANNOTATION_(capability(name))
#define ZARN_SCOPED_CAPABILITY ZARN_THREAD_ANNOTATION_(scoped_lockable)
#define ZARN_GUARDED_BY(mutex) ZARN_THREAD_ANNOTATION_(guarded_by(mutex))
#define ZARN_PT_GUARDED_BY(mutex) ZARN_THREAD_ANNOTATION_(pt_guarded_by(mutex))
#define ZARN_ACQUIRED_BEFORE(...) ZARN_THREAD_ANNOTATION_(acquired_before(__VA_ARGS__))
#define ZARN_REQUIRES(...) ZARN_THREAD_ANNOTATION_(requires_capability(__VA_ARGS__))
#define ZARN_ACQUIRE(...) ZARN_THREAD_ANNOTATION_(acquire_capability(__VA_ARGS__))
#define ZARN_RELEASE(...) ZARN_THREAD_ANNOTATION_(release_capability(__VA_ARGS__))
#define ZARN_TRY_ACQUIRE(...) ZARN_THREAD_ANNOTATION_(try_acquire_capability(__VA_ARGS__))
#define ZARN_EXCLUDES(...) ZARN_THREAD_ANNOTATION_(locks_excluded(__VA_ARGS__))
#define ZARN_RETURN_CAPABILITY(x) ZARN_THREAD_ANNOTATION_(lock_returned(x))
// Turns the analysis off for one function, such as one that touches guarded state under a lock the
// analysis cannot link to it.
#define ZARN_NO_THREAD_SAFETY_ANALYSIS ZARN_THREAD_ANNOTATION_(no_thread_safety_analysis)
