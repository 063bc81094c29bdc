// The B x B matrix of block edge counts e_rs, indexed by slot.
//
// Dense while it has at most constants::dense_block_matrix_limit rows: stored
// flat with a row stride that only grows, so that adding or removing a group
// moves no memory and allocates nothing until B exceeds every size seen
// before.  Beyond that limit (groups approaching the number of nodes, as on
// the bottom rung of a tempering ladder) most blocks are empty and a dense
// matrix would grow with B^2 (400 MB at 10,000 singletons); the rows then
// keep only their non-zero cells, so the memory is bounded by the number of
// distinct contests.  Both forms read 0 for an empty block and hold the same
// integers, so every term computed from them is the same.
#pragma once

#include <algorithm>
#include <cstddef>
#include <unordered_map>
#include <vector>

#include "numerics/constants.hpp"

namespace rankgroups {

struct BlockMatrix {
    int size = 0;    // B
    int stride = 0;  // dense: allocated row length, >= size
    bool sparse = false;
    std::vector<int> cells;                         // dense cells, row-major
    std::vector<std::unordered_map<int, int>> rows;  // sparse: the non-zero cells of each row

    int operator()(int r, int s) const {
        if (!sparse) return cells[static_cast<std::size_t>(r) * stride + s];
        const auto& row = rows[r];
        const auto found = row.find(s);
        return found == row.end() ? 0 : found->second;
    }

    void set(int r, int s, int value) {
        if (!sparse) {
            cells[static_cast<std::size_t>(r) * stride + s] = value;
        } else if (value == 0) {
            rows[r].erase(s);
        } else {
            rows[r][s] = value;
        }
    }

    void add(int r, int s, int delta) {
        if (!sparse) {
            cells[static_cast<std::size_t>(r) * stride + s] += delta;
            return;
        }
        auto& row = rows[r];
        const int value = (row.count(s) ? row[s] : 0) + delta;
        if (value == 0)
            row.erase(s);
        else
            row[s] = value;
    }

    // Dense only: the cells of row r, `size` of them.
    const int* dense_row(int r) const { return &cells[static_cast<std::size_t>(r) * stride]; }

    // Calls f(s, count) for every non-zero cell of row r: in column order
    // when dense, in no particular order when sparse.
    template <class F>
    void for_each_in_row(int r, F f) const {
        if (!sparse) {
            const int* row = &cells[static_cast<std::size_t>(r) * stride];
            for (int s = 0; s < size; ++s)
                if (row[s] != 0) f(s, row[s]);
        } else {
            for (const auto& [s, count] : rows[r]) f(s, count);
        }
    }

    // Writes row r into `dense` (at least B entries), for loops that visit
    // every cell of a row in order; clear_row_copy undoes it in O(row cells).
    void copy_row(int r, std::vector<int>& dense) const {
        for_each_in_row(r, [&dense](int s, int count) { dense[s] = count; });
    }
    void clear_row_copy(int r, std::vector<int>& dense) const {
        for_each_in_row(r, [&dense](int s, int) { dense[s] = 0; });
    }

    // Resize to n x n; new cells are 0, kept cells keep their values.
    void resize(int n) {
        if (!sparse && n > constants::dense_block_matrix_limit) {
            // Turn sparse, keeping the non-zero cells.
            std::vector<std::unordered_map<int, int>> kept(std::max(n, size));
            for (int r = 0; r < size; ++r)
                for (int s = 0; s < size; ++s)
                    if (const int v = cells[static_cast<std::size_t>(r) * stride + s]; v != 0) kept[r][s] = v;
            std::vector<int>().swap(cells);
            rows.swap(kept);
            stride = 0;
            sparse = true;
        }
        if (sparse) {
            if (n < size)
                for (int r = n; r < size; ++r) rows[r].clear();
            // Cells in columns at or beyond n go with the shrink.
            if (n < size)
                for (int r = 0; r < n; ++r)
                    for (auto it = rows[r].begin(); it != rows[r].end();)
                        it = it->first >= n ? rows[r].erase(it) : std::next(it);
            if (static_cast<int>(rows.size()) < n) rows.resize(n);
            size = n;
            return;
        }
        if (n > stride) {
            const int new_stride = std::min(std::max(n, 2 * stride), constants::dense_block_matrix_limit);
            std::vector<int> grown(static_cast<std::size_t>(new_stride) * new_stride, 0);
            for (int r = 0; r < size; ++r)
                std::copy_n(&cells[static_cast<std::size_t>(r) * stride], size,
                            &grown[static_cast<std::size_t>(r) * new_stride]);
            cells.swap(grown);
            stride = new_stride;
        }
        for (int r = 0; r < n; ++r)
            for (int s = (r < size ? size : 0); s < n; ++s) cells[static_cast<std::size_t>(r) * stride + s] = 0;
        size = n;
    }

    // Empty, dense again: the bookkeeping pass rebuilds the matrix from here.
    void reset() {
        size = stride = 0;
        sparse = false;
        std::vector<int>().swap(cells);
        std::vector<std::unordered_map<int, int>>().swap(rows);
    }
};

}  // namespace rankgroups
