#pragma once

#include "command/UpdaterCommand.h" // the program's exit codes (UpdateExit)

#include <QString>

#include <cstdint>

// The three status lines of the updater, each with its own codes. A code of one line cannot
// be stored in another.

// INIT line (LInit).
enum class InitStatus : int {
    Waiting = 0,
    Ok = 1,
    DeviceNotFound = 2,
    Protection = 3,
};

// FIRMWARE line (LFirm).
enum class FirmwareStatus : int {
    NotUsed = 0,
    Waiting = 1,
    Ok = 2,
    Writing = 3,
    Reading = 4,
    Error = 5,
    ErrorAfterRead = 6,
    FileNotFound = 7,
    Protection = 8,
};

// PROJECT line (LProj).
enum class ProjectStatus : int {
    NotUsed = 0,
    Waiting = 1,
    Ok = 2,
    Writing = 3,
    Reading = 4,
    Error = 5,
    ErrorAfterRead = 6,
    FileNotFound = 7,
    EraseMemory = 8, // has a text, but the sequence never sets it
    Protection = 9,
};

// One status line as shown: its text and its font colour as 0xRRGGBB. A value outside its
// table shows a gray "Error".
struct StatusText {
    QString text;
    std::uint32_t rgb = 0;
};

// The captions of the three lines, INIT first, in the window ("INIT :") and in the texts of
// the console, the log and the accessible names ("INIT: OK").
namespace StatusCaption
{
inline const QString kInit = QStringLiteral("INIT");
inline const QString kFirmware = QStringLiteral("FIRMWARE");
inline const QString kProject = QStringLiteral("PROJECT");
// "INIT: OK": a caption and its line's text.
inline QString line(const QString &caption, const QString &text)
{
    return caption + QStringLiteral(": ") + text;
}
} // namespace StatusCaption

StatusText statusText(InitStatus status);
StatusText statusText(FirmwareStatus status);
StatusText statusText(ProjectStatus status);
