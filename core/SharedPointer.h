#pragma once
#include <atomic>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <type_traits>
#include <utility>

template <class T> class SharedPointer;
template <class T> class WeakPointer;
template <class T> class EnableSharedFromThis;

namespace detail {

/// Separately allocated bookkeeping of one shared object. `weak` counts the weak handles plus
/// one reference that all strong handles hold together while `strong` is above 0.
struct SharedCounter_t {
    std::atomic<int64_t> strong{1};
    std::atomic<int64_t> weak{1};
};

// Deleting through a base pointer is only sound when the base has a virtual destructor.
template <class T, class U> constexpr void CheckDeletableAs() {
    // Sharing a handle of the same class asks nothing of it, so that a layer that only knows the
    // class's name may pass its handles on.
    if constexpr (!std::is_same_v<std::remove_cv_t<U>, std::remove_cv_t<T>>)
        static_assert(std::has_virtual_destructor_v<T>,
                      "the object would be deleted through a base without a virtual destructor");
}

/// Deletes the object of the last strong handle. A class whose handles are dropped where it is
/// only declared specialises this (declared beside the class's name, defined where the class is
/// complete), so that the deletion is compiled once.
template <class T> void DeleteShared(T* object) noexcept {
    static_assert(sizeof(T) > 0, "deleting an incomplete type");
    delete object;
}

inline void ReleaseWeak(SharedCounter_t* counter) {
    if (counter && counter->weak.fetch_sub(1) == 1)
        delete counter;
}

} // namespace detail

/// Reference-counted handle of a shared object. The object is deleted (through its virtual
/// destructor when it has one) by the thread that drops the last strong handle.
/// One handle must not be written by one thread while another uses it; different handles to
/// the same object may be used on any threads at once.
template <class T> class SharedPointer {
public:
    using element_type = T;

    SharedPointer() noexcept = default;
    SharedPointer(std::nullptr_t) noexcept {}

    /// Adopts `object` (null gives an empty handle). Adopting one object twice is not allowed.
    /// If the counter block cannot be allocated the object is deleted and std::bad_alloc thrown.
    template <class U>
        requires std::is_convertible_v<U*, T*>
    explicit SharedPointer(U* object) {
        detail::CheckDeletableAs<T, U>();
        if (!object)
            return;
        try {
            counter_ = new detail::SharedCounter_t;
        } catch (...) {
            delete object;
            throw;
        }
        object_ = object;
        if constexpr (requires { typename U::SharedFromThisType; })
            AdoptSelf<typename U::SharedFromThisType>(object);
    }

    SharedPointer(const SharedPointer& other) noexcept : object_(other.object_), counter_(other.counter_) {
        AddStrong();
    }
    SharedPointer(SharedPointer&& other) noexcept
        : object_(std::exchange(other.object_, nullptr)), counter_(std::exchange(other.counter_, nullptr)) {}

    /// Shares the object of a handle of a derived class, seen as this class.
    template <class U>
        requires(!std::is_same_v<U, T> && std::is_convertible_v<U*, T*>)
    SharedPointer(const SharedPointer<U>& other) noexcept : object_(other.object_), counter_(other.counter_) {
        detail::CheckDeletableAs<T, U>();
        AddStrong();
    }
    template <class U>
        requires(!std::is_same_v<U, T> && std::is_convertible_v<U*, T*>)
    SharedPointer(SharedPointer<U>&& other) noexcept
        : object_(std::exchange(other.object_, nullptr)), counter_(std::exchange(other.counter_, nullptr)) {
        detail::CheckDeletableAs<T, U>();
    }

    /// Checked conversion from a handle of a base class: shares the object when its run-time
    /// type is T or derived from T; otherwise (or when `other` is empty) gives an empty handle.
    /// (Adding const to the same class is the plain conversion above, not this one.)
    template <class U>
        requires(!std::is_same_v<std::remove_cv_t<U>, std::remove_cv_t<T>> && std::is_base_of_v<U, T> &&
                 std::is_polymorphic_v<U>)
    explicit SharedPointer(const SharedPointer<U>& other) noexcept {
        if (T* object = dynamic_cast<T*>(other.object_)) {
            object_ = object;
            counter_ = other.counter_;
            AddStrong();
        }
    }

    ~SharedPointer() { ReleaseReference(); }

    // Copy first, release afterwards: `p = p->next` must not destroy `next` before it is copied.
    SharedPointer& operator=(const SharedPointer& other) noexcept {
        SharedPointer(other).Swap(*this);
        return *this;
    }
    // A self move changes nothing.
    SharedPointer& operator=(SharedPointer&& other) noexcept {
        SharedPointer(std::move(other)).Swap(*this);
        return *this;
    }
    SharedPointer& operator=(std::nullptr_t) noexcept {
        Release();
        return *this;
    }

    /// Drops this handle's reference (deleting the object when it was the last) and leaves the
    /// handle empty.
    void Release() noexcept {
        ReleaseReference();
        object_ = nullptr;
        counter_ = nullptr;
    }

    /// Drops the current reference and adopts `object` as the constructor does.
    template <class U>
        requires std::is_convertible_v<U*, T*>
    void Reset(U* object) {
        SharedPointer(object).Swap(*this);
    }
    void Reset(std::nullptr_t = nullptr) noexcept { Release(); }

    void Swap(SharedPointer& other) noexcept {
        std::swap(object_, other.object_);
        std::swap(counter_, other.counter_);
    }

    T* get() const noexcept { return object_; }
    T* operator->() const noexcept { return object_; }
    T& operator*() const noexcept { return *object_; }
    explicit operator bool() const noexcept { return object_ != nullptr; }
    /// The number of strong handles of the object (0 for an empty handle): a snapshot that other
    /// threads may change at once, meaningful to an owner that knows who else can hold one.
    int64_t GetStrongCount() const noexcept { return counter_ ? counter_->strong.load() : 0; }

    friend bool operator==(const SharedPointer& a, std::nullptr_t) noexcept { return a.object_ == nullptr; }
    template <class U> friend bool operator==(const SharedPointer& a, const SharedPointer<U>& b) noexcept {
        return a.get() == b.get();
    }
    template <class U>
    friend std::strong_ordering operator<=>(const SharedPointer& a, const SharedPointer<U>& b) noexcept {
        return std::compare_three_way()(a.get(), b.get());
    }

private:
    template <class> friend class SharedPointer;
    template <class> friend class WeakPointer;

    SharedPointer(T* object, detail::SharedCounter_t* counter) noexcept : object_(object), counter_(counter) {}

    void AddStrong() noexcept {
        if (counter_)
            counter_->strong.fetch_add(1);
    }

    // Gives an object that derives from EnableSharedFromThis<S> its weak handle to itself.
    template <class S, class U> void AdoptSelf(U* object) noexcept {
        auto& base = static_cast<const EnableSharedFromThis<S>&>(*object);
        base.self_ = WeakPointer<S>(const_cast<S*>(static_cast<const S*>(object)), counter_);
    }

    // Leaves the fields as they are; callers overwrite them.
    void ReleaseReference() noexcept {
        if (!counter_ || counter_->strong.fetch_sub(1) != 1)
            return;
        // The block may go before the object: the object never touches its own block.
        detail::ReleaseWeak(counter_);
        detail::DeleteShared(object_);
    }

    T* object_ = nullptr;
    detail::SharedCounter_t* counter_ = nullptr;
};

