#pragma once

#include <string>

#include "platform/base/Result.h"

namespace Platform {

// Finds a font file through fontconfig that draws Simplified Chinese (it
// must hold the glyphs of common interface words, such as "确认"), so the
// interface texts never come out as boxes. Fails with a text naming the
// Debian packages that bring such a font when the system has none.
class FontLocator {
public:
    static Result<std::string> FindChineseFont();
};

}  // namespace Platform
