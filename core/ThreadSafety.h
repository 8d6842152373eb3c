#pragma once
// Lock rules the compiler checks: Clang's thread-safety attributes (-Wthread-safety), which
// ./test.sh runs over the libraries. Other compilers see nothing.
//
// A type that is a lock is a CAPABILITY; a member written or read only under a lock is
// GUARDED_BY it (PT_GUARDED_BY for what a pointer member points to); a function that expects
// a lock held says REQUIRES (or REQUIRES_SHARED); one that must be called without it, EXCLUDES.
// Where the analysis cannot follow a lock (taken in another function, through a list of
// mutexes), the function asserts it with MutexBase::AssertHeld (SharedMutex::AssertHeldShared
// for a shared hold).

#if defined(__clang__)
#define TESSAROTH_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define TESSAROTH_THREAD_ANNOTATION(x)
#endif

#define CAPABILITY(name) TESSAROTH_THREAD_ANNOTATION(capability(name))
#define SCOPED_CAPABILITY TESSAROTH_THREAD_ANNOTATION(scoped_lockable)
#define GUARDED_BY(lock) TESSAROTH_THREAD_ANNOTATION(guarded_by(lock))
#define PT_GUARDED_BY(lock) TESSAROTH_THREAD_ANNOTATION(pt_guarded_by(lock))
#define REQUIRES(...) TESSAROTH_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define REQUIRES_SHARED(...) TESSAROTH_THREAD_ANNOTATION(requires_shared_capability(__VA_ARGS__))
#define EXCLUDES(...) TESSAROTH_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
#define ACQUIRE(...) TESSAROTH_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define ACQUIRE_SHARED(...) TESSAROTH_THREAD_ANNOTATION(acquire_shared_capability(__VA_ARGS__))
#define RELEASE(...) TESSAROTH_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define RELEASE_SHARED(...) TESSAROTH_THREAD_ANNOTATION(release_shared_capability(__VA_ARGS__))
#define RELEASE_GENERIC(...) TESSAROTH_THREAD_ANNOTATION(release_generic_capability(__VA_ARGS__))
#define ASSERT_CAPABILITY(x) TESSAROTH_THREAD_ANNOTATION(assert_capability(x))
#define ASSERT_SHARED_CAPABILITY(x) TESSAROTH_THREAD_ANNOTATION(assert_shared_capability(x))
#define RETURN_CAPABILITY(x) TESSAROTH_THREAD_ANNOTATION(lock_returned(x))
/// For the few functions whose locking the analysis cannot follow; say why next to it.
#define NO_THREAD_SAFETY_ANALYSIS TESSAROTH_THREAD_ANNOTATION(no_thread_safety_analysis)
