#pragma once
// An allocator for large arrays that threads fill side by side.
#include <memory>
#include <new>
#include <type_traits>
#include <utility>

namespace ormavex {

/// An allocator that leaves new elements of a trivial type unwritten, so that a
/// large array sized up front is first touched by the threads that fill it.
template <class T>
struct UnwrittenAllocator : std::allocator<T> {
    static_assert(std::is_trivially_default_constructible_v<T>);
    template <class U>
    struct rebind {
        using other = UnwrittenAllocator<U>;
    };
    UnwrittenAllocator() = default;
    template <class U>
    UnwrittenAllocator(const UnwrittenAllocator<U>&) noexcept {}
    template <class U>
    void construct(U* p) noexcept {
        ::new (static_cast<void*>(p)) U;
    }
    template <class U, class... Args>
    void construct(U* p, Args&&... args) {
        ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }
};

}  // namespace ormavex
