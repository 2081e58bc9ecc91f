// Fixed-size arrays with 1-based, first-index-fastest accessors, so that code
// reads like the formulas: SMAT(i, j, u), UNT(10, u), OCC(m).
#pragma once

#include <sys/mman.h>

#include <array>
#include <cstddef>
#include <cstdlib>
#include <new>
#include <vector>

namespace kreno {

// A block of whole 2 MB pages, aligned to them and asked for as transparent
// huge pages (the kernel's "madvise" mode): one page fault per 2 MB instead
// of 512, where a fault costs microseconds under a hypervisor. Pages the
// kernel refuses stay small. Freed with std::free.
inline constexpr std::size_t HUGE_PAGE = std::size_t{2} << 20;
inline void* huge_page_block(std::size_t bytes) {
    const std::size_t rounded = (bytes + HUGE_PAGE - 1) / HUGE_PAGE * HUGE_PAGE;
    void* p = std::aligned_alloc(HUGE_PAGE, rounded);
    if (!p) throw std::bad_alloc();
#ifdef MADV_HUGEPAGE
    (void)::madvise(p, rounded, MADV_HUGEPAGE);
#endif
    return p;
}

// An allocator for a job's large arrays (real-space S and H, their packed
// pairs: megabytes written once, read at every point): blocks from 512 KB
// on are huge-page blocks; smaller ones come from the heap.
template <class T>
struct LargePages : std::allocator<T> {
    static constexpr std::size_t kLarge = std::size_t{512} << 10;
    template <class U>
    struct rebind {
        using other = LargePages<U>;
    };
    LargePages() = default;
    template <class U>
    LargePages(const LargePages<U>&) noexcept {}
    T* allocate(std::size_t n) {
        if (n * sizeof(T) < kLarge) return std::allocator<T>::allocate(n);
        return static_cast<T*>(huge_page_block(n * sizeof(T)));
    }
    void deallocate(T* p, std::size_t n) noexcept {
        if (n * sizeof(T) < kLarge) std::allocator<T>::deallocate(p, n);
        else std::free(p);
    }
    template <class U>
    bool operator==(const LargePages<U>&) const noexcept {
        return true;
    }
};

template <class T, int N>
struct Vec {
    std::array<T, N> a{};
    T& operator()(int i) { return a[static_cast<std::size_t>(i - 1)]; }
    const T& operator()(int i) const { return a[static_cast<std::size_t>(i - 1)]; }
    T* data() { return a.data(); }
    const T* data() const { return a.data(); }
    static constexpr int size() { return N; }
};

template <class T, int N1, int N2>
struct Mat {
    std::array<T, static_cast<std::size_t>(N1) * N2> a{};
    static constexpr std::size_t at(int i, int j) {
        return static_cast<std::size_t>(i - 1) + static_cast<std::size_t>(j - 1) * N1;
    }
    T& operator()(int i, int j) { return a[at(i, j)]; }
    const T& operator()(int i, int j) const { return a[at(i, j)]; }
    T* data() { return a.data(); }
    const T* data() const { return a.data(); }
    // Column j (1-based) as a 1-based pointer: col(j)[i] == (*this)(i, j).
    T* col(int j) { return a.data() + at(1, j) - 1; }
    const T* col(int j) const { return a.data() + at(1, j) - 1; }
    static constexpr int rows() { return N1; }
    static constexpr int cols() { return N2; }
};

template <class T, int N1, int N2, int N3>
struct Cube {
    std::array<T, static_cast<std::size_t>(N1) * N2 * N3> a{};
    static constexpr std::size_t at(int i, int j, int k) {
        return static_cast<std::size_t>(i - 1) +
               (static_cast<std::size_t>(j - 1) + static_cast<std::size_t>(k - 1) * N2) * N1;
    }
    T& operator()(int i, int j, int k) { return a[at(i, j, k)]; }
    const T& operator()(int i, int j, int k) const { return a[at(i, j, k)]; }
    T* data() { return a.data(); }
    const T* data() const { return a.data(); }
};

}  // namespace kreno

namespace kreno {

// Arrays sized by the job (a run's units and matrices), with the same
// 1-based, first-index-fastest accessors. Resizing zeroes every element.
template <class T>
struct DynVec {
    std::vector<T> a;
    void resize(int n) { a.assign(static_cast<std::size_t>(n), T{}); }
    int size() const { return static_cast<int>(a.size()); }
    T& operator()(int i) { return a[static_cast<std::size_t>(i - 1)]; }
    const T& operator()(int i) const { return a[static_cast<std::size_t>(i - 1)]; }
    T* data() { return a.data(); }
    const T* data() const { return a.data(); }
};

// Rows fixed at construction, columns sized by the job; growing keeps the
// columns already held.
template <class T>
struct DynMat {
    int n1 = 0, n2 = 0;
    std::vector<T> a;
    DynMat() = default;
    DynMat(int rows, int cols) { resize(rows, cols); }
    void resize(int rows, int cols) {
        n1 = rows;
        n2 = cols;
        a.assign(static_cast<std::size_t>(rows) * static_cast<std::size_t>(cols), T{});
    }
    void grow(int cols) {
        if (cols <= n2) return;
        n2 = cols;
        a.resize(static_cast<std::size_t>(n1) * static_cast<std::size_t>(cols), T{});
    }
    std::size_t at(int i, int j) const {
        return static_cast<std::size_t>(i - 1) + static_cast<std::size_t>(j - 1) * static_cast<std::size_t>(n1);
    }
    T& operator()(int i, int j) { return a[at(i, j)]; }
    const T& operator()(int i, int j) const { return a[at(i, j)]; }
    int rows() const { return n1; }
    int cols() const { return n2; }
    T* data() { return a.data(); }
    const T* data() const { return a.data(); }
};

template <class T>
struct DynCube {
    int n1 = 0, n2 = 0, n3 = 0;
    std::vector<T, LargePages<T>> a;
    DynCube() = default;
    DynCube(int d1, int d2, int d3) { resize(d1, d2, d3); }
    void resize(int d1, int d2, int d3) {
        n1 = d1;
        n2 = d2;
        n3 = d3;
        a.assign(static_cast<std::size_t>(d1) * static_cast<std::size_t>(d2) * static_cast<std::size_t>(d3), T{});
    }
    std::size_t at(int i, int j, int k) const {
        return static_cast<std::size_t>(i - 1) +
               (static_cast<std::size_t>(j - 1) + static_cast<std::size_t>(k - 1) * static_cast<std::size_t>(n2)) *
                   static_cast<std::size_t>(n1);
    }
    T& operator()(int i, int j, int k) { return a[at(i, j, k)]; }
    const T& operator()(int i, int j, int k) const { return a[at(i, j, k)]; }
    T* data() { return a.data(); }
    const T* data() const { return a.data(); }
    std::size_t bytes() const { return a.size() * sizeof(T); }
};

}  // namespace kreno
