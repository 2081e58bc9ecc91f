// Fixed-size arrays with 1-based, first-index-fastest accessors, so that code
// reads like the formulas: SMAT(i, j, u), UNT(10, u), OCC(m).
#pragma once

#include <array>
#include <cstddef>

namespace kreno {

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
