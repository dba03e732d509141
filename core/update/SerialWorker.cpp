#include "update/SerialWorker.h"

#include "bootloader/Tarm_SER.h"
#include "serial/QtSerialLink.h"

std::unique_ptr<BootWorker> startSerialWorker(const QString &portName)
{
    auto worker = std::make_unique<Tarm_SER>([] { return std::make_unique<QtSerialLink>(); });
    worker->PortName = portName;
    worker->Start();
    return worker;
}
