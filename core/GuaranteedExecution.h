#pragma once
#include <functional>
#include <utility>

/// Scope guard: holds one action and runs it exactly once when destroyed, however the scope
/// is left (an exception included). Empty and moved-from guards run nothing.
class guaranteed_execution {
public:
    guaranteed_execution() noexcept = default;
    explicit guaranteed_execution(std::function<void()> action) noexcept : action_(std::move(action)) {}
    guaranteed_execution(guaranteed_execution&& other) noexcept : action_(std::exchange(other.action_, nullptr)) {}
    /// Runs the action held so far (it must not be lost), then takes over the other's action.
    guaranteed_execution& operator=(guaranteed_execution&& other) noexcept {
        if (this != &other) {
            Run();
            action_ = std::exchange(other.action_, nullptr);
        }
        return *this;
    }
    guaranteed_execution(const guaranteed_execution&) = delete;
    guaranteed_execution& operator=(const guaranteed_execution&) = delete;
    ~guaranteed_execution() { Run(); }

    explicit operator bool() const noexcept { return bool(action_); }

private:
    // Empties the member before calling, so an action can never run twice.
    void Run() noexcept {
        if (std::function<void()> action = std::exchange(action_, nullptr))
            action();
    }

    std::function<void()> action_;
};
