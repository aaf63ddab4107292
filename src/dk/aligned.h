// Storage for the dense operators: doubles on whole cache lines, so that
// every four-double load of a column (columns are whole multiples of four
// doubles) lies in one line. Which 16-byte boundary the heap gives a plain
// vector varies with the allocations before it; a product whose loads split
// lines ran a few per cent slower, by chance.
#pragma once

#include <cstddef>
#include <new>
#include <vector>

namespace dk {

inline constexpr std::size_t CACHE_LINE = 64;

template <typename T>
struct CacheAligned {
    using value_type = T;
    CacheAligned() = default;
    template <typename U>
    CacheAligned(const CacheAligned<U>&) {}
    T* allocate(std::size_t n) {
        return static_cast<T*>(::operator new(n * sizeof(T), std::align_val_t{CACHE_LINE}));
    }
    void deallocate(T* p, std::size_t) { ::operator delete(p, std::align_val_t{CACHE_LINE}); }
    template <typename U>
    bool operator==(const CacheAligned<U>&) const {
        return true;
    }
};

using AlignedDoubles = std::vector<double, CacheAligned<double>>;

}  // namespace dk
