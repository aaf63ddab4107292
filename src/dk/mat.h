// Dense matrix value type: rows x cols doubles, row-major. Copies are deep.
#pragma once

#include <cstddef>
#include <vector>

namespace dk {

struct Mat {
    int rows = 0;
    int cols = 0;
    std::vector<double> d;  // element (r, c) at d[r * cols + c]

    Mat() = default;
    Mat(int r, int c) : rows(r), cols(c), d(static_cast<std::size_t>(r) * c, 0.0) {}

    // Becomes an r x c matrix of zeros, reusing the storage it already has.
    void zeros(int r, int c) {
        rows = r;
        cols = c;
        d.assign(static_cast<std::size_t>(r) * c, 0.0);
    }

    double& operator()(int r, int c) { return d[static_cast<std::size_t>(r) * cols + c]; }
    double operator()(int r, int c) const { return d[static_cast<std::size_t>(r) * cols + c]; }

    bool operator==(const Mat&) const = default;
};

}  // namespace dk
