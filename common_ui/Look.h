#pragma once

#include <QColor>

class QWidget;

// The configurator's shared look: background, font and text colour.
namespace Look
{
inline const QColor kBackground(248, 247, 237);
inline const QColor kText(51, 51, 51);
inline const QColor kPressed(255, 128, 0); // step button while held down
constexpr int kFontPixelSize = 11;

// Verdana 11 px, or the system's sans font where Verdana is missing.
void applyFont(QWidget *widget, int pixelSize = kFontPixelSize, bool bold = false);
// Background, text colour and font for a window of the configurator.
void applyWindowLook(QWidget *window);
// Makes the client area exactly width x height and keeps it from being resized.
void setFixedClientSize(QWidget *window, int width, int height);
// Centres a top-level window on its screen.
void centreOnScreen(QWidget *window);
} // namespace Look
