// The GDI+ drawing services without a window: PNG decoding, image blending, fills, copies and
// texts on memory canvases, read back pixel by pixel.
#include "platform/graphics.h"
#include "platform/resources.h"
#include "platform/win32/window/gdiplus_graphics.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

using platform::Canvas;
using platform::Color;
using platform::Rect;

constexpr std::uint16_t kPanelImage = 141;   // 524 x 312, opaque
constexpr std::uint16_t kLampOnImage = 150;  // 20 x 20, a ball with soft edges on transparency

// Every test reaches the drawing services through this accessor, so a test and its fixture work on
// the same platform::win32::GdiplusGraphics() object.
platform::Graphics& Gdiplus() { return platform::win32::GdiplusGraphics(); }

class GdiplusGraphicsTest : public ::testing::Test {
protected:
    // Startup returns a token, and 0 means it failed, so the test stops before anything is drawn.
    // TearDown hands the same token back to Shutdown, so each test starts with GDI+ stopped, which
    // NothingIsMadeBeforeStartup relies on.
    void SetUp() override {
        m_token = Gdiplus().Startup();
        ASSERT_NE(m_token, 0u);
    }
    void TearDown() override { Gdiplus().Shutdown(m_token); }

    // Returns nullptr both when the PNG resource is missing and when decoding fails, so a caller's
    // ASSERT_TRUE covers both.
    static std::unique_ptr<platform::Bitmap> SkinImage(std::uint16_t id) {
        const auto bytes = platform::ProgramResources().Find(u"PNG", id);
        if (!bytes) return nullptr;
        return Gdiplus().DecodePng(*bytes);
    }

    // The whole canvas is filled because a new memory canvas is opaque black. When creation fails,
    // the null result is returned without a fill.
    static std::unique_ptr<Canvas> CanvasOf(int width, int height, Color fill) {
        auto canvas = Gdiplus().CreateMemoryCanvas(width, height);
        if (canvas) canvas->FillRect({0, 0, width, height}, fill);
        return canvas;
    }

    // The font of the application's font file, found among the installed families by the name
    // its private collection gives, else the generic sans-serif family.
    static std::unique_ptr<platform::Font> TextFont(float points) {
        // PrivateFontFamilies is given a bare file name, so the current directory is moved to
        // QL_APP_DIR for the lookup and put back at once, keeping later tests unaffected.
        const auto before = std::filesystem::current_path();
        std::filesystem::current_path(QL_APP_DIR);
        const auto families = Gdiplus().PrivateFontFamilies(u"Arial.ttf");
        std::filesystem::current_path(before);
        // The generic family is used both when the file gives no family and when that family is
        // not installed under its name.
        if (!families.empty())
            if (auto font = Gdiplus().InstalledFont(families[0], points, platform::FontStyle::Regular)) return font;
        return Gdiplus().GenericSansSerifFont(points, platform::FontStyle::Regular);
    }

    // The smallest rectangle holding every pixel that differs from `background`; empty if none.
    static Rect InkBounds(const Canvas& canvas, Color background) {
        // Left and top start past the last pixel, and right and bottom start at -1, so the first
        // differing pixel sets all four. If right is still negative, nothing differed. For
        // example, ink at (3,4) and (5,6) gives {3, 4, 3, 3}.
        int left = canvas.Width(), top = canvas.Height(), right = -1, bottom = -1;
        for (int y = 0; y < canvas.Height(); ++y)
            for (int x = 0; x < canvas.Width(); ++x)
                if (canvas.PixelAt(x, y) != background) {
                    left = std::min(left, x);
                    top = std::min(top, y);
                    right = std::max(right, x);
                    bottom = std::max(bottom, y);
                }
        if (right < 0) return {};
        return {left, top, right - left + 1, bottom - top + 1};
    }

    // Stays 0 until SetUp stores the token Startup gave.
    std::uintptr_t m_token = 0;
};

// Colours are {r, g, b, a}; a memory canvas is created holding opaque black.
constexpr Color kOpaqueBlack{0, 0, 0, 255};
constexpr Color kTransparent{0, 0, 0, 0};
constexpr Color kTeal{0, 128, 128, 255};

