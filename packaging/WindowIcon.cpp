// Gives every window of the program its icon. Compiled into each program (not into the
// window libraries), with GATEWAY_WINDOW_ICON naming the picture in the program's resources.

#include <QApplication>
#include <QCoreApplication>
#include <QIcon>
#include <QMetaObject>

namespace
{
void setWindowIcon()
{
    // Set once the application object is complete: its constructor calls this first.
    QMetaObject::invokeMethod(
        qApp, [] { QApplication::setWindowIcon(QIcon(QStringLiteral(GATEWAY_WINDOW_ICON))); },
        Qt::QueuedConnection);
}
} // namespace

Q_COREAPP_STARTUP_FUNCTION(setWindowIcon)
