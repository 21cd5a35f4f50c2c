// Whole-word atomic access to receiver-state words that several tasks share
// without a lock (the record layouts stay plain).
#pragma once

#include <atomic>

template <class T>
inline T LoadWord(T& word) {
    return std::atomic_ref<T>(word).load(std::memory_order_acquire);
}
template <class T, class V>
inline void StoreWord(T& word, V value) {
    std::atomic_ref<T>(word).store(static_cast<T>(value), std::memory_order_release);
}
