/*
 * Asks fontconfig for sans-serif fonts suited to Simplified Chinese and returns the file path of
 * the first one that holds each character in Needed. The request is a pattern that gets the
 * language, the needed characters and the system's substitutions before the sort. The sorted
 * candidates are then checked one by one, because sorting ranks fonts by closeness and does not
 * promise that the first one covers the characters.
 */
#include "platform/os/font/FontLocator.h"

#include <fontconfig/fontconfig.h>

#include <memory>

namespace Platform {
namespace {

// Characters every dialog of the launcher uses; a font that lacks them
// would show boxes.
constexpr char32_t Needed[] = {0x786E, 0x8BA4, 0x53D6, 0x6D88, 0x4E0B, 0x8F7D};

constexpr const char* NoFont =
    "no font with Chinese characters was found through fontconfig: install fonts-wqy-microhei or fonts-noto-cjk, "
    "or name a font file in the launcher settings (\"fontFile\")";

}  // namespace

Result<std::string> FontLocator::FindChineseFont() {
    if (!FcInit()) return Fail("fontconfig did not start");
    // The search is done once; fontconfig's caches go with it.
    struct Finish {
        // Declared before the pattern, character set and font list, so it is destroyed after them;
        // FcFini must not run while they are still alive.
        ~Finish() { FcFini(); }
    } finish;
    std::unique_ptr<FcPattern, decltype(&FcPatternDestroy)> pattern(
        FcNameParse(reinterpret_cast<const FcChar8*>("sans-serif:lang=zh-cn")), FcPatternDestroy);
    if (!pattern) return Fail(NoFont);
    std::unique_ptr<FcCharSet, decltype(&FcCharSetDestroy)> needed(FcCharSetCreate(), FcCharSetDestroy);
    for (char32_t point : Needed) FcCharSetAddChar(needed.get(), point);
    FcPatternAddCharSet(pattern.get(), FC_CHARSET, needed.get());
    FcConfigSubstitute(nullptr, pattern.get(), FcMatchPattern);
    FcDefaultSubstitute(pattern.get());
    FcResult result = FcResultNoMatch;
    std::unique_ptr<FcFontSet, decltype(&FcFontSetDestroy)> fonts(
        FcFontSort(nullptr, pattern.get(), FcFalse, nullptr, &result), FcFontSetDestroy);
    if (!fonts) return Fail(NoFont);
    for (int i = 0; i < fonts->nfont; ++i) {
        FcPattern* font = fonts->fonts[i];
        FcCharSet* charset = nullptr;
        FcChar8* file = nullptr;
        if (FcPatternGetCharSet(font, FC_CHARSET, 0, &charset) != FcResultMatch || !charset) continue;
        if (FcPatternGetString(font, FC_FILE, 0, &file) != FcResultMatch || !file) continue;
        // The charset and file pointers belong to the font pattern and are not freed here.
        if (!FcCharSetIsSubset(needed.get(), charset)) continue;
        // Copies the path into a string before the font list that owns it is destroyed.
        return std::string(reinterpret_cast<const char*>(file));
    }
    return Fail(NoFont);
}

}  // namespace Platform
