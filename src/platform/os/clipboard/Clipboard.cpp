#include "platform/os/clipboard/Clipboard.h"

#include <mutex>

namespace Platform {
namespace {

std::mutex mutex;  // guards content
std::string content;

}  // namespace

void Clipboard::SetText(const std::string& text) {
    std::lock_guard lock(mutex);
    content = text;
}

std::string Clipboard::GetText() {
    std::lock_guard lock(mutex);
    return content;
}

}  // namespace Platform
