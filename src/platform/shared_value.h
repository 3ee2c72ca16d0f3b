#pragma once
// One value the whole process shares, such as a layer's settings or a seam a test fills
// in: set from any thread, read as a copy from any other.

#include <mutex>
#include <utility>

namespace platform {

template <class T> class SharedValue {
public:
    void Set(T value) {
        std::lock_guard lock(mutex_);
        value_ = std::move(value);
    }
    T Get() const {
        std::lock_guard lock(mutex_);
        return value_;
    }

private:
    mutable std::mutex mutex_;
    T value_{};
};

} // namespace platform
