/*
 * Builds one fixed palette and font and puts them on the application or on single windows, with
 * helpers for window size, position and colour contrast. palette() is the one source of widget
 * colours: applyApplicationLook() gives it to QApplication and applyWindowLook() to one window,
 * and both call Accessible::install() first. The colours come partly from the header; shades
 * needed only by the palette stand in the anonymous namespace. The functions keep no settings
 * between calls, and those that touch fonts or windows need a living application object.
 */
#include "Look.h"

#include "Accessible.h"

#include <QApplication>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

#include <algorithm>
#include <cmath>

namespace
{

// Frame and bevel shades for the style, from light to dark.
const QColor kLight(255, 255, 255);
const QColor kMidlight(227, 225, 213);
const QColor kMid(190, 188, 175);
const QColor kDark(150, 148, 136);
const QColor kShadow(105, 105, 105);
const QColor kToolTipBase(255, 255, 225);
const QColor kPlaceholder(110, 110, 110);
const QColor kDisabledBackground(236, 235, 226);
const QColor kVisitedLink(85, 26, 139);

// sRGB channel to linear light, for the relative luminance.
double linear(int channel)
{
    constexpr double kMaxChannel = 255.0;
    constexpr double kLinearLimit = 0.03928;
    constexpr double kLinearSlope = 12.92;
    constexpr double kOffset = 0.055;
    constexpr double kScale = 1.055;
    constexpr double kGamma = 2.4;
    const double c = channel / kMaxChannel;
    // Dark channels take the straight segment, the others the power curve: channel 10 gives
    // 0.0392, just under the limit, and so 0.0030, while channel 11 gives 0.0431 and goes through
    // pow().
    return c <= kLinearLimit ? c / kLinearSlope : std::pow((c + kOffset) / kScale, kGamma);
}

// Weighted sum of the linear channels, from 0 for black to 1 for white because the three weights
// add up to 1. Alpha is ignored.
double luminance(const QColor &colour)
{
    constexpr double kRed = 0.2126;
    constexpr double kGreen = 0.7152;
    constexpr double kBlue = 0.0722;
    const QColor rgb = colour.toRgb();
    return kRed * linear(rgb.red()) + kGreen * linear(rgb.green()) + kBlue * linear(rgb.blue());
}

} // namespace

