// A task's own block for a large per-call buffer: declared
// `static thread_local TaskBlock<T> b;` it costs each thread's static storage
// (which the C library takes out of every thread's stack) one pointer, and only
// a task that uses it pays for the block, on the heap, once.
#pragma once

#include <memory>
#include <new>

template <typename T>
class TaskBlock {
  public:
    // The calling task's block, zeroed when first made; nullptr when memory is short.
    T* get() {
        if (!p_) p_.reset(new (std::nothrow) T());
        return p_.get();
    }

  private:
    std::unique_ptr<T> p_;
};
