#pragma once

#include <memory>
#include <vector>

#include "platform/engine/Engine.h"
#include "platform/engine/render/Renderer.h"
#include "platform/engine/ui/UiDisplayList.h"
#include "platform/engine/ui/UiLayout.h"

namespace Platform {

class FontFace;

// Draws the interface of the loaded scenes onto the renderer's screen, as
// the last overlay of every frame. Each frame it lays the widgets out into a
// display list; only when that list differs from the one drawn last does the
// screen get drawn again, so a still interface costs a walk of the scene and
// no painting. Made on first use through Engine::Extension<UiCanvas>() (which
// makes the renderer too); owns its font. Main thread.
class UiCanvas : public EngineExtension, private ScreenOverlay {
public:
    explicit UiCanvas(Engine& engine);
    ~UiCanvas() override;

    static UiCanvas& Current();

    // Without a font, texts are not drawn.
    void SetFont(std::unique_ptr<FontFace> font);
    FontFace* Font() const { return font.get(); }

    UiLayout Layout() const;
    // What the screen shows now (the list of the last frame drawn).
    const std::vector<UiDrawItem>& DisplayList() const { return drawn; }
    // The button a click at a screen pixel reaches (origin top left, as a
    // window reports clicks), or null.
    Button* ButtonAtScreenPoint(int x, int yFromTop) const;

private:
    bool Changed() override;
    void Draw(RenderTexture& screen) override;

    Engine& engine;
    Renderer& renderer;
    std::unique_ptr<FontFace> font;
    std::vector<UiDrawItem> drawn;
    std::vector<UiDrawItem> next;
    bool fontChanged = false;
};

}  // namespace Platform
