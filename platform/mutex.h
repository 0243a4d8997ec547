// A plain mutex and its scoped lock, annotated for Clang's thread-safety analysis
// (-Wthread-safety), so that which fields a lock guards and which functions expect it held is
// checked at compile time. Under other compilers the annotations are empty.
#pragma once

#include <mutex>

#if defined(__clang__)
#define QL_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define QL_THREAD_ANNOTATION(x)
#endif

#define QL_CAPABILITY(name) QL_THREAD_ANNOTATION(capability(name))
#define QL_SCOPED_CAPABILITY QL_THREAD_ANNOTATION(scoped_lockable)
#define QL_GUARDED_BY(lock) QL_THREAD_ANNOTATION(guarded_by(lock))
#define QL_PT_GUARDED_BY(lock) QL_THREAD_ANNOTATION(pt_guarded_by(lock))
#define QL_REQUIRES(...) QL_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define QL_EXCLUDES(...) QL_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
#define QL_ACQUIRE(...) QL_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define QL_RELEASE(...) QL_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define QL_NO_THREAD_SAFETY_ANALYSIS QL_THREAD_ANNOTATION(no_thread_safety_analysis)

namespace platform {

class QL_CAPABILITY("mutex") Mutex {
public:
    void lock() QL_ACQUIRE() { m_mutex.lock(); }
    void unlock() QL_RELEASE() { m_mutex.unlock(); }

private:
    std::mutex m_mutex;
};

// Holds a Mutex for its scope; Unlock and Lock let go of it around a wait in between.
class QL_SCOPED_CAPABILITY MutexLock {
public:
    explicit MutexLock(Mutex& mutex) QL_ACQUIRE(mutex) : m_mutex(mutex) { m_mutex.lock(); }
    ~MutexLock() QL_RELEASE() {
        if (m_held) m_mutex.unlock();
    }
    MutexLock(const MutexLock&) = delete;
    MutexLock& operator=(const MutexLock&) = delete;

    void Unlock() QL_RELEASE() {
        m_held = false;
        m_mutex.unlock();
    }
    void Lock() QL_ACQUIRE() {
        m_mutex.lock();
        m_held = true;
    }

private:
    Mutex& m_mutex;
    bool m_held = true;
};

}  // namespace platform
