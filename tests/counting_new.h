// Replaces the global allocation operators of a test program with ones that
// count every operator new in g_news, for the tests that show a path allocates
// nothing.  Included by one source file of the program only.
#pragma once

#include <atomic>
#include <cstdlib>
#include <new>

namespace {
std::atomic<long> g_news{0};
// Releases what the replaced operator new took from malloc (through a pointer, so
// the compiler does not pair it with the operator).
void (*volatile g_release)(void*) = std::free;
}  // namespace

void* operator new(std::size_t n) {
    g_news.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(n ? n : 1)) return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t n) {
    return operator new(n);
}
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
    g_news.fetch_add(1, std::memory_order_relaxed);
    return std::malloc(n ? n : 1);
}
void* operator new[](std::size_t n, const std::nothrow_t& t) noexcept {
    return operator new(n, t);
}
void operator delete(void* p) noexcept {
    g_release(p);
}
void operator delete(void* p, std::size_t) noexcept {
    g_release(p);
}
void operator delete[](void* p) noexcept {
    g_release(p);
}
void operator delete[](void* p, std::size_t) noexcept {
    g_release(p);
}
void operator delete(void* p, const std::nothrow_t&) noexcept {
    g_release(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept {
    g_release(p);
}
