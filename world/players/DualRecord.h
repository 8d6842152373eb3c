#pragma once
#include <optional>
#include <utility>

/// A player state record held in two copies: the primary copy, and room for a substitute copy
/// that stands in for it while the player's stored state is being switched (position loading,
/// an unfinished atomic change). Every read and write goes through the active copy. Not
/// copyable: the active pointer designates a member of this very object. Under the owner's lock.
template <class T> class DualRecord_t {
public:
    template <class... Args> explicit DualRecord_t(Args&&... args) : primary_(std::forward<Args>(args)...) {}
    DualRecord_t(const DualRecord_t&) = delete;
    DualRecord_t& operator=(const DualRecord_t&) = delete;
    // The substitute goes first, as it was made last.
    ~DualRecord_t() { substitute_.reset(); }

    T& operator*() { return *active_; }
    const T& operator*() const { return *active_; }
    T* operator->() { return active_; }
    const T* operator->() const { return active_; }
    T& Get() { return *active_; }
    const T& Get() const { return *active_; }

    /// The primary copy: the committed state whatever copy is active.
    T& GetPrimary() { return primary_; }
    const T& GetPrimary() const { return primary_; }

    /// True while the substitute copy is constructed.
    bool HasSubstitute() const { return substitute_.has_value(); }
    /// True while the substitute copy is the active one.
    bool IsSubstituteActive() const { return active_ != &primary_; }

    /// Makes a substitute copy of the primary copy (when there is none yet) and activates it.
    T& UseSubstitute() {
        if (!substitute_)
            substitute_.emplace(primary_);
        active_ = &*substitute_;
        return *active_;
    }
    /// Activates the primary copy again and destroys the substitute copy.
    void UsePrimary() {
        active_ = &primary_;
        substitute_.reset();
    }

private:
    T primary_;
    std::optional<T> substitute_;
    T* active_ = &primary_;
};
