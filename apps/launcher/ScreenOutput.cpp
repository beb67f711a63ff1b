/*
 * Sets up the drawing of the launch screen, then turns what is drawn into numbered PNG files, a
 * live window, or both. Start does the set-up and hooks Observe behind each frame's rendering;
 * Observe compares the scene with what it remembered from earlier frames and calls Shoot when the
 * stage, the dialog or the download's tenth has changed. Update, called apart from that hook,
 * feeds the window and turns its clicks into button presses. Finish takes a last picture and
 * silences both paths. The engine is held by reference and used by the destructor, so it must
 * outlive this object.
 */
#include "ScreenOutput.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>

#include "launch/HotUpdateForm.h"
#include "launch/LaunchOutcome.h"
#include "launch/PopoutHintForm.h"
#include "launch/SplashScreen.h"
#include "platform/base/Log.h"
#include "platform/base/RunRecord.h"
#include "platform/engine/Engine.h"
#include "platform/engine/render/Renderer.h"
#include "platform/engine/ui/UiCanvas.h"
#include "platform/os/font/FontFace.h"
#include "platform/os/font/FontLocator.h"
#include "platform/os/fs/FileSystem.h"
#include "platform/os/image/PngCodec.h"
#include "platform/os/window/Window.h"
#include "settings/LauncherSettings.h"

namespace {

// Inactive objects count too, so a result says that the form exists, not that it is visible; for
// the dialog, Observe asks IsOpen as well.
template <typename T>
T* Find(Platform::Engine& engine) {
    return engine.FindObjectOfType<T>(Platform::Inactive::Include);
}

std::string TextOf(const Platform::WeakRef<Platform::Text>& text) { return text ? text->text : std::string(); }

// The stage of the launch as the loading screen shows it.
std::string StageOf(Platform::Engine& engine) {
    // The order decides when several signs hold at once: a started game wins over a splash still
    // in the scene, and the splash over the loading form.
    if (LaunchOutcome::IsGameStarted()) return "gamestart";
    if (Find<SplashScreen>(engine)) return "splash";
    HotUpdateForm* form = Find<HotUpdateForm>(engine);
    if (!form) return "";  // no scene yet
    std::string hint = TextOf(form->hintText);
    // A prefix test, made before the hints are compared: while the loading text names a download,
    // the hint does not matter.
    if (TextOf(form->loadingText).rfind("正在下载", 0) == 0) return "downloading";
    struct Stage {
        const char* hint;
        const char* name;
    };
    // Hints are compared whole, so these must equal the form's texts to the last dot; a text not
    // listed falls through to "loading". Two hints with one name count as one stage, so going from
    // 检测游戏更新... to 删除旧文件... takes no new picture.
    static const Stage stages[] = {
        {"检测游戏更新...", "checking"}, {"删除旧文件...", "checking"},        {"等待资源解压完成...", "unpacking"},
        {"资源更新完成", "unpacking"},   {"校验文件的正确性...", "verifying"}, {"初始化游戏资源...", "verifying"},
    };
    for (const Stage& known : stages)
        if (hint == known.hint) return known.name;
    return "loading";
}

// The pack named in the loading text ("正在下载NAME...  ...").
std::string PackOf(const std::string& loading) {
    // Example: "正在下载base...  10%" gives "base". Without the dots the whole text comes back, which
    // still serves to tell one pack from another.
    constexpr std::string_view prefix = "正在下载";
    size_t end = loading.find("...", prefix.size());
    return end == std::string::npos ? loading : loading.substr(prefix.size(), end - prefix.size());
}

// The screen as a picture, rows from the top.
Platform::Bitmap ScreenBitmap(const Platform::RenderTexture& screen, int channels) {
    // channels must be 3 or 4: the buffer is sized by it, and the loop writes three bytes per
    // pixel, plus an opaque alpha when it is 4.
    Platform::Bitmap bitmap;
    bitmap.width = screen.width();
    bitmap.height = screen.height();
    bitmap.channels = channels;
    bitmap.pixels.resize(static_cast<size_t>(bitmap.width) * bitmap.height * channels);
    const auto& pixels = screen.Pixels();
    size_t out = 0;
    // The screen's pixels are stored bottom row first, so the rows are read backwards: at height 3
    // the order is 2, 1, 0.
    for (int row = bitmap.height - 1; row >= 0; --row) {
        for (int x = 0; x < bitmap.width; ++x) {
            const Platform::Color32& pixel = pixels[static_cast<size_t>(row) * bitmap.width + x];
            bitmap.pixels[out++] = pixel.r;
            bitmap.pixels[out++] = pixel.g;
            bitmap.pixels[out++] = pixel.b;
            if (channels == 4) bitmap.pixels[out++] = 255;
        }
    }
    return bitmap;
}

}  // namespace

