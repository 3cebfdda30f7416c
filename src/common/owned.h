// Ownership of the core's big buffers without exceptions: a holder frees its buffer once,
// when the scope that holds it ends, with the release that matches the allocation, so that
// no early return can leak it or free it twice. Nothing here throws or allocates.
#ifndef QUILL_OWNED_H
#define QUILL_OWNED_H

#include <cstdint>
#include <cstdlib>

namespace quill {

// Owns p (null: nothing) of `size` units and gives it to release(p, size) at the end.
template <typename T> class Owned {
  public:
    using Release = void (*)(T *, uint64_t);

    Owned() noexcept = default;
    Owned(T *p, uint64_t size, Release release) noexcept : p_(p), size_(size), release_(release) {}
    ~Owned() { reset(); }
    Owned(const Owned &) = delete;
    Owned &operator=(const Owned &) = delete;
    Owned(Owned &&o) noexcept : p_(o.p_), size_(o.size_), release_(o.release_) { o.p_ = nullptr; }
    Owned &operator=(Owned &&o) noexcept {
        if (this != &o) {
            reset();
            p_ = o.p_;
            size_ = o.size_;
            release_ = o.release_;
            o.p_ = nullptr;
        }
        return *this;
    }

    T *get() const noexcept { return p_; }
    explicit operator bool() const noexcept { return p_ != nullptr; }
    // Frees the buffer now.
    void reset() noexcept {
        if (p_) release_(p_, size_);
        p_ = nullptr;
    }
    // Gives the buffer up to the caller, who frees it.
    T *take() noexcept {
        T *p = p_;
        p_ = nullptr;
        return p;
    }

  private:
    T *p_ = nullptr;
    uint64_t size_ = 0;
    Release release_ = nullptr;
};

template <typename T> void release_malloc(T *p, uint64_t) {
    std::free(p);
}

// The release of a buffer whose own release takes the pointer alone (free_path_store, say).
template <typename T, void (*Free)(void *)> void release_with(T *p, uint64_t) {
    Free(p);
}

// A buffer of std::malloc (or calloc, realloc), freed with std::free.
template <typename T> Owned<T> owned_malloc(T *p) {
    return Owned<T>(p, 0, release_malloc<T>);
}

} // namespace quill

#endif
