/*
 * Connects the widget display list to the renderer as a screen overlay, registered for the
 * canvas's lifetime. Changed builds the frame's list and compares it with the drawn one; Draw
 * paints the list Changed left in next.
 */
#include "platform/engine/ui/UiCanvas.h"

#include "platform/engine/ui/UiPainter.h"
#include "platform/os/font/FontFace.h"

namespace Platform {

UiCanvas::UiCanvas(Engine& engine) : engine(engine), renderer(engine.Extension<Renderer>()) {
    renderer.AddOverlay(*this);
}

UiCanvas::~UiCanvas() { renderer.RemoveOverlay(*this); }

UiCanvas& UiCanvas::Current() { return Engine::Current().Extension<UiCanvas>(); }

void UiCanvas::SetFont(std::unique_ptr<FontFace> value) {
    font = std::move(value);
    fontChanged = true;
}

UiLayout UiCanvas::Layout() const { return UiLayout(renderer.ScreenWidth(), renderer.ScreenHeight()); }

bool UiCanvas::Changed() {
    next = UiDisplayList::Build(engine, Layout());
    // A new font alters the picture while the list may stay equal, so it forces a redraw by
    // itself.
    bool changed = fontChanged || next != drawn;
    fontChanged = false;
    if (changed) drawn = next;
    return changed;
}

void UiCanvas::Draw(RenderTexture& screen) {
    // Another overlay or a camera may have asked for the redraw; the list
    // of this frame is the one Changed built.
    drawn = next;
    UiPainter::Paint(screen, drawn, font.get());
}

Button* UiCanvas::ButtonAtScreenPoint(int x, int yFromTop) const {
    UiLayout layout = Layout();
    // Flips to a bottom origin and aims at the pixel's centre: at height 720, row 0 becomes 719.5.
    float y = static_cast<float>(renderer.ScreenHeight() - 1 - yFromTop) + 0.5f;
    return UiDisplayList::ButtonAt(engine, layout, static_cast<float>(x) + 0.5f, y);
}

}  // namespace Platform