ScreenOutput::ScreenOutput(Platform::Engine& engine, Options options) : engine(engine), options(std::move(options)) {}

ScreenOutput::~ScreenOutput() {
    // The hook holds a bare pointer to this object and must not outlive it. 0 means that Start
    // returned before adding one.
    if (observeHook) engine.RemoveFrameHook(observeHook);
}

Platform::Result<std::unique_ptr<ScreenOutput>> ScreenOutput::Start(Platform::Engine& engine,
                                                                    const Settings::LauncherSettings& settings,
                                                                    Options options) {
    // Worked out before options is moved from on the next line.
    bool shown = !options.screenshotFolder.empty() || options.window;
    std::unique_ptr<ScreenOutput> output(new ScreenOutput(engine, std::move(options)));
    Platform::Renderer& renderer = engine.Extension<Platform::Renderer>();
    renderer.SetResolution(settings.screenWidth, settings.screenHeight);
    // Without screenshots or a window nobody sees the screen: it is painted
    // only when the game reads it, not in every frame the loading screen
    // changes.
    renderer.SetUnseen(!shown);
    Platform::UiCanvas& canvas = engine.Extension<Platform::UiCanvas>();

    // A font file named in the settings is taken as it is: if it fails to open, no other font is
    // searched for.
    Platform::Result<std::string> fontFile = settings.fontFile.empty()
                                                 ? Platform::FontLocator::FindChineseFont()
                                                 : Platform::Result<std::string>(settings.fontFile);
    std::string fontError;
    if (fontFile) {
        auto font = Platform::FontFace::Open(*fontFile);
        if (font)
            canvas.SetFont(std::move(*font));
        else
            fontError = font.Error();
    } else {
        fontError = fontFile.Error();
    }
    if (!fontError.empty()) {
        if (shown) return Platform::Fail(fontError);
        Platform::Log::Warning("[Screen] " + fontError + "; the screen's texts are not drawn");
    }

    if (!output->options.screenshotFolder.empty()) {
        // The error code keeps a failed creation from throwing. A folder that already exists is no
        // error, hence the separate check that it really is a directory.
        std::error_code error;
        std::filesystem::create_directories(output->options.screenshotFolder, error);
        if (error || !std::filesystem::is_directory(output->options.screenshotFolder))
            return Platform::Fail("cannot use the screenshot folder " + output->options.screenshotFolder);
        // The report names the files wherever it is read from.
        output->options.screenshotFolder = std::filesystem::absolute(output->options.screenshotFolder, error).string();
    }
    // The scene is read as it was drawn, before the frame's scene change.
    ScreenOutput* raw = output.get();
    output->observeHook = engine.AddFrameHook(Platform::FrameStage::PostRender, [raw] { raw->Observe(); });
    if (output->options.window) {
        auto window = Platform::Window::Open("launcher", settings.screenWidth, settings.screenHeight);
        if (!window) return Platform::Fail("--window: " + window.Error());
        output->window = std::move(*window);
    }
    return output;
}

void ScreenOutput::Update() {
    if (finished) return;
    ShowInWindow();
}