TEST_F(GdiplusGraphicsTest, DecodePng_SkinImagesHaveTheirSizes_OtherBytesGiveNone) {
    const auto panel = SkinImage(kPanelImage);
    ASSERT_TRUE(panel);
    EXPECT_EQ(panel->Width(), 524);
    EXPECT_EQ(panel->Height(), 312);
    const auto lamp = SkinImage(kLampOnImage);
    ASSERT_TRUE(lamp);
    EXPECT_EQ(lamp->Width(), 20);
    EXPECT_EQ(lamp->Height(), 20);

    // Plain text, an empty span and a truncated PNG must each give no bitmap, not a partial one.
    const std::uint8_t notAnImage[] = {'n', 'o', 't', ' ', 'a', 'n', ' ', 'i', 'm', 'a', 'g', 'e'};
    EXPECT_FALSE(Gdiplus().DecodePng(notAnImage));
    EXPECT_FALSE(Gdiplus().DecodePng({}));
    // A PNG cut short after its header is no image either.
    const auto whole = platform::ProgramResources().Find(u"PNG", kLampOnImage);
    ASSERT_TRUE(whole);
    EXPECT_FALSE(Gdiplus().DecodePng(whole->first(40)));
}

TEST_F(GdiplusGraphicsTest, DrawImage_BlendsByAlphaUnscaledAtItsCorner) {
    const auto lamp = SkinImage(kLampOnImage);
    ASSERT_TRUE(lamp);
    // The image's own pixels: drawn on full transparency, the result is the source.
    const auto source = CanvasOf(20, 20, kTransparent);
    ASSERT_TRUE(source);
    source->DrawImage(*lamp, 0, 0);
    // Counting each alpha class confirms the lamp has opaque, clear and partly clear pixels, so
    // the blend check below covers all three cases.
    int opaque = 0, clear = 0, partial = 0;
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 20; ++x) {
            const int a = source->PixelAt(x, y).a;
            opaque += a == 255;
            clear += a == 0;
            partial += a > 0 && a < 255;
        }
    ASSERT_GT(opaque, 0);
    ASSERT_GT(clear, 0);
    ASSERT_GT(partial, 0) << "the lamp's edges are soft";

    // The image is drawn at (7,5) on teal. Every pixel outside the 20 x 20 rectangle there must
    // stay teal, which shows the image is neither scaled nor shifted.
    const auto target = CanvasOf(40, 30, kTeal);
    ASSERT_TRUE(target);
    target->DrawImage(*lamp, 7, 5);
    for (int y = 0; y < 30; ++y)
        for (int x = 0; x < 40; ++x) {
            const Color got = target->PixelAt(x, y);
            if (!Rect{7, 5, 20, 20}.Contains(x, y)) {
                ASSERT_EQ(got, kTeal) << "outside the image at " << x << "," << y;
                continue;
            }
            const Color src = source->PixelAt(x - 7, y - 5);
            // Source-over blending with rounding. For example, source red 255 at alpha 128 over
            // teal red 0 gives (32640 + 0 + 127) / 255 = 128. The tolerance of 2 leaves room for
            // GDI+'s own rounding.
            auto blend = [&](int s, int d) { return (s * src.a + d * (255 - src.a) + 127) / 255; };
            ASSERT_NEAR(got.r, blend(src.r, kTeal.r), 2) << x << "," << y;
            ASSERT_NEAR(got.g, blend(src.g, kTeal.g), 2) << x << "," << y;
            ASSERT_NEAR(got.b, blend(src.b, kTeal.b), 2) << x << "," << y;
            // The destination is opaque, so the result stays opaque whatever the source alpha.
            ASSERT_EQ(got.a, 255);
        }
}

