#pragma once
// Coroutines that wait without holding a thread. A Task suspends where it
// would wait and is resumed by the event loop that owns the awaited event;
// awaiting a Task runs it and continues the awaiting coroutine when it ends,
// without growing the stack (symmetric transfer).
//
// Tasks start lazily: nothing runs until the Task is awaited or spawned into
// a scope (platform/event_loop.h).
// An exception that leaves a Task is stored and thrown again where the Task
// is awaited.

#include <coroutine>
#include <cstddef>
#include <cstdint>
#include <new>
#include <exception>
#include <optional>
#include <type_traits>
#include <utility>

namespace tovamere::platform {

template <class T = void>
class Task;

namespace detail {

// Coroutine frames come from a small pool per thread of recently freed ones:
// a request awaits a dozen short tasks, and after the system calls the
// allocator would be its largest cost. The pool holds plain pointers, so a
// thread that ends leaves nothing to destroy. Sanitizer builds go straight
// to the allocator, so that a frame used after its end is still caught.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define TOVAMERE_FRAME_POOL 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define TOVAMERE_FRAME_POOL 0
#endif
#endif
#ifndef TOVAMERE_FRAME_POOL
#define TOVAMERE_FRAME_POOL 1
#endif

struct FramePool {
    static constexpr std::size_t granule = 64;
    static constexpr std::size_t classes = 32;  // frames up to 2 KiB
    static constexpr std::uint16_t kept = 64;   // per size, at most
    void* heads[classes];
    std::uint16_t counts[classes];
};

inline thread_local FramePool framePool{};

inline void* takeFrame(std::size_t size) {
    const std::size_t sizeClass = (size - 1) / FramePool::granule;
    if (!TOVAMERE_FRAME_POOL || sizeClass >= FramePool::classes) return ::operator new(size);
    FramePool& pool = framePool;
    if (void* frame = pool.heads[sizeClass]) {
        pool.heads[sizeClass] = *static_cast<void**>(frame);
        --pool.counts[sizeClass];
        return frame;
    }
    return ::operator new((sizeClass + 1) * FramePool::granule);
}

inline void giveFrame(void* frame, std::size_t size) noexcept {
    const std::size_t sizeClass = (size - 1) / FramePool::granule;
    if (!TOVAMERE_FRAME_POOL || sizeClass >= FramePool::classes) return ::operator delete(frame);
    FramePool& pool = framePool;
    if (pool.counts[sizeClass] == FramePool::kept) return ::operator delete(frame);
    *static_cast<void**>(frame) = pool.heads[sizeClass];
    pool.heads[sizeClass] = frame;
    ++pool.counts[sizeClass];
}

struct PromiseBase {
    static void* operator new(std::size_t size) { return takeFrame(size); }
    static void operator delete(void* frame, std::size_t size) noexcept { giveFrame(frame, size); }

    std::coroutine_handle<> continuation = std::noop_coroutine();
    std::exception_ptr failure;

    std::suspend_always initial_suspend() noexcept { return {}; }

    struct ResumeContinuation {
        bool await_ready() noexcept { return false; }
        template <class Promise>
        std::coroutine_handle<> await_suspend(std::coroutine_handle<Promise> done) noexcept {
            return done.promise().continuation;
        }
        void await_resume() noexcept {}
    };
    ResumeContinuation final_suspend() noexcept { return {}; }
    void unhandled_exception() noexcept { failure = std::current_exception(); }
};

template <class T>
struct Promise : PromiseBase {
    std::optional<T> value;
    Task<T> get_return_object() noexcept;
    template <class U>
    void return_value(U&& result) {
        value.emplace(std::forward<U>(result));
    }
    T take() {
        if (failure) std::rethrow_exception(failure);
        return std::move(*value);
    }
};

template <>
struct Promise<void> : PromiseBase {
    Task<void> get_return_object() noexcept;
    void return_void() noexcept {}
    void take() {
        if (failure) std::rethrow_exception(failure);
    }
};

}  // namespace detail

template <class T>
class [[nodiscard]] Task {
public:
    using promise_type = detail::Promise<T>;
    using Handle = std::coroutine_handle<promise_type>;

    Task() = default;
    explicit Task(Handle handle) noexcept : handle_(handle) {}
    Task(Task&& other) noexcept : handle_(std::exchange(other.handle_, {})) {}
    Task& operator=(Task&& other) noexcept {
        if (this != &other) {
            reset();
            handle_ = std::exchange(other.handle_, {});
        }
        return *this;
    }
    Task(const Task&) = delete;
    Task& operator=(const Task&) = delete;
    ~Task() { reset(); }

    bool await_ready() const noexcept { return false; }
    std::coroutine_handle<> await_suspend(std::coroutine_handle<> awaiting) noexcept {
        handle_.promise().continuation = awaiting;
        return handle_;
    }
    T await_resume() { return handle_.promise().take(); }

    // Whether it holds a coroutine (a default-made or moved-from one does not).
    bool valid() const noexcept { return static_cast<bool>(handle_); }

private:
    void reset() noexcept {
        if (handle_) handle_.destroy();
        handle_ = {};
    }
    Handle handle_;
};

namespace detail {

template <class T>
Task<T> Promise<T>::get_return_object() noexcept {
    return Task<T>(std::coroutine_handle<Promise<T>>::from_promise(*this));
}

inline Task<void> Promise<void>::get_return_object() noexcept {
    return Task<void>(std::coroutine_handle<Promise<void>>::from_promise(*this));
}

}  // namespace detail

// A result that is usually known at once and only sometimes needs waiting:
// either the value itself or a Task that produces it. Awaiting the first
// costs no coroutine frame.
template <class T>
class [[nodiscard]] Async {
public:
    using value_type = T;

    Async(T value) : value_(std::move(value)) {}  // NOLINT: implicit by design
    Async(Task<T> task) : task_(std::move(task)) {}  // NOLINT

    bool await_ready() const noexcept { return value_.has_value(); }
    std::coroutine_handle<> await_suspend(std::coroutine_handle<> awaiting) noexcept {
        return task_.await_suspend(awaiting);
    }
    T await_resume() { return value_ ? std::move(*value_) : task_.await_resume(); }

private:
    std::optional<T> value_;
    Task<T> task_;
};

namespace detail {

template <class T, class Next>
auto thenLater(Async<T> first, Next next) -> Task<typename std::invoke_result_t<Next, T>::value_type> {
    T value = co_await std::move(first);
    co_return co_await next(std::move(value));
}

}  // namespace detail

// Runs `next` with the result of `first` once it is in: at once when it is
// known already, otherwise in a frame of its own that awaits it. A sequence
// of steps that usually needs no wait is written once and costs a coroutine
// frame only when one of its steps does wait. `next` returns an Async.
template <class T, class Next>
auto then(Async<T> first, Next next) -> std::invoke_result_t<Next, T> {
    if (first.await_ready()) return next(first.await_resume());
    return detail::thenLater(std::move(first), std::move(next));
}

}  // namespace tovamere::platform