void ScreenOutput::Observe() {
    if (finished || options.screenshotFolder.empty()) return;
    std::string now = StageOf(engine);
    if (now.empty()) return;
    // The new stage is stored first, because the dialog and download labels below are built from
    // it.
    if (now != stage) {
        stage = now;
        Shoot(stage);
    }
    PopoutHintForm* dialog = Find<PopoutHintForm>(engine);
    bool open = dialog && dialog->IsOpen();
    std::string content = open ? TextOf(dialog->contentText) : std::string();
    // One picture per opening, and another when the text changes while the dialog stays open. Seen
    // closed for a frame and then open again, the same text is shot again.
    if (open && (!dialogOpen || content != dialogShown)) Shoot(stage + "-dialog");
    dialogOpen = open;
    dialogShown = content;

    HotUpdateForm* form = Find<HotUpdateForm>(engine);
    if (stage == "downloading" && form && form->progressBarImg) {
        std::string pack = PackOf(TextOf(form->loadingText));
        float fill = std::clamp(form->progressBarImg->fillAmount, 0.0f, 1.0f);
        // The small addition absorbs float rounding just under a tenth: 0.299995 gives 2.99995 +
        // 0.0001, so 3, while 0.2999 stays at 2. A full bar gives 10, labelled "downloading-100".
        int decile = static_cast<int>(std::floor(fill * 10 + 1e-4f));
        if (pack != packShot) {
            packShot = pack;
            decileShot = 0;  // the stage's own picture shows the start
        }
        // A jump takes one picture, not one per tenth: from 5% to 34% writes only
        // "downloading-30". A bar that falls back for the same pack adds nothing until it passes
        // the highest tenth already shot.
        if (decile > decileShot) {
            decileShot = decile;
            Shoot(stage + "-" + std::to_string(decile * 10));
        }
    }
}

void ScreenOutput::Shoot(const std::string& label) {
    const Platform::RenderTexture& screen = engine.Extension<Platform::Renderer>().Screen();
    char number[16];
    // Numbers follow the files written, not the attempts: after two files, "checking" becomes
    // "003-checking.png", and a failed write leaves its number to the next picture.
    std::snprintf(number, sizeof number, "%03zu", written.size() + 1);
    std::string name = std::string(number) + "-" + label + ".png";
    std::string path = Platform::FileSystem::Join(options.screenshotFolder, name);
    auto status = Platform::FileSystem::WriteAllBytes(path, Platform::PngCodec::Encode(ScreenBitmap(screen, 3)));
    if (!status) {
        Platform::Log::Error("[Screen] cannot write the screenshot " + path + ": " + status.Error());
        return;
    }
    written.push_back(name);
    // The run report lists them.
    Platform::RunRecord::AddFile("screenshots", path);
}

void ScreenOutput::ShowInWindow() {
    if (!window) return;
    Platform::Renderer& renderer = engine.Extension<Platform::Renderer>();
    // The first call presents whatever the screen holds, so the window is not left blank; later
    // calls skip frames in which nothing was drawn.
    if (!presented || renderer.DrewThisFrame()) {
        window->Present(ScreenBitmap(renderer.Screen(), 4).pixels);
        presented = true;
    }
    for (const Platform::Window::Event& event : window->PollEvents()) {
        if (event.kind == Platform::Window::Event::Kind::Close) {
            // Only noted for WindowClosed; the events behind it are still handled.
            windowClosed = true;
            continue;
        }
        Platform::Button* button = engine.Extension<Platform::UiCanvas>().ButtonAtScreenPoint(event.x, event.y);
        if (!button) continue;
        std::string caption;
        for (const auto& child : button->gameObject().children())
            if (auto* text = child->GetComponent<Platform::Text>()) caption = text->text;
        Platform::Log::Info("[Screen] clicked " + (caption.empty() ? button->gameObject().name() : caption));
        // The callback runs before the click takes effect, so it sees the dialog still unanswered.
        // It may also destroy the button, hence the weak reference and the second look before
        // Click.
        Platform::WeakRef<Platform::Button> pressed(button);
        if (onClicked) onClicked(caption);
        if (Platform::Button* still = pressed.Get()) still->Click();
    }
}

void ScreenOutput::Finish() {
    if (finished) return;
    // Must come before finished is set, while the screen can still be read; a second call returns
    // above and writes no second "end" picture.
    if (!options.screenshotFolder.empty()) Shoot("end");
    finished = true;
}