TEST_F(GdiplusGraphicsTest, FillRect_SetsTheAreaClippedToTheCanvas) {
    auto canvas = Gdiplus().CreateMemoryCanvas(16, 12);
    ASSERT_TRUE(canvas);
    EXPECT_EQ(canvas->PixelAt(5, 5), kOpaqueBlack) << "a new canvas is opaque black";
    const Color half{200, 100, 50, 128};
    // On the 16 x 12 canvas only x 10..15, y 8..11 remain. The half-transparent colour is stored
    // as it is rather than blended, as the cases below expect.
    canvas->FillRect({10, 8, 20, 20}, half);  // reaches past the right and bottom edges
    // This covers x and y from -5 to 1, so only columns 0..1 of rows 0..1 turn teal, while (2,0)
    // and (0,2) stay black.
    canvas->FillRect({-5, -5, 7, 7}, kTeal);  // reaches past the left and top edges
    struct Case {
        int x, y;
        Color expected;
    } const cases[] = {
        {10, 8, half}, {15, 11, half},       {9, 8, kOpaqueBlack}, {10, 7, kOpaqueBlack}, {0, 0, kTeal},
        {1, 0, kTeal}, {2, 0, kOpaqueBlack}, {0, 1, kTeal},        {0, 2, kOpaqueBlack},
    };
    for (const auto& c : cases) EXPECT_EQ(canvas->PixelAt(c.x, c.y), c.expected) << c.x << "," << c.y;
    // Reads outside the canvas give a default Color rather than failing.
    EXPECT_EQ(canvas->PixelAt(-1, 0), Color{});
    EXPECT_EQ(canvas->PixelAt(16, 0), Color{});
    // A zero width gives no canvas at all.
    EXPECT_FALSE(Gdiplus().CreateMemoryCanvas(0, 10));
}

TEST_F(GdiplusGraphicsTest, CopyFrom_TakesTheWholeSourceAtTheCorner) {
    const auto source = CanvasOf(8, 6, kTeal);
    ASSERT_TRUE(source);
    source->FillRect({3, 2, 1, 1}, Color{1, 2, 3, 4});
    const auto target = CanvasOf(10, 10, Color{9, 9, 9, 255});
    ASSERT_TRUE(target);
    // The copy places the 8 x 6 source at (0,0) with no blending. Pixels past its edges, at (8,5)
    // and (7,6), keep the target's grey.
    target->CopyFrom(*source);
    EXPECT_EQ(target->PixelAt(0, 0), kTeal);
    EXPECT_EQ(target->PixelAt(3, 2), (Color{1, 2, 3, 4})) << "copied as it is, alpha included";
    EXPECT_EQ(target->PixelAt(7, 5), kTeal);
    EXPECT_EQ(target->PixelAt(8, 5), (Color{9, 9, 9, 255}));
    EXPECT_EQ(target->PixelAt(7, 6), (Color{9, 9, 9, 255}));
}

TEST_F(GdiplusGraphicsTest, Fonts_FromTheFontFileAndByName_NoneForAnUnknownFamily) {
    // The same directory change as in TextFont, since the file is named without a path.
    const auto before = std::filesystem::current_path();
    std::filesystem::current_path(QL_APP_DIR);
    const auto families = Gdiplus().PrivateFontFamilies(u"Arial.ttf");
    std::filesystem::current_path(before);
    ASSERT_EQ(families.size(), 1u);
    EXPECT_EQ(families[0], u"Liberation Sans");

    EXPECT_TRUE(Gdiplus().PrivateFontFamilies(u"No Such Font File.ttf").empty());
    EXPECT_FALSE(Gdiplus().InstalledFont(u"No Such Family Anywhere", 12, platform::FontStyle::Regular));
    EXPECT_FALSE(Gdiplus().InstalledFont(u"", 12, platform::FontStyle::Regular));
    // A family found by name is that family, never a stand-in (here the machine's own copy of
    // the file's family is installed; on a Windows without it there is no font at all).
    if (const auto installed = Gdiplus().InstalledFont(families[0], 14, platform::FontStyle::Bold)) {
        EXPECT_EQ(installed->FamilyName(), u"Liberation Sans");
    }
    // The GUI font, or the generic family in its place (which a bare Wine may not have).
    EXPECT_TRUE(Gdiplus().SystemFont());
}