namespace Look
{

// Works in three passes: text and surface roles for the two enabled groups, the same roles for the
// disabled group, then the bevel shades for all three. A role missed here would be filled in from
// the palette the widget inherits, so a new role belongs in both the first and the second pass.
QPalette palette()
{
    QPalette palette;
    // Active and Inactive share their colours, so a selection looks the same whether or not its
    // window has the focus.
    for (const QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive}) {
        palette.setColor(group, QPalette::Window, kBackground);
        palette.setColor(group, QPalette::WindowText, kText);
        palette.setColor(group, QPalette::Base, kBase);
        palette.setColor(group, QPalette::AlternateBase, kBackground);
        palette.setColor(group, QPalette::Text, kText);
        palette.setColor(group, QPalette::PlaceholderText, kPlaceholder);
        palette.setColor(group, QPalette::Button, kButton);
        palette.setColor(group, QPalette::ButtonText, kText);
        palette.setColor(group, QPalette::BrightText, kBase);
        palette.setColor(group, QPalette::Highlight, kHighlight);
        palette.setColor(group, QPalette::HighlightedText, kBase);
        palette.setColor(group, QPalette::ToolTipBase, kToolTipBase);
        palette.setColor(group, QPalette::ToolTipText, kText);
        palette.setColor(group, QPalette::Link, kLink);
        palette.setColor(group, QPalette::LinkVisited, kVisitedLink);
    }
    palette.setColor(QPalette::Disabled, QPalette::Window, kBackground);
    palette.setColor(QPalette::Disabled, QPalette::WindowText, kDisabledText);
    // Disabled edits and buttons share one surface colour, so a disabled edit differs from an
    // enabled one in its background as well as its text.
    palette.setColor(QPalette::Disabled, QPalette::Base, kDisabledBackground);
    palette.setColor(QPalette::Disabled, QPalette::AlternateBase, kBackground);
    palette.setColor(QPalette::Disabled, QPalette::Text, kDisabledText);
    palette.setColor(QPalette::Disabled, QPalette::PlaceholderText, kDisabledText);
    palette.setColor(QPalette::Disabled, QPalette::Button, kDisabledBackground);
    palette.setColor(QPalette::Disabled, QPalette::ButtonText, kDisabledText);
    palette.setColor(QPalette::Disabled, QPalette::BrightText, kBase);
    palette.setColor(QPalette::Disabled, QPalette::Highlight, kDisabledText);
    palette.setColor(QPalette::Disabled, QPalette::HighlightedText, kBase);
    palette.setColor(QPalette::Disabled, QPalette::ToolTipBase, kToolTipBase);
    palette.setColor(QPalette::Disabled, QPalette::ToolTipText, kText);
    palette.setColor(QPalette::Disabled, QPalette::Link, kDisabledText);
    palette.setColor(QPalette::Disabled, QPalette::LinkVisited, kDisabledText);
    for (const QPalette::ColorGroup group :
         {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        palette.setColor(group, QPalette::Light, kLight);
        palette.setColor(group, QPalette::Midlight, kMidlight);
        palette.setColor(group, QPalette::Mid, kMid);
        palette.setColor(group, QPalette::Dark, kDark);
        palette.setColor(group, QPalette::Shadow, kShadow);
    }
    return palette;
}

void applyApplicationLook()
{
    Accessible::install();
    QApplication::setPalette(palette());
}

void applyFont(QWidget *widget, int pixelSize, bool bold)
{
    // Verdana where the system has it (every Windows); else a sans-serif font of its
    // measure. Not the system's general font: where a system maps that to an odd font (a
    // math font under Wine, with a line taller than an edit box), the text of an edit box
    // is drawn outside it and vanishes.
    static const QStringList kFamilies{QStringLiteral("Verdana"), QStringLiteral("DejaVu Sans"),
                                       QStringLiteral("Tahoma"), QStringLiteral("Arial")};
    const QStringList available = QFontDatabase::families();
    // The list is in order of preference, and the search stops at the first installed family: with
    // DejaVu Sans and Arial present but no Verdana, DejaVu Sans is taken.
    const auto found =
        std::find_if(kFamilies.begin(), kFamilies.end(),
                     [&available](const QString &family) { return available.contains(family); });
    QFont font;
    if (found != kFamilies.end()) {
        font = QFont(*found);
    } else {
        font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
        font.setStyleHint(QFont::SansSerif);
    }
    // A size in pixels, not points, does not depend on the screen's logical DPI.
    font.setPixelSize(pixelSize);
    font.setBold(bold);
    widget->setFont(font);
}

void applyWindowLook(QWidget *window)
{
    Accessible::install();
    window->setPalette(palette());
    // A top-level window paints its background anyway; a widget placed inside another one would
    // let its parent show through without this.
    window->setAutoFillBackground(true);
    applyFont(window);
}

void setFixedClientSize(QWidget *window, int width, int height)
{
    window->setFixedSize(width, height);
}

void centreOnScreen(QWidget *window)
{
    // A window without a screen of its own falls back to the primary one; with no screen at all it
    // stays where it is.
    const QScreen *screen = window->screen() ? window->screen() : QGuiApplication::primaryScreen();
    if (!screen)
        return;
    // The frame rectangle counts the title bar, and the available area leaves out the taskbar. A
    // 400 x 300 frame on a 1920 x 1040 area at the origin moves to (760, 370).
    QRect frame = window->frameGeometry();
    frame.moveCenter(screen->availableGeometry().center());
    window->move(frame.topLeft());
}

// The lighter colour is the numerator, so the order of the arguments does not matter. The flare
// term keeps the divisor above zero: white on black gives 1.05 / 0.05 = 21.
double contrastRatio(const QColor &a, const QColor &b)
{
    constexpr double kFlare = 0.05;
    const double la = luminance(a);
    const double lb = luminance(b);
    return (std::max(la, lb) + kFlare) / (std::min(la, lb) + kFlare);
}

} // namespace Look
