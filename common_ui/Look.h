#pragma once

#include <QColor>
#include <QPalette>

class QWidget;

// The programs' shared look: background, font and text colour.
//
// The programs draw with their own colours, so they must not mix them with the desktop's:
// under a dark desktop theme an edit would take the theme's dark base and keep our dark
// text. The palette below sets every colour role, for every state, so each text keeps a
// contrast of at least 4.5:1 against its background whatever the desktop's theme is.
namespace Look
{
inline const QColor kBackground(248, 247, 237);
inline const QColor kText(51, 51, 51);
inline const QColor kPressed(255, 128, 0);     // step button while held down
inline const QColor kDisabledText(96, 96, 96); // 4.9:1 on kButton, 6.3:1 on white
inline const QColor kButton(240, 239, 229);
inline const QColor kBase(255, 255, 255);      // edits and lists
inline const QColor kHighlight(0, 84, 166);    // selection, 7:1 with white text
inline const QColor kLink(0, 0, 238);          // 9:1 on kBackground
inline const QColor kStepLabel(105, 105, 105); // the grey "Step n" labels, 5.1:1
constexpr int kFontPixelSize = 11;

// Every role of every colour group, built on the colours above.
QPalette palette();
// The palette for the whole application, so message boxes and file dialogs match the
// windows. Call once after the application object exists.
void applyApplicationLook();

// Verdana 11 px, or the system's sans font where Verdana is missing.
void applyFont(QWidget *widget, int pixelSize = kFontPixelSize, bool bold = false);
// Palette, background and font for a window of ours.
void applyWindowLook(QWidget *window);
// Makes the client area exactly width x height and keeps it from being resized.
void setFixedClientSize(QWidget *window, int width, int height);
// Centres a top-level window on its screen.
void centreOnScreen(QWidget *window);

// WCAG contrast ratio of two colours, from 1 (same luminance) to 21 (black on white).
double contrastRatio(const QColor &a, const QColor &b);
} // namespace Look
