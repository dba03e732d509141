// Gives every window of the program its icon. Compiled into each program (not into the
// window libraries), with GATEWAY_WINDOW_ICON naming the picture in the program's resources.

#include <QCoreApplication>
#include <QGuiApplication>
#include <QIcon>
#include <QMetaObject>

namespace
{
void setWindowIcon()
{
    // Set once the application object is complete: its constructor calls this first.
    // A program running without windows (a QCoreApplication) gets none.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [] {
            if (qobject_cast<QGuiApplication *>(QCoreApplication::instance()))
                QGuiApplication::setWindowIcon(QIcon(QStringLiteral(GATEWAY_WINDOW_ICON)));
        },
        Qt::QueuedConnection);
}
} // namespace

Q_COREAPP_STARTUP_FUNCTION(setWindowIcon)
