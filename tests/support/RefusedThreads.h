// A test program that answers pthread_create itself: a thread that holds a
// NoThreadsHere gets EAGAIN for every thread it tries to start, as on a
// system that has no thread to give; every other call goes on to the real
// one (through the sanitizer's, if any). Include it in one source of a
// program only: it defines pthread_create for the whole program.
#pragma once

#include <dlfcn.h>
#include <pthread.h>

#include <cerrno>

namespace refusedthreads
{
inline thread_local bool t_refuse = false;

// Refuses threads to the calling thread while it lives.
class NoThreadsHere
{
public:
    NoThreadsHere() { t_refuse = true; }
    ~NoThreadsHere() { t_refuse = false; }
    NoThreadsHere(const NoThreadsHere&) = delete;
    NoThreadsHere& operator=(const NoThreadsHere&) = delete;
};
} // namespace refusedthreads

extern "C" int pthread_create(pthread_t* thread, const pthread_attr_t* attributes, void* (*start)(void*),
                              void* argument)
{
    using Create = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);
    static const auto real = reinterpret_cast<Create>(dlsym(RTLD_NEXT, "pthread_create"));
    if (refusedthreads::t_refuse)
        return EAGAIN;
    return real(thread, attributes, start, argument);
}