TEST_F(GdiplusGraphicsTest, DrawString_InksInsideItsBoxOnly_WrapsAtItsWidth) {
    const auto font = TextFont(12);
    ASSERT_TRUE(font);
    const Color white{255, 255, 255, 255};
    const auto canvas = CanvasOf(200, 120, kOpaqueBlack);
    ASSERT_TRUE(canvas);
    // Text may ink only within x 20..110 and y 10..110.
    const Rect box{20, 10, 90, 100};
    canvas->DrawString(u"Connected. Ready to Update.", *font, white, box);
    const Rect ink = InkBounds(*canvas, kOpaqueBlack);
    ASSERT_GT(ink.width, 0) << "the text drew nothing";
    EXPECT_GE(ink.x, box.x);
    EXPECT_GE(ink.y, box.y);
    EXPECT_LE(ink.x + ink.width, box.x + box.width);
    // The ink must begin within 8 pixels of the box's left and top edges, so the text is aligned
    // there rather than centred.
    EXPECT_LT(ink.x, box.x + 8) << "the text starts at the box's left edge";
    EXPECT_LT(ink.y, box.y + 8) << "the text starts at the box's top edge";
    // 12 points are 16 pixels: the text does not fit 90 pixels on one line.
    EXPECT_GT(ink.height, 24) << "the text did not wrap";

    // A box too low for the text clips it.
    const auto clipped = CanvasOf(200, 120, kOpaqueBlack);
    ASSERT_TRUE(clipped);
    clipped->DrawString(u"Connected. Ready to Update.", *font, white, {20, 10, 90, 6});
    const Rect cut = InkBounds(*clipped, kOpaqueBlack);
    // The 6-pixel box ends at y 16, so no ink may fall below it. A canvas with no ink gives an
    // empty rectangle, which also passes.
    EXPECT_LE(cut.y + cut.height, 16);
}

TEST_F(GdiplusGraphicsTest, DrawLabel_CentresOneLineAndCutsWhatDoesNotFit) {
    const auto font = TextFont(14);
    ASSERT_TRUE(font);
    const Color white{255, 255, 255, 255};
    // The box's centre is (66, 26); the ink's centre must lie within 3 pixels across and 4 down.
    const Rect box{10, 10, 112, 32};
    const auto canvas = CanvasOf(140, 60, kOpaqueBlack);
    ASSERT_TRUE(canvas);
    canvas->DrawLabel(u"Update", *font, white, box);
    const Rect ink = InkBounds(*canvas, kOpaqueBlack);
    ASSERT_GT(ink.width, 0);
    EXPECT_NEAR(ink.x + ink.width / 2.0, box.x + box.width / 2.0, 3.0);
    EXPECT_NEAR(ink.y + ink.height / 2.0, box.y + box.height / 2.0, 4.0);

    const auto longer = CanvasOf(140, 60, kOpaqueBlack);
    ASSERT_TRUE(longer);
    longer->DrawLabel(u"A label far too long for the button it is on", *font, white, box);
    const Rect cut = InkBounds(*longer, kOpaqueBlack);
    ASSERT_GT(cut.width, 0);
    // The long label's ink must stay inside the box's width and keep to a single line's height.
    EXPECT_GE(cut.x, box.x);
    EXPECT_LE(cut.x + cut.width, box.x + box.width);
    EXPECT_LT(cut.height, 24) << "one line only";
}

// A plain TEST with no fixture, so Startup never ran. Each maker must then refuse, including PNG
// decoding of bytes that decode after Startup.
TEST(GdiplusGraphicsStoppedTest, NothingIsMadeBeforeStartup) {
    EXPECT_FALSE(Gdiplus().CreateMemoryCanvas(10, 10));
    EXPECT_FALSE(Gdiplus().GenericSansSerifFont(12, platform::FontStyle::Regular));
    EXPECT_TRUE(Gdiplus().PrivateFontFamilies(u"Arial.ttf").empty());
    const auto bytes = platform::ProgramResources().Find(u"PNG", kLampOnImage);
    ASSERT_TRUE(bytes);
    EXPECT_FALSE(Gdiplus().DecodePng(*bytes));
}

}  // namespace
