#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "platform/os/qr/BitMatrix.h"

namespace Platform {

enum class QrErrorCorrection { L, M, Q, H };

// Raised when content cannot be encoded (empty, too much data for the
// level, an unknown character set), the requested matrix size is negative or
// past QrEncoder::MaxSide, or memory for the matrix runs out.
class QrEncodeError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A QR Code symbol of size x size modules, without its quiet zone.
struct QrSymbol {
    int size = 0;
    std::vector<uint8_t> modules;  // row by row from the top; 1 = dark
    bool IsDark(int x, int y) const { return modules[static_cast<size_t>(y) * size + x] != 0; }
};

struct QrEncodeOptions {
    // Only "UTF-8" is known: the content's bytes are encoded as they are.
    std::string characterSet = "UTF-8";
    // The quiet zone, in modules, on every side.
    int margin = 4;
    QrErrorCorrection errorCorrection = QrErrorCorrection::L;
};

// QR Code encoding through libqrencode. Stateless; any thread.
class QrEncoder {
public:
    // The largest width or height a matrix may be asked for, in cells. A
    // QR texture of this size already covers any screen; past it the work
    // and memory (width x height cells, and four bytes a pixel for the
    // texture) would hold the main thread for seconds.
    static constexpr int MaxSide = 4096;

    // The smallest symbol that holds the content's bytes at the level; the
    // encoder picks numeric, alphanumeric and byte segments itself.
    static QrSymbol EncodeSymbol(std::string_view content, QrErrorCorrection level);

    // The symbol rendered into a matrix of W x H cells, W = max(width, n +
    // 2 margin) and H = max(height, n + 2 margin) for an n-module symbol. Each
    // module is a square of k x k cells, k = min(W / (n + 2 margin), H / (n +
    // 2 margin)), and the symbol sits at ((W - n k) / 2, (H - n k) / 2), all
    // divisions rounding down. Everything else is light. A width or height
    // below 0 or above MaxSide raises QrEncodeError.
    static BitMatrix Encode(std::string_view content, int width, int height, const QrEncodeOptions& options);
};

}  // namespace Platform
