/*
 * Hands the text straight to the platform clipboard, keeping no state here.
 */
#include "capture/ClipboardHelper.h"

#include "platform/os/clipboard/Clipboard.h"

namespace Framework::Inner {

void ClipboardHelper::Copy(const std::string& text) { Platform::Clipboard::SetText(text); }

}  // namespace Framework::Inner
