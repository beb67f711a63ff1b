#pragma once

#include <cstdint>
#include <vector>

namespace Platform {

// A rectangle of dark and light cells, as a QR encoder renders its symbol.
// x counts columns from the left, y rows from the top. A value type: the
// holder owns its cells.
class BitMatrix {
public:
    BitMatrix() = default;
    // All cells light. Negative sizes count as 0.
    BitMatrix(int width, int height);

    int Width() const { return width; }
    int Height() const { return height; }

    // Cells outside the matrix read as light, so a reader that steps past an
    // edge sees quiet zone rather than another row's cells.
    bool Get(int x, int y) const;
    // Ignored outside the matrix.
    void Set(int x, int y, bool dark = true);

    bool operator==(const BitMatrix&) const = default;

private:
    int width = 0;
    int height = 0;
    std::vector<uint8_t> cells;
};

}  // namespace Platform
