/*
 * Puts three texts, one of them empty, over an earlier clipboard entry through the helper and
 * reads each back unchanged.
 */
#include <gtest/gtest.h>

#include "capture/ClipboardHelper.h"
#include "platform/os/clipboard/Clipboard.h"

namespace {

TEST(ClipboardHelper, CopySetsTheClipboardText) {
    for (const char* text : {"邀请码：QX-2024", "line one\nline two", ""}) {
        Platform::Clipboard::SetText("earlier");
        Framework::Inner::ClipboardHelper::Copy(text);
        EXPECT_EQ(Platform::Clipboard::GetText(), text);
    }
}

}  // namespace
