#pragma once

// What assistive tools (screen readers, UI automation) are told about our controls, where
// Qt's own answer falls short:
// - a LinkLabel has the link role and a press action;
// - a drop-down list is named by its accessible name or its buddy label on every platform
//   (Qt names it by its current entry on Linux, so "COM port" would be read as "COM1"),
//   and its current entry is its value.
// Installed once, before the first window is built; every window of ours calls it.
namespace Accessible
{
void install();
} // namespace Accessible
