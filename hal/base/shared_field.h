// A field of a shared record that other tasks read or write meanwhile: read and
// written whole, without a lock (no order with other fields is promised).
#pragma once

#include <atomic>

namespace shared_field {

template <class T>
T Load(T& field) {
    return std::atomic_ref<T>(field).load(std::memory_order_relaxed);
}
template <class T>
void Store(T& field, T value) {
    std::atomic_ref<T>(field).store(value, std::memory_order_relaxed);
}

}  // namespace shared_field
