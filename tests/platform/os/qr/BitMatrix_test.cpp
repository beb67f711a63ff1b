/*
 * Checks a grid of cells addressed by column and then row, which starts light and tolerates
 * coordinates beyond its edges.
 */
#include "platform/os/qr/BitMatrix.h"

#include <gtest/gtest.h>

namespace {

using Platform::BitMatrix;

TEST(BitMatrixTest, StartsLightAndKeepsWhatIsSet) {
    BitMatrix matrix(3, 2);
    EXPECT_EQ(matrix.Width(), 3);
    EXPECT_EQ(matrix.Height(), 2);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x) EXPECT_FALSE(matrix.Get(x, y));
    matrix.Set(2, 1);
    EXPECT_TRUE(matrix.Get(2, 1));
    EXPECT_FALSE(matrix.Get(1, 2));  // columns and rows are not swapped
    matrix.Set(2, 1, false);
    EXPECT_FALSE(matrix.Get(2, 1));
}

TEST(BitMatrixTest, CellsOutsideReadLightAndIgnoreWrites) {
    BitMatrix matrix(2, 2);
    const int outside[][2] = {{-1, 0}, {0, -1}, {2, 0}, {0, 2}, {5, 5}};
    for (const auto& cell : outside) {
        matrix.Set(cell[0], cell[1]);
        EXPECT_FALSE(matrix.Get(cell[0], cell[1]));
    }
    // Comparing the whole matrix catches a stray write: (2, 0) running on into the next row would
    // light (0, 1).
    EXPECT_EQ(matrix, BitMatrix(2, 2));
    // A negative side is taken as zero.
    EXPECT_EQ(BitMatrix(-4, 3).Width(), 0);
}

}  // namespace
