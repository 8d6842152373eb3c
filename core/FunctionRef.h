#pragma once
// A borrowed callable: what a function takes for a callback it calls only during the call itself
// (the collision code's cell callbacks, the terrain's box scan). It never owns or copies the
// callable and never allocates, so the caller keeps the callable alive for the call it hands it
// to. It cannot be empty.
#include <memory>
#include <type_traits>
#include <utility>

template <class Signature>
class FunctionRef;

template <class R, class... A>
class FunctionRef<R(A...)> {
public:
    /// A plain function (or a pointer to one).
    template <class F>
        requires std::is_function_v<F> && std::is_invocable_r_v<R, F&, A...>
    FunctionRef(F* function) noexcept : call_(&CallFunction<F>) {
        target_.function = reinterpret_cast<void (*)()>(function);
    }
    /// Any other callable, borrowed by reference.
    template <class F>
        requires(!std::is_same_v<std::remove_cvref_t<F>, FunctionRef> && !std::is_pointer_v<std::decay_t<F>> &&
                 std::is_invocable_r_v<R, std::remove_reference_t<F>&, A...>)
    FunctionRef(F&& callable) noexcept : call_(&CallObject<std::remove_reference_t<F>>) {
        target_.object = const_cast<void*>(static_cast<const void*>(std::addressof(callable)));
    }

    R operator()(A... args) const { return call_(target_, std::forward<A>(args)...); }

private:
    union Target_t {
        void* object;
        void (*function)();
    };
    template <class F>
    static R CallFunction(Target_t t, A... args) {
        return reinterpret_cast<F*>(t.function)(std::forward<A>(args)...);
    }
    template <class F>
    static R CallObject(Target_t t, A... args) {
        return (*static_cast<F*>(t.object))(std::forward<A>(args)...);
    }

    Target_t target_{};
    R (*call_)(Target_t, A...);
};
