#pragma once
// Scope guard: a temporary object handed to SafeGuard is freed when the last guard
// reference goes, also when an exception leaves the caller's scope.

#include <memory>

namespace foundation {

class TSafeObject {
public:
    TSafeObject() = default;
    template <class T>
    explicit TSafeObject(T* object)
        : object_(object), free_([](void* p) { delete static_cast<T*>(p); }) {}
    TSafeObject(const TSafeObject&) = delete;
    TSafeObject& operator=(const TSafeObject&) = delete;
    ~TSafeObject() {
        if (object_)
            free_(object_);
        object_ = nullptr;
    }

private:
    void* object_ = nullptr;
    void (*free_)(void*) = nullptr;
};

// The guard callers hold; copies share the one owned object.
using ISafeGuard = std::shared_ptr<TSafeObject>;

template <class T, class R> void SafeGuard(T* object, R*& reference, ISafeGuard& guard) {
    // The previous guard is released first, so its object is freed at this moment.
    guard.reset();
    guard = object ? std::make_shared<TSafeObject>(object) : std::make_shared<TSafeObject>();
    reference = object;
}

} // namespace foundation
