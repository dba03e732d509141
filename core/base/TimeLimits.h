#pragma once

#include <chrono>

// How long a serial port's open may take before it is taken as not opening (a Bluetooth port
// that cannot connect, a driver that hangs).
namespace PortOpenLimit
{
// A look at a port: the wizard's Connect and Find, the station's wait for a gateway, the
// updater's --find.
constexpr std::chrono::milliseconds kLook{5000};
// The update's own open, which the sequence waits for before its first frame.
constexpr std::chrono::milliseconds kUpdate{10000};
} // namespace PortOpenLimit