/// Non-owning companion of SharedPointer: keeps the bookkeeping alive, not the object.
template <class T> class WeakPointer {
public:
    WeakPointer() noexcept = default;
    template <class U>
        requires std::is_convertible_v<U*, T*>
    WeakPointer(const SharedPointer<U>& shared) noexcept : object_(shared.object_), counter_(shared.counter_) {
        detail::CheckDeletableAs<T, U>();
        AddWeak();
    }
    WeakPointer(const WeakPointer& other) noexcept : object_(other.object_), counter_(other.counter_) { AddWeak(); }
    WeakPointer(WeakPointer&& other) noexcept
        : object_(std::exchange(other.object_, nullptr)), counter_(std::exchange(other.counter_, nullptr)) {}
    ~WeakPointer() { detail::ReleaseWeak(counter_); }

    WeakPointer& operator=(const WeakPointer& other) noexcept {
        WeakPointer(other).Swap(*this);
        return *this;
    }
    WeakPointer& operator=(WeakPointer&& other) noexcept {
        WeakPointer(std::move(other)).Swap(*this);
        return *this;
    }

    /// A strong handle to the object while it still lives, else an empty handle. Never revives
    /// an object whose last strong handle is gone, even when that release runs concurrently.
    SharedPointer<T> Lock() const noexcept {
        if (!counter_)
            return {};
        int64_t strong = counter_->strong.load();
        while (strong != 0) {
            if (counter_->strong.compare_exchange_weak(strong, strong + 1))
                return SharedPointer<T>(object_, counter_);
        }
        return {};
    }

    /// Drops this handle's weak reference and leaves it empty.
    void Reset() noexcept { WeakPointer().Swap(*this); }
    /// True when the handle is empty or its object is gone. A live answer may be stale at once.
    bool Expired() const noexcept { return !counter_ || counter_->strong.load() == 0; }
    /// Identity of the shared object's bookkeeping, stable after the object is gone; null when
    /// empty. Orders and finds weak handles without touching the object.
    const void* OwnerKey() const noexcept { return counter_; }

    void Swap(WeakPointer& other) noexcept {
        std::swap(object_, other.object_);
        std::swap(counter_, other.counter_);
    }

private:
    template <class> friend class SharedPointer;

    // Shares the bookkeeping of a live strong handle.
    WeakPointer(T* object, detail::SharedCounter_t* counter) noexcept : object_(object), counter_(counter) {
        AddWeak();
    }

    void AddWeak() noexcept {
        if (counter_)
            counter_->weak.fetch_add(1);
    }

    T* object_ = nullptr;
    detail::SharedCounter_t* counter_ = nullptr;
};

/// Base of a class whose objects hand out handles to themselves (a callback that receives only
/// a reference and must keep the object alive or pass it on). The first SharedPointer that
/// adopts the object fills in its weak handle to itself; copies of the object do not inherit it.
template <class T> class EnableSharedFromThis {
public:
    using SharedFromThisType = T;

    /// A strong handle to this object; empty when no SharedPointer holds it (yet), or while its
    /// last one is being released.
    SharedPointer<T> SharedFromThis() const noexcept { return self_.Lock(); }
    WeakPointer<T> WeakFromThis() const noexcept { return self_; }

protected:
    EnableSharedFromThis() noexcept = default;
    EnableSharedFromThis(const EnableSharedFromThis&) noexcept {}
    EnableSharedFromThis& operator=(const EnableSharedFromThis&) noexcept { return *this; }
    ~EnableSharedFromThis() = default;

private:
    template <class> friend class SharedPointer;
    mutable WeakPointer<T> self_;
};

template <class T> struct std::hash<SharedPointer<T>> {
    size_t operator()(const SharedPointer<T>& p) const noexcept { return std::hash<T*>()(p.get()); }
};
