#pragma once

#include <memory>
#include <string>

#include "platform/base/Math.h"
#include "platform/engine/render/Texture.h"
#include "platform/os/qr/BitMatrix.h"

// QR code textures for the game code. The generator keeps nothing: the
// caller owns the texture (RGBA32, rows from the bottom, uploaded once) and
// the matrix it gets. Main thread, as textures are.
class QRCodeGenerator {
public:
    QRCodeGenerator() = delete;

    // A texture of the QR code for `content`: dark modules in `color` (its
    // alpha included), light cells and the one-module quiet zone opaque
    // white, at least width x height pixels. The picture is the encoder's
    // matrix turned a quarter turn counter-clockwise, which QR readers read
    // as well. Only square sizes are meant; for unequal ones the cells past
    // the matrix's edge come out light.
    //
    // Throws Platform::QrEncodeError for empty content, more data than a
    // QR Code at level M holds, a width or height below 0 or above
    // Platform::QrEncoder::MaxSide (4096), or no memory for the picture; no
    // texture is made then and nothing else escapes.
    static std::unique_ptr<Platform::Texture2D> GenerateQRImageWithColor(const std::string& content, int width,
                                                                         int height, Platform::Color color);

    // The same, also handing out the encoder's matrix of cells. `bitMatrix`
    // is set before the texture is built and left untouched on failure.
    static std::unique_ptr<Platform::Texture2D> GenerateQRImageWithColor(const std::string& content, int width,
                                                                         int height, Platform::Color color,
                                                                         Platform::BitMatrix& bitMatrix);
};
