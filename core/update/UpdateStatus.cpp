#include "update/UpdateStatus.h"

namespace
{
constexpr std::uint32_t kBlack = 0x000000;
constexpr std::uint32_t kLime = 0x00FF00;
constexpr std::uint32_t kRed = 0xFF0000;
constexpr std::uint32_t kGray = 0x808080;
constexpr std::uint32_t kGreen = 0x008000;
constexpr std::uint32_t kBlue = 0x0000FF;
constexpr std::uint32_t kYellow = 0xFFFF00;

StatusText errorText(std::uint32_t rgb)
{
    return {QStringLiteral("Error"), rgb};
}

// Codes 0 to 6 are the same on the FIRMWARE and the PROJECT line.
template <typename Status> bool commonPhaseText(Status status, StatusText *text)
{
    switch (static_cast<int>(status)) {
    case static_cast<int>(Status::NotUsed):
        *text = {QStringLiteral("Not Used"), kGray};
        return true;
    case static_cast<int>(Status::Waiting):
        *text = {QStringLiteral("Waiting..."), kBlack};
        return true;
    case static_cast<int>(Status::Ok):
        *text = {QStringLiteral("OK"), kLime};
        return true;
    case static_cast<int>(Status::Writing):
        *text = {QStringLiteral("Write in Progress..."), kGreen};
        return true;
    case static_cast<int>(Status::Reading):
        *text = {QStringLiteral("Read in Progress..."), kBlue};
        return true;
    case static_cast<int>(Status::Error):
        *text = errorText(kRed);
        return true;
    case static_cast<int>(Status::ErrorAfterRead):
        *text = {QStringLiteral("Error After Read"), kRed};
        return true;
    default:
        return false;
    }
}
} // namespace

StatusText statusText(InitStatus status)
{
    switch (status) {
    case InitStatus::Waiting:
        return {QStringLiteral("Waiting..."), kBlack};
    case InitStatus::Ok:
        return {QStringLiteral("OK"), kLime};
    case InitStatus::DeviceNotFound:
        return {QStringLiteral("Device Not Found"), kRed};
    case InitStatus::Protection:
        return {QStringLiteral("PROTECTION"), kRed};
    }
    // Reached only by a number cast to InitStatus that is none of its four values, for example 4.
    return errorText(kGray);
}

StatusText statusText(FirmwareStatus status)
{
    StatusText text;
    if (commonPhaseText(status, &text))
        return text;
    switch (status) {
    case FirmwareStatus::FileNotFound:
        return {QStringLiteral("File Firmware not found"), kRed};
    case FirmwareStatus::Protection:
        return {QStringLiteral("PROTECTION"), kRed};
    // Codes 0 to 6 have returned above, so this catches values such as 9, which is a valid code on
    // the PROJECT line only.
    default:
        return errorText(kGray);
    }
}

StatusText statusText(ProjectStatus status)
{
    StatusText text;
    if (commonPhaseText(status, &text))
        return text;
    switch (status) {
    case ProjectStatus::FileNotFound:
        return {QStringLiteral("File Project not found"), kRed};
    case ProjectStatus::EraseMemory:
        return {QStringLiteral("Erase Memory"), kYellow};
    case ProjectStatus::Protection:
        return {QStringLiteral("PROTECTION"), kRed};
    default:
        return errorText(kGray);
    }
}
