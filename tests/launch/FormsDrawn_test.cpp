// The forms as the player sees them: drawn onto the software screen, laid
// out like a phone, and read back by OCR as an independent reader.

#include <gtest/gtest.h>

#include <numeric>

#include "LaunchTestSupport.h"
#include "launch/FlashHintForm.h"
#include "launch/HotUpdateForm.h"
#include "launch/PopoutHintForm.h"
#include "launch/SplashScreen.h"
#include "platform/engine/render/Renderer.h"
#include "platform/engine/ui/UiCanvas.h"
#include "platform/os/font/FontFace.h"
#include "platform/os/font/FontLocator.h"
#include "support/Ocr.h"
#include "support/TempFolder.h"

namespace {

using namespace Platform;
using LaunchTest::LaunchFixture;

constexpr int Width = 720;
constexpr int Height = 1280;

// The screen as a picture, rows from the top.
Bitmap ScreenPicture(const RenderTexture& screen) {
    Bitmap picture{screen.width(), screen.height(), 3, {}};
    for (int row = screen.height() - 1; row >= 0; --row)
        for (int x = 0; x < screen.width(); ++x) {
            Color32 pixel = screen.GetPixel(x, row);
            picture.pixels.insert(picture.pixels.end(), {pixel.r, pixel.g, pixel.b});
        }
    return picture;
}

struct DrawnFormsTest : ::testing::Test {
    LaunchFixture launch{LaunchTest::ManualProfile(), 0.1};
    Engine& engine = launch.engine;
    Renderer& renderer = engine.Extension<Renderer>();
    UiCanvas& canvas = engine.Extension<UiCanvas>();
    TestSupport::TempFolder folder{"forms-drawn"};

    void SetUp() override {
        renderer.SetResolution(Width, Height);
        auto path = FontLocator::FindChineseFont();
        if (!path) GTEST_SKIP() << "no Chinese font installed (apt-get install fonts-wqy-microhei)";
        auto font = FontFace::Open(*path);
        ASSERT_TRUE(font) << font.Error();
        canvas.SetFont(std::move(*font));
    }

