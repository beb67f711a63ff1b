/*
 * Turns text into a grid of dark and light cells in two stages. EncodeSymbol has libqrencode build
 * the bare symbol and copies its modules out; Encode checks the request, calls EncodeSymbol, then
 * enlarges each module by a whole factor and centres the result in a BitMatrix. Failures on the
 * way, from bad arguments to a null result from the library, surface as QrEncodeError.
 */
#include "platform/os/qr/QrEncoder.h"

#include <qrencode.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <new>
#include <string>

namespace Platform {

namespace {

QRecLevel ToLibraryLevel(QrErrorCorrection level) {
    switch (level) {
        case QrErrorCorrection::L: return QR_ECLEVEL_L;
        case QrErrorCorrection::M: return QR_ECLEVEL_M;
        case QrErrorCorrection::Q: return QR_ECLEVEL_Q;
        case QrErrorCorrection::H: return QR_ECLEVEL_H;
    }
    // Reached only by a value outside the four enumerators, which gets the lowest level.
    return QR_ECLEVEL_L;
}

struct QRcodeDeleter {
    void operator()(QRcode* code) const { QRcode_free(code); }
};

}  // namespace

QrSymbol QrEncoder::EncodeSymbol(std::string_view content, QrErrorCorrection level) {
    if (content.empty()) throw QrEncodeError("Found empty contents");
    // The copy supplies the terminating NUL that the string form needs and a string_view does not
    // promise.
    std::string text(content);
    // A null result is explained through errno below, so a value left by an earlier call must not
    // be mistaken for the reason.
    errno = 0;
    // The string form splits the text into the most compact segments but
    // stops at a NUL byte; text holding one goes whole as bytes instead.
    std::unique_ptr<QRcode, QRcodeDeleter> code(
        text.find('\0') == std::string::npos
            ? QRcode_encodeString(text.c_str(), 0, ToLibraryLevel(level), QR_MODE_8, 1)
            : QRcode_encodeData(static_cast<int>(text.size()), reinterpret_cast<const unsigned char*>(text.data()), 0,
                                ToLibraryLevel(level)));
    if (!code) {
        if (errno == ERANGE) throw QrEncodeError("Data too big for a QR Code at this error correction level");
        if (errno == ENOMEM) throw QrEncodeError("Out of memory while encoding the QR Code");
        throw QrEncodeError("The QR encoder rejected the contents");
    }
    QrSymbol symbol;
    symbol.size = code->width;
    symbol.modules.resize(static_cast<size_t>(code->width) * code->width);
    // The library keeps flags about a module's role in the higher bits of its byte; only the
    // lowest bit says dark.
    for (size_t i = 0; i < symbol.modules.size(); ++i) symbol.modules[i] = code->data[i] & 1;
    return symbol;
}

BitMatrix QrEncoder::Encode(std::string_view content, int width, int height, const QrEncodeOptions& options) {
    if (content.empty()) throw QrEncodeError("Found empty contents");
    if (width < 0 || height < 0)
        throw QrEncodeError("Requested dimensions are too small: " + std::to_string(width) + "x" +
                            std::to_string(height));
    if (width > MaxSide || height > MaxSide)
        throw QrEncodeError("Requested dimensions are too large: " + std::to_string(width) + "x" +
                            std::to_string(height) + " (at most " + std::to_string(MaxSide) + " a side)");
    if (options.characterSet != "UTF-8") throw QrEncodeError("Unsupported character set: " + options.characterSet);
    if (options.margin < 0) throw QrEncodeError("The quiet zone cannot be negative");

    QrSymbol symbol = EncodeSymbol(content, options.errorCorrection);
    const int n = symbol.size;
    // For n = 21 and margin 4 this is 29. A request of 100 x 60 then gives scale = min(3, 2) = 2,
    // left = (100 - 42) / 2 = 29 and top = (60 - 42) / 2 = 9. A request of 10 x 10 grows to 29 x
    // 29 with scale 1, so scale does not fall to 0 for a small request.
    const int withQuietZone = n + 2 * options.margin;
    const int matrixWidth = std::max(width, withQuietZone);
    const int matrixHeight = std::max(height, withQuietZone);
    const int scale = std::min(matrixWidth / withQuietZone, matrixHeight / withQuietZone);
    const int left = (matrixWidth - n * scale) / 2;
    const int top = (matrixHeight - n * scale) / 2;

    BitMatrix matrix;
    try {
        matrix = BitMatrix(matrixWidth, matrixHeight);
    } catch (const std::bad_alloc&) {
        throw QrEncodeError("Out of memory for a QR matrix of " + std::to_string(matrixWidth) + "x" +
                            std::to_string(matrixHeight));
    }
    for (int y = 0; y < n; ++y) {
        for (int x = 0; x < n; ++x) {
            // The matrix starts all light, so only dark modules are painted.
            if (!symbol.IsDark(x, y)) continue;
            for (int dy = 0; dy < scale; ++dy)
                for (int dx = 0; dx < scale; ++dx) matrix.Set(left + x * scale + dx, top + y * scale + dy);
        }
    }
    return matrix;
}

}  // namespace Platform
