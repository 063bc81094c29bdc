// The B x B matrix of block edge counts e_rs.  Stored flat with a row stride
// that only grows, so that adding or removing a group moves no memory and
// allocates nothing until B exceeds every size seen before.
#pragma once

#include <algorithm>
#include <vector>

namespace rankgroups {

struct BlockMatrix {
    int size = 0;    // B
    int stride = 0;  // allocated row length, >= size
    std::vector<int> cells;

    int& operator()(int r, int s) { return cells[static_cast<std::size_t>(r) * stride + s]; }
    int operator()(int r, int s) const { return cells[static_cast<std::size_t>(r) * stride + s]; }

    // Resize to n x n; new cells are 0, kept cells keep their values.
    void resize(int n) {
        if (n > stride) {
            const int new_stride = std::max(n, 2 * stride);
            std::vector<int> grown(static_cast<std::size_t>(new_stride) * new_stride, 0);
            for (int r = 0; r < size; ++r)
                std::copy_n(&cells[static_cast<std::size_t>(r) * stride], size,
                            &grown[static_cast<std::size_t>(r) * new_stride]);
            cells.swap(grown);
            stride = new_stride;
        }
        for (int r = 0; r < n; ++r)
            for (int s = (r < size ? size : 0); s < n; ++s) (*this)(r, s) = 0;
        size = n;
    }

    std::vector<std::vector<int>> to_rows() const {
        std::vector<std::vector<int>> rows(size, std::vector<int>(size));
        for (int r = 0; r < size; ++r)
            for (int s = 0; s < size; ++s) rows[r][s] = (*this)(r, s);
        return rows;
    }
};

}  // namespace rankgroups
