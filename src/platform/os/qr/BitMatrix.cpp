/*
 * Stores the grid as one byte per cell, row after row, with Get and Set both checking bounds
 * before they index.
 */
#include "platform/os/qr/BitMatrix.h"

#include <algorithm>

namespace Platform {

// cells is sized from the clamped members, so width and height must stay declared before it.
BitMatrix::BitMatrix(int matrixWidth, int matrixHeight)
    : width(std::max(matrixWidth, 0)),
      height(std::max(matrixHeight, 0)),
      cells(static_cast<size_t>(width) * static_cast<size_t>(height), 0) {}

bool BitMatrix::Get(int x, int y) const {
    if (x < 0 || y < 0 || x >= width || y >= height) return false;
    return cells[static_cast<size_t>(y) * width + x] != 0;
}

void BitMatrix::Set(int x, int y, bool dark) {
    if (x < 0 || y < 0 || x >= width || y >= height) return;
    cells[static_cast<size_t>(y) * width + x] = dark ? 1 : 0;
}

}  // namespace Platform
