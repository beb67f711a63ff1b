#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/engine/Component.h"
#include "platform/engine/Engine.h"
#include "platform/engine/render/Texture.h"

namespace Platform {

// A filled rectangle in screen pixels (origin bottom left). Scene ones are
// drawn by every camera, into the camera's image; Overlay ones are the
// interface, drawn onto the screen after all cameras, so a camera's own image
// never holds them.
class FilledRect : public Component {
public:
    enum class Layer { Scene, Overlay };
    FilledRect() = default;
    FilledRect(Rect rect, Color color, Layer layer = Layer::Scene) : rect(rect), color(color), layer(layer) {}
    Rect rect;
    Color color;
    Layer layer = Layer::Scene;
    int order = 0;  // lower first within a layer
};

// A camera renders the scene over its background colour into an image the
// size of the screen. Its post-render hooks receive that image and the target
// they must fill; the target is what reaches the screen. With no hook the
// image goes to the screen unchanged. A hook that throws is logged and the
// chain goes on with what it wrote. Main thread.
class Camera : public Component {
public:
    using PostRenderHook = std::function<void(const RenderTexture& source, RenderTexture& destination)>;

    Color backgroundColor{0, 0, 0, 1};
    float depth = 0;  // cameras render in rising depth

    int pixelWidth() const;
    int pixelHeight() const;

    // Several hooks chain, in the order they were added.
    int AddPostRenderHook(PostRenderHook hook);
    void RemovePostRenderHook(int id);

protected:
    void Awake() override;

private:
    friend class Renderer;
    void Render(RenderTexture& screen);

    struct Hook {
        int id;
        PostRenderHook hook;
    };
    std::vector<Hook> hooks;
    int nextHookId = 1;
};

// Something drawn onto the screen after the cameras and the overlay
// rectangles, such as the interface. Changed is asked once per frame, before
// any drawing, whether the picture differs from the one drawn last; Draw
// then paints it when the screen is drawn. Main thread.
class ScreenOverlay {
public:
    virtual ~ScreenOverlay() = default;
    virtual bool Changed() = 0;
    virtual void Draw(RenderTexture& screen) = 0;
};

// The engine's drawing: one screen framebuffer, drawn in the Render stage of
// a frame (cleared to black, the active cameras, the overlay rectangles,
// then the screen overlays), and full-screen captures written in the
// PostRender stage. The screen is drawn again only when it can have changed:
// on the first frame and after a resolution change, while cameras or filled
// rectangles exist (and on the frame after the last went), and when an
// overlay reports a change; otherwise it keeps the last picture. Made on
// first use through Engine::Extension<Renderer>(); main thread only.
class Renderer : public EngineExtension {
public:
    explicit Renderer(Engine& engine);
    ~Renderer() override;

    static Renderer& Current();

    // 1280 x 720 until changed.
    void SetResolution(int width, int height);
    int ScreenWidth() const { return screen->width(); }
    int ScreenHeight() const { return screen->height(); }
    // The screen as drawn last; unseen, a change not painted yet is painted
    // first.
    const RenderTexture& Screen();
    // Unseen (for a run that shows the screen nowhere): a frame that changes
    // the picture does not paint it; the screen is painted when something
    // reads it (Screen, ReadPixels, a capture). Off by default.
    void SetUnseen(bool on) { unseen = on; }

    // Writes the screen as PNG to the file once this frame has been drawn
    // (next frame's when this frame's captures have already been written).
    void QueueCapture(std::string path);
    // Frames in which the screen was drawn again.
    size_t FramesDrawn() const { return framesDrawn; }
    // Whether this frame drew the screen again (so a copy of it is stale).
    bool DrewThisFrame() const { return drewThisFrame; }

    // The overlay must outlive its registration.
    void AddOverlay(ScreenOverlay& overlay);
    void RemoveOverlay(ScreenOverlay& overlay);

private:
    void Draw();
    void Paint();
    void WriteCaptures();

    Engine& engine;
    std::unique_ptr<RenderTexture> screen;
    std::vector<std::string> pendingCaptures;
    int renderHook = 0;
    int postRenderHook = 0;
    size_t framesDrawn = 0;
    std::vector<ScreenOverlay*> overlays;
    bool resized = true;
    bool hadLiveContent = false;  // cameras or filled rectangles on the last frame
    bool drewThisFrame = false;
    bool unseen = false;
    bool unpainted = false;  // unseen: a change waits to be painted
};

class Graphics {
public:
    // Copies source into destination, scaled (nearest pixel) when the sizes differ.
    static void Blit(const RenderTexture& source, RenderTexture& destination);
};

class ScreenCapture {
public:
    // Asks for the whole screen as PNG in the file of this name in the
    // persistent data folder, written once the frame has been drawn; a file
    // of that name is replaced. Throws std::invalid_argument for a name that
    // is empty, absolute or leaves the folder (".."). With no persistent data
    // folder nothing is written and the refusal is logged as an error.
    static void CaptureScreenshot(const std::string& fileName);
};

}  // namespace Platform
