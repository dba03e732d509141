#pragma once

#include <QString>

#include <memory>

class BootWorker;

// The real boot-loader worker: Tarm_SER over the serial port named portName, its thread
// started. The port is opened on the worker's thread.
std::unique_ptr<BootWorker> startSerialWorker(const QString &portName);
