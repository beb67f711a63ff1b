#include "wechat/QRCodeGenerator.h"

#include <new>
#include <string>

#include "platform/os/qr/QrEncoder.h"

std::unique_ptr<Platform::Texture2D> QRCodeGenerator::GenerateQRImageWithColor(const std::string& content, int width,
                                                                               int height, Platform::Color color) {
    Platform::BitMatrix discarded;
    return GenerateQRImageWithColor(content, width, height, color, discarded);
}

std::unique_ptr<Platform::Texture2D> QRCodeGenerator::GenerateQRImageWithColor(const std::string& content, int width,
                                                                               int height, Platform::Color color,
                                                                               Platform::BitMatrix& bitMatrix) {
    Platform::QrEncodeOptions options;
    options.characterSet = "UTF-8";
    options.margin = 1;
    options.errorCorrection = Platform::QrErrorCorrection::M;
    // Encode into a local first, so a failure leaves the caller's matrix as it was.
    Platform::BitMatrix encoded = Platform::QrEncoder::Encode(content, width, height, options);
    bitMatrix = encoded;

    const int textureWidth = encoded.Width();
    const int textureHeight = encoded.Height();
    std::unique_ptr<Platform::Texture2D> texture;
    try {
        texture = std::make_unique<Platform::Texture2D>(textureWidth, textureHeight, Platform::TextureFormat::RGBA32);
    } catch (const std::bad_alloc&) {
        throw Platform::QrEncodeError("Out of memory for a QR texture of " + std::to_string(textureWidth) + "x" +
                                      std::to_string(textureHeight));
    }
    const Platform::Color32 dark = Platform::Color32::From(color);
    const Platform::Color32 white = Platform::Color32::From(Platform::Color{1, 1, 1, 1});
    // The matrix is read column i, row j into pixel column j, row i (rows of
    // the texture counting upward): a square code comes out turned a quarter
    // turn counter-clockwise.
    for (int i = 0; i < textureHeight; ++i) {
        for (int j = 0; j < textureWidth; ++j) {
            texture->SetPixel(j, i, encoded.Get(i, j) ? dark : white);
        }
    }
    texture->Apply();
    return texture;
}
