/*
 * Builds the table that sets a device's settings beside the project's, and the sentence that sums
 * it up. compareSettings() loads the project's file once, then fills one row per entry of
 * kCommElements. The rows show display texts, but whether they differ is decided on the stored
 * texts through sameInDevice().
 */
#include "service/SettingsComparison.h"

#include "project/CommChoices.h"
#include "project/IntegerText.h"
#include "project/ParamImage.h"

namespace
{
const QString kNotSet = QStringLiteral("not set");
const QString kUnreadable = QStringLiteral("unreadable");
const QString kSettingsSame = QStringLiteral("The device on %1 holds the project's settings.");
const QString kSettingDiffers =
    QStringLiteral("The device on %1: 1 setting differs from the project's.");
const QString kSettingsDiffer =
    QStringLiteral("The device on %1: %2 settings differ from the project's.");

// The six settings by the Set Communication dialog's names, in the order of kCommElements.
const std::array<QString, kCommElements.size()> kSettingCaptions = {
    QStringLiteral("PROFIBUS ID Dev."),   QStringLiteral("PROFIBUS Baud rate"),
    QStringLiteral("PROFIBUS N Byte IN"), QStringLiteral("PROFIBUS N Byte OUT"),
    QStringLiteral("DeviceNet ID Dev."),  QStringLiteral("DeviceNet Baud rate")};

// Compares the bytes the image would hold, not the texts: "-1" and "255" both become 255 and count
// as the same. A text that does not parse never matches, even if both sides are equal.
bool sameInDevice(const QString &projectText, const QString &deviceText)
{
    const std::optional<std::int32_t> project = parseIntegerText(projectText);
    const std::optional<std::int32_t> device = parseIntegerText(deviceText);
    return project && device && imageByte(*project) == imageByte(*device);
}
} // namespace

SettingsComparison compareSettings(const std::optional<CommSettings> &device,
                                   const QString &pargenPath)
{
    SettingsComparison comparison;
    CommSettings project;
    const bool hasProjectFile = pargenExists(pargenPath);
    // Loading is tried only when the file exists, so projectProblem stays empty for a project
    // without one.
    const bool projectRead =
        hasProjectFile && loadCommSettings(pargenPath, &project, &comparison.projectProblem);
    for (std::size_t i = 0; i < kCommElements.size(); ++i) {
        const auto field = kCommElements[i].field;
        SettingComparison &row = comparison.rows[i];
        row.caption = kSettingCaptions[i];
        row.device = device ? shownSetting(field, (*device).*field) : QString();
        row.project = projectRead      ? shownSetting(field, project.*field)
                      : hasProjectFile ? kUnreadable
                                       : kNotSet;
        // Without a device reading no row differs. With one, a project file that is missing or
        // unreadable makes every row differ, so differing reaches 6.
        row.differs = device && !(projectRead && sameInDevice(project.*field, (*device).*field));
        comparison.differing += row.differs ? 1 : 0;
    }
    return comparison;
}

QString comparisonSummary(const QString &port, int differing)
{
    return differing == 0   ? kSettingsSame.arg(port)
           : differing == 1 ? kSettingDiffers.arg(port)
                            : kSettingsDiffer.arg(port).arg(differing);
}
