#pragma once

#include "project/CommSettings.h"

#include <QString>

#include <array>
#include <optional>

// The settings a device holds beside the project's, as the wizard's table shows them, one row
// per setting in the order of kCommElements.
struct SettingComparison {
    QString caption; // the Set Communication dialog's name of the setting
    QString device;  // as the dialog shows it; empty while no device settings are known
    QString project; // as the dialog shows it, or "not set" / "unreadable"
    bool differs = false;
};

struct SettingsComparison {
    std::array<SettingComparison, kCommElements.size()> rows;
    int differing = 0;      // rows that differ
    QString projectProblem; // why the project's pargen.xml cannot be read; empty when it can
};

// Compares device (nothing: no reading yet) with the project's pargen.xml at pargenPath. A
// setting differs when an update of the project would change it in the device: the image
// holds each value's low 8 bits, so "-1" in the project is the device's 255. With no
// readable pargen.xml every device setting differs.
SettingsComparison compareSettings(const std::optional<CommSettings> &device,
                                   const QString &pargenPath);

// The line above the table once a reading on port has ended: "The device on COM3 holds the
// project's settings." or how many settings differ.
QString comparisonSummary(const QString &port, int differing);