    void LoadScene(const std::string& name) {
        engine.LoadScene(name);
        engine.RunUntil([&] { return engine.ActiveSceneName() == name; }, 10);
        engine.Tick();
    }
    // Where an object of a form is drawn, in screen pixels from the bottom left.
    Rect Placed(const Component& form, const char* path) {
        const GameObject* object = path ? form.gameObject().Find(path) : &form.gameObject();
        EXPECT_TRUE(object) << path;
        return object ? canvas.Layout().Place(*object).rect : Rect{};
    }
    std::filesystem::path SaveScreen(const std::string& name) {
        auto path = folder.Path() / name;
        auto png = PngCodec::Encode(ScreenPicture(renderer.Screen()));
        TestSupport::WriteFile(path, png);
        return path;
    }
    // OCR of a region given in screen pixels from the bottom left, shaved by
    // the margin, with the pixels that pass isInk as the text.
    std::string ReadRegion(Rect rect, float margin, const std::function<bool(const uint8_t*)>& isInk,
                           const std::string& name) {
        Bitmap picture = ScreenPicture(renderer.Screen());
        int top = static_cast<int>(Height - (rect.y + rect.height) + margin);
        auto ink = TestSupport::InkPicture(picture, static_cast<int>(rect.x + margin), top,
                                           static_cast<int>(rect.width - 2 * margin),
                                           static_cast<int>(rect.height - 2 * margin), isInk);
        if (!ink) return {};
        auto path = folder.Path() / name;
        TestSupport::WriteFile(path, PngCodec::Encode(*ink));
        return TestSupport::Ocr::Read(path, 7);
    }
    // The brightness of the rectangle's pixels, added up.
    double Brightness(Rect rect) const {
        double sum = 0;
        for (int y = static_cast<int>(rect.y); y < static_cast<int>(rect.y + rect.height); ++y)
            for (int x = static_cast<int>(rect.x); x < static_cast<int>(rect.x + rect.width); ++x) {
                Color32 pixel = renderer.Screen().GetPixel(x, y);
                sum += pixel.r + pixel.g + pixel.b;
            }
        return sum;
    }
    // Pixels on the row that differ from the pixel at the left edge.
    int LitOnRow(int row) const {
        Color32 background = renderer.Screen().GetPixel(0, row);
        int lit = 0;
        for (int x = 0; x < Width; ++x) lit += renderer.Screen().GetPixel(x, row) != background;
        return lit;
    }
};

bool WhiteInk(const uint8_t* pixel) { return std::min({pixel[0], pixel[1], pixel[2]}) > 200; }

TEST_F(DrawnFormsTest, TheSplashsAlphaTweenChangesItsPixelsOverTheFrames) {
    LoadScene(LaunchScenes::SplashSceneName);
    SplashScreen* splash = engine.FindObjectOfType<SplashScreen>();
    ASSERT_TRUE(splash);
    // The picture's full box; it starts at three quarters of it.
    Rect box = canvas.Layout().Place(*splash->gameObject().Find("Splash")).rect;
    box.x += box.width / 2 - box.width * 0.75f / 2;
    int middleRow = static_cast<int>(box.y + box.height / 2);
    std::vector<double> brightness;
    std::vector<int> widths;
    double started = engine.Time();
    while (engine.Time() - started < 2.9) {
        brightness.push_back(Brightness(canvas.Layout().Place(*splash->gameObject().Find("Splash")).rect));
        widths.push_back(LitOnRow(middleRow));
        engine.Tick();
    }
    ASSERT_GE(brightness.size(), 20u);
    auto brightest = std::max_element(brightness.begin(), brightness.end());
    // Faded in from 0.3 to full, held, then faded out to nothing.
    EXPECT_GT(*brightest, brightness.front() * 2.5);
    EXPECT_GT(brightest - brightness.begin(), 5);
    EXPECT_LT(brightness.back(), brightness.front() * 0.2);
    for (size_t i = 1; i < 8; ++i) EXPECT_GE(brightness[i], brightness[i - 1]) << i;
    // And it grew from three quarters of its size to all of it.
    EXPECT_NEAR(widths.front(), 520 * 0.75, 4);
    EXPECT_NEAR(*std::max_element(widths.begin(), widths.end()), 520, 4);
}

TEST_F(DrawnFormsTest, TheFormsAreLaidOutLikeAPhone) {
    LoadScene(LaunchScenes::LoadSceneName);
    HotUpdateForm& form = *HotUpdateForm::Instance();
    PopoutHintForm& dialog = *PopoutHintForm::Instance();
    FlashHintForm& toast = *FlashHintForm::Instance();
    Rect bar = Placed(form, "Bg/ProgressBar");
    Rect hint = Placed(form, "Bg/Hint");
    Rect card = Placed(dialog, "Bottom");
    Rect toastBox = Placed(toast, "Bottom");
    // The bar near the bottom, the stage just above it.
    EXPECT_LT(bar.y + bar.height, Height * 0.25f);
    EXPECT_GT(bar.width, Width * 0.7f);
    EXPECT_NEAR(bar.x + bar.width / 2, Width / 2, 1);
    EXPECT_GT(hint.y, bar.y + bar.height);
    // The dialog in the middle.
    EXPECT_NEAR(card.x + card.width / 2, Width / 2, 1);
    EXPECT_NEAR(card.y + card.height / 2, Height / 2, 1);
    // The toast above the hint and the bar, below the dialog's middle.
    EXPECT_GT(toastBox.y, hint.y + hint.height);
    EXPECT_LT(toastBox.y + toastBox.height, Height / 2);
    EXPECT_NEAR(toastBox.x + toastBox.width / 2, Width / 2, 1);

    // The bar's drawn part follows the progress.
    for (float rate : {0.0f, 0.3f, 0.65f, 1.0f}) {
        form.SetProgress(rate);
        engine.Tick();
        int row = static_cast<int>(bar.y + bar.height / 2);
        Color32 filled = Color32::From(form.progressBarImg->color);
        int count = 0;
        for (int x = 0; x < Width; ++x) count += renderer.Screen().GetPixel(x, row) == filled;
        EXPECT_NEAR(count, bar.width * rate, 2) << rate;
    }
}

TEST_F(DrawnFormsTest, TheDialogsTextsAndCaptionsReadBack) {
    if (std::string missing = TestSupport::Ocr::Missing(); !missing.empty()) GTEST_SKIP() << missing;
    LoadScene(LaunchScenes::LoadSceneName);
    PopoutHintForm& dialog = *PopoutHintForm::Instance();
    struct Case {
        std::string content, confirm, cancel;
        bool withCancel;
        std::vector<std::string> contentWords;
    } cases[] = {
        {"检查到有资源文件需要更新，资源大小约为1MB,是否进行更新？（建议在wifi环境下下载）",
         "确定",
         "取消",
         true,
         {"检查到有资源文件需要更新", "资源大小", "1MB", "wifi", "下载"}},
        {"网络连接失败，请确保网络畅通", "重试", "退出", true, {"网络连接失败", "畅通"}},
        {"部分文件损坏！需要重新下载！", "确认", "", false, {"部分文件损坏", "重新下载"}},
    };
    int index = 0;
    for (const Case& c : cases) {
        ++index;
        dialog.Show(c.content, c.confirm, c.cancel, nullptr, nullptr, c.withCancel);
        engine.Tick();
        std::string read = TestSupport::Ocr::Read(SaveScreen("dialog-" + std::to_string(index) + ".png"));
        for (const std::string& word : c.contentWords)
            EXPECT_NE(read.find(word), std::string::npos) << word << " in " << read;
        std::string confirm = ReadRegion(Placed(dialog, "Bottom/BtnRoot/ConfirmBtn"), 12, WhiteInk,
                                         "confirm-" + std::to_string(index) + ".png");
        EXPECT_NE(confirm.find(c.confirm), std::string::npos) << confirm;
        if (c.withCancel) {
            std::string cancel = ReadRegion(Placed(dialog, "Bottom/BtnRoot/CancelBtn"), 12, WhiteInk,
                                            "cancel-" + std::to_string(index) + ".png");
            EXPECT_NE(cancel.find(c.cancel), std::string::npos) << cancel;
        } else {
            // Alone, the confirm button sits in the middle.
            Rect button = Placed(dialog, "Bottom/BtnRoot/ConfirmBtn");
            EXPECT_NEAR(button.x + button.width / 2, Width / 2, 1);
        }
        dialog.OnClickConfirmBtn();
    }

    // The loading screen's own texts and a toast read back too.
    HotUpdateForm& form = *HotUpdateForm::Instance();
    form.SetHint("检测游戏更新...");
    form.SetLoadingHint("正在下载HotUpdateDlls...  0.08M/0.19M...0.15M/s");
    FlashHintForm::Instance()->ShowHint("复制成功！");
    engine.Tick();
    EXPECT_NE(ReadRegion(Placed(form, "Bg/Hint"), 2, WhiteInk, "hint.png").find("检测游戏更新"), std::string::npos);
    std::string loading = ReadRegion(
        Placed(form, "Bg/LoadingText"), 2, [](const uint8_t* p) { return p[2] > 150; }, "loading.png");
    EXPECT_NE(loading.find("正在下载"), std::string::npos) << loading;
    EXPECT_NE(loading.find("0.19M"), std::string::npos) << loading;
    std::string toast = ReadRegion(Placed(*FlashHintForm::Instance(), "Bottom"), 6, WhiteInk, "toast.png");
    EXPECT_NE(toast.find("复制成功"), std::string::npos) << toast;
}

}  // namespace
