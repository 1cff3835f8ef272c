#pragma once
// An owning, 64-byte aligned array of trivially copyable values. Allocation
// happens only in Allocate; element access and Data() never allocate.

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <new>
#include <type_traits>
#include <utility>

namespace sondrell {

template <typename T>
class AlignedBuffer {
    // Elements are zeroed with memset and freed without running destructors, so T must be a plain
    // value.
    static_assert(std::is_trivially_copyable<T>::value, "AlignedBuffer holds plain values");

public:
    static constexpr std::size_t kAlignment = 64;

    AlignedBuffer() = default;
    explicit AlignedBuffer(std::size_t count) { Allocate(count); }
    ~AlignedBuffer() { Release(); }

    AlignedBuffer(const AlignedBuffer&) = delete;
    AlignedBuffer& operator=(const AlignedBuffer&) = delete;
    AlignedBuffer(AlignedBuffer&& other) noexcept
        : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)) {}
    AlignedBuffer& operator=(AlignedBuffer&& other) noexcept {
        // Without this test a self-move would free the block before taking it over.
        if (this != &other) {
            Release();
            data_ = std::exchange(other.data_, nullptr);
            size_ = std::exchange(other.size_, 0);
        }
        return *this;
    }

    // count zeroed elements: the current storage, cleared, when it has the
    // same size (a chain configured again keeps its pages), else new storage
    // in place of it.
    void Allocate(std::size_t count) {
        const std::size_t bytes = ((count * sizeof(T) + kAlignment - 1) / kAlignment) * kAlignment;
        if (data_ != nullptr && count == size_) {
            std::memset(static_cast<void*>(data_), 0, bytes);
            return;
        }
        Release();
        if (count == 0) return;
#if defined(_WIN32)
        data_ = static_cast<T*>(_aligned_malloc(bytes, kAlignment));
#else
        data_ = static_cast<T*>(std::aligned_alloc(kAlignment, bytes));
#endif
        if (data_ == nullptr) throw std::bad_alloc();
        std::memset(static_cast<void*>(data_), 0, bytes);
        size_ = count;
    }

    // Resetting both fields makes a repeated call harmless, as when ~ChannelProcessor releases its
    // arrays before their own destructors run.
    void Release() noexcept {
        if (data_ != nullptr) {
#if defined(_WIN32)
            _aligned_free(data_);
#else
            std::free(data_);
#endif
        }
        data_ = nullptr;
        size_ = 0;
    }

    void Clear() noexcept {
        if (data_ != nullptr) std::memset(static_cast<void*>(data_), 0, size_ * sizeof(T));
    }

    T* Data() noexcept { return data_; }
    const T* Data() const noexcept { return data_; }
    std::size_t Size() const noexcept { return size_; }
    bool Empty() const noexcept { return size_ == 0; }
    T& operator[](std::size_t i) noexcept { return data_[i]; }
    const T& operator[](std::size_t i) const noexcept { return data_[i]; }

private:
    T* data_ = nullptr;
    std::size_t size_ = 0;
};

}  // namespace sondrell
