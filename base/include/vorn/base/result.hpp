#pragma once
// A value or an error, never both. Errors are values in this program: nothing throws across
// a layer boundary.
#include <cassert>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

namespace vorn::base {

// Stands for "no value" in results of operations that return nothing.
using Unit = std::monostate;

template <class E>
struct Err {
    E error;
};

template <class E>
Err<std::decay_t<E>> err(E&& e) {
    return Err<std::decay_t<E>>{std::forward<E>(e)};
}

template <class T, class E = std::string>
class [[nodiscard]] Result {
  public:
    using value_type = T;
    using error_type = E;

    Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}
    template <class E2>
    Result(Err<E2> e) : v_(std::in_place_index<1>, E(std::move(e.error))) {}

    bool ok() const { return v_.index() == 0; }
    explicit operator bool() const { return ok(); }

    T& value() & {
        assert(ok());
        return std::get<0>(v_);
    }
    const T& value() const& {
        assert(ok());
        return std::get<0>(v_);
    }
    T&& value() && {
        assert(ok());
        return std::get<0>(std::move(v_));
    }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }

    E& error() & {
        assert(!ok());
        return std::get<1>(v_);
    }
    const E& error() const& {
        assert(!ok());
        return std::get<1>(v_);
    }
    E&& error() && {
        assert(!ok());
        return std::get<1>(std::move(v_));
    }

    // `f(value)` returns a Result with the same error type; an error passes through untouched.
    template <class F>
    auto and_then(F&& f) && {
        using Next = std::invoke_result_t<F, T&&>;
        static_assert(std::is_same_v<typename Next::error_type, E>,
                      "and_then: the next step must fail with the same error type");
        if (!ok()) return Next(Err<E>{std::move(*this).error()});
        return std::forward<F>(f)(std::move(*this).value());
    }
    template <class F>
    auto and_then(F&& f) const& {
        using Next = std::invoke_result_t<F, const T&>;
        static_assert(std::is_same_v<typename Next::error_type, E>,
                      "and_then: the next step must fail with the same error type");
        if (!ok()) return Next(Err<E>{error()});
        return std::forward<F>(f)(value());
    }

    // `f(value)` returns a plain value, which becomes the new Result's value.
    template <class F>
    auto transform(F&& f) && {
        using U = std::invoke_result_t<F, T&&>;
        if (!ok()) return Result<U, E>(Err<E>{std::move(*this).error()});
        return Result<U, E>(std::forward<F>(f)(std::move(*this).value()));
    }

    // `f(error)` returns the new error; a value passes through untouched.
    template <class F>
    auto transform_error(F&& f) && {
        using E2 = std::invoke_result_t<F, E&&>;
        if (!ok()) return Result<T, E2>(Err<E2>{std::forward<F>(f)(std::move(*this).error())});
        return Result<T, E2>(std::move(*this).value());
    }
    template <class F>
    auto transform_error(F&& f) const& {
        using E2 = std::invoke_result_t<F, const E&>;
        if (!ok()) return Result<T, E2>(Err<E2>{std::forward<F>(f)(error())});
        return Result<T, E2>(value());
    }

  private:
    std::variant<T, E> v_;
};

}  // namespace vorn::base
