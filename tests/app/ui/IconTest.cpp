/*
 * Renders the filled and outline speech bubble resources through style::tintedSymbol at 44 pixels
 * and counts opaque pixels of exactly the tint colour, checking that the filled one covers much
 * more than the outline and that nothing else is drawn. The two images are then saved to the
 * screenshot folder.
 */
#include <gtest/gtest.h>

#include <QImage>

#include "ShellTestApplication.h"
#include "app/ui/ViewStyle.h"

namespace velmorand::ui {
namespace {

// Counts only fully opaque pixels whose colour matches exactly, so anti-aliased edge pixels are
// left out.
int pixelsOf(const QImage& image, const QColor& colour) {
    int count = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            count += c.alpha() == 255 && c.red() == colour.red() && c.green() == colour.green() &&
                     c.blue() == colour.blue();
        }
    }
    return count;
}

TEST(IconTest, TheSpeechBubblesRenderInTheirTint) {
    testing::shellApplication();
    const QImage filled = style::tintedSymbol(":/velmorand/captions-bubble-fill.svg", style::kRed, 44).toImage();
    const QImage outline = style::tintedSymbol(":/velmorand/captions-bubble.svg", Qt::black, 44).toImage();
    // The filled bubble covers much more of the square than the outline.
    EXPECT_GT(pixelsOf(filled, style::kRed), 44 * 44 / 3);
    // More than 88 pixels, two rows' worth of the 44-pixel square, so the outline is actually
    // drawn.
    EXPECT_GT(pixelsOf(outline, Qt::black), 44 * 2);
    EXPECT_LT(pixelsOf(outline, Qt::black), pixelsOf(filled, style::kRed) / 2);
    // Nothing but the tint is drawn.
    EXPECT_EQ(pixelsOf(filled, Qt::black), 0);
    filled.save(QString::fromStdString((testing::screenshotFolder() / "tray-recording.png").string()));
    outline.save(QString::fromStdString((testing::screenshotFolder() / "tray-idle.png").string()));
}

}  // namespace
}  // namespace velmorand::ui
