#include "platform/engine/render/Renderer.h"

#include <algorithm>
#include <stdexcept>

#include "platform/base/Format.h"
#include "platform/base/Log.h"
#include "platform/os/fs/FileSystem.h"

namespace Platform {
namespace {

void DrawLayer(const Engine& engine, RenderTexture& target, FilledRect::Layer layer) {
    auto rects = engine.FindObjectsOfType<FilledRect>();
    // Stable, so rectangles of equal order keep the sequence in which they were found. FillRect
    // overwrites without blending, so where two overlap the later one shows.
    std::stable_sort(rects.begin(), rects.end(),
                     [](const FilledRect* a, const FilledRect* b) { return a->order < b->order; });
    for (const FilledRect* rect : rects)
        if (rect->layer == layer) target.FillRect(rect->rect, Color32::From(rect->color));
}

}  // namespace

int Camera::pixelWidth() const { return Renderer::Current().ScreenWidth(); }

int Camera::pixelHeight() const { return Renderer::Current().ScreenHeight(); }

void Camera::Awake() {
    // Drawing starts with the first camera.
    Renderer::Current();
}

int Camera::AddPostRenderHook(PostRenderHook hook) {
    // Ids start at 1 and are not reused, so removing a hook twice does no harm to a later one.
    int id = nextHookId++;
    hooks.push_back({id, std::move(hook)});
    return id;
}

void Camera::RemovePostRenderHook(int id) {
    std::erase_if(hooks, [id](const Hook& h) { return h.id == id; });
}

void Camera::Render(RenderTexture& screen) {
    auto image = std::make_unique<RenderTexture>(screen.width(), screen.height(), 24);
    image->Fill(Color32::From(backgroundColor));
    DrawLayer(Engine::Current(), *image, FilledRect::Layer::Scene);
    // A hook may remove hooks; the ones of this frame are fixed first.
    auto current = hooks;
    for (auto& hook : current) {
        auto target = std::make_unique<RenderTexture>(screen.width(), screen.height(), 24);
        // A hook that writes nothing therefore yields a black picture, not the source image.
        target->Fill(Color32{0, 0, 0, 255});
        // A failing hook is logged; what it wrote so far goes on down the chain.
        try {
            hook.hook(*image, *target);
        } catch (const std::exception& error) {
            Log::Error(Format("[Camera] post-render hook failed: {0}", error.what()));
        } catch (...) {
            Log::Error("[Camera] post-render hook failed");
        }
        // The target becomes the next hook's source: with hooks A and B, A reads the scene and B
        // reads what A wrote.
        image = std::move(target);
    }
    // Covers the whole screen, so of several cameras the one drawn last, with the greatest depth,
    // is what remains.
    Graphics::Blit(*image, screen);
}

Renderer::Renderer(Engine& engine) : engine(engine), screen(std::make_unique<RenderTexture>(1280, 720, 24)) {
    renderHook = engine.AddFrameHook(FrameStage::Render, [this] { Draw(); });
    postRenderHook = engine.AddFrameHook(FrameStage::PostRender, [this] { WriteCaptures(); });
}

Renderer::~Renderer() {
    // Both frame hooks capture this and must not outlive it.
    engine.RemoveFrameHook(renderHook);
    engine.RemoveFrameHook(postRenderHook);
}

Renderer& Renderer::Current() { return Engine::Current().Extension<Renderer>(); }

void Renderer::SetResolution(int width, int height) {
    // A size below 1 becomes 1, so the screen is never empty. The old texture is destroyed, which
    // ends any reference taken from Screen().
    screen = std::make_unique<RenderTexture>(std::max(width, 1), std::max(height, 1), 24);
    resized = true;
}

void Renderer::AddOverlay(ScreenOverlay& overlay) { overlays.push_back(&overlay); }

void Renderer::RemoveOverlay(ScreenOverlay& overlay) { std::erase(overlays, &overlay); }

void Renderer::QueueCapture(std::string path) { pendingCaptures.push_back(std::move(path)); }

const RenderTexture& Renderer::Screen() {
    if (unpainted) Paint();
    return *screen;
}

void Renderer::Draw() {
    bool liveContent = engine.FindObjectOfType<Camera>() != nullptr || engine.FindObjectOfType<FilledRect>() != nullptr;
    bool changed = resized || liveContent || hadLiveContent;
    // Every overlay is asked, so each keeps track of what it drew.
    auto current = overlays;
    for (ScreenOverlay* overlay : current)
        if (overlay->Changed()) changed = true;
    hadLiveContent = liveContent;
    resized = false;
    drewThisFrame = changed;
    if (!changed) return;
    // Nobody sees the screen: painting waits until something reads it.
    if (unseen && pendingCaptures.empty()) {
        unpainted = true;
        return;
    }
    Paint();
}

void Renderer::Paint() {
    unpainted = false;
    auto cameras = engine.FindObjectsOfType<Camera>();
    auto current = overlays;
    screen->Fill(Color32{0, 0, 0, 255});
    std::stable_sort(cameras.begin(), cameras.end(),
                     [](const Camera* a, const Camera* b) { return a->depth < b->depth; });
    std::vector<WeakRef<Camera>> alive(cameras.begin(), cameras.end());
    for (auto& camera : alive)
        if (Camera* c = camera.Get()) c->Render(*screen);
    DrawLayer(engine, *screen, FilledRect::Layer::Overlay);
    for (ScreenOverlay* overlay : current)
        if (std::find(overlays.begin(), overlays.end(), overlay) != overlays.end()) overlay->Draw(*screen);
    ++framesDrawn;
}

void Renderer::WriteCaptures() {
    if (!pendingCaptures.empty() && unpainted) Paint();
    auto captures = std::move(pendingCaptures);
    pendingCaptures.clear();
    for (const auto& path : captures) {
        Texture2D texture(screen->width(), screen->height(), TextureFormat::RGBA32);
        RenderTexture* previous = RenderTexture::Active();
        RenderTexture::SetActive(screen.get());
        texture.ReadPixels(Rect{0, 0, static_cast<float>(screen->width()), static_cast<float>(screen->height())}, 0, 0);
        RenderTexture::SetActive(previous);
        auto png = texture.EncodeToPNG();
        auto status = FileSystem::WriteAllBytes(path, png);
        if (!status) Log::Error(Format("[ScreenCapture] cannot write {0}: {1}", path, status.Error()));
    }
}

void Graphics::Blit(const RenderTexture& source, RenderTexture& destination) {
    if (source.width() == 0 || source.height() == 0) return;
    for (int y = 0; y < destination.height(); ++y) {
        // Nearest pixel by integer division: from width 4 to width 8, x = 5 reads column 5 * 4 / 8
        // = 2 and the last, x = 7, reads 3, so the index stays inside the source. The product is
        // taken in 64 bits to keep it from overflowing.
        int fromY = static_cast<int>(static_cast<int64_t>(y) * source.height() / destination.height());
        for (int x = 0; x < destination.width(); ++x) {
            int fromX = static_cast<int>(static_cast<int64_t>(x) * source.width() / destination.width());
            destination.SetPixel(x, y, source.GetPixel(fromX, fromY));
        }
    }
}

void ScreenCapture::CaptureScreenshot(const std::string& fileName) {
    if (fileName.empty() || fileName.front() == '/' || fileName.find('\0') != std::string::npos)
        throw std::invalid_argument("screenshot file name must be a relative path: " + fileName);
    size_t start = 0;
    // Checks each part between slashes: "a/b.png" gives "a" and "b.png", while "a//b" and "a/../b"
    // throw. The test is <= so that the empty part after a trailing slash, as in "a/", is seen and
    // refused too.
    while (start <= fileName.size()) {
        size_t end = fileName.find('/', start);
        if (end == std::string::npos) end = fileName.size();
        auto part = std::string_view(fileName).substr(start, end - start);
        if (part.empty() || part == "." || part == "..")
            throw std::invalid_argument("screenshot file name leaves the data folder: " + fileName);
        start = end + 1;
    }
    Engine& engine = Engine::Current();
    const std::string& data = engine.App().persistentDataPath;
    // Without a data folder the file would land in the current folder.
    if (data.empty()) {
        Log::Error(Format("[ScreenCapture] cannot write {0}: no persistent data folder is set", fileName));
        return;
    }
    engine.Extension<Renderer>().QueueCapture(FileSystem::Join(data, fileName));
}

}  // namespace Platform
