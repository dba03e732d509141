#pragma once

#include <QProcess>
#include <QString>

// The throw-away PostgreSQL server that support/with-plant-database.sh runs a test against.
namespace PlantDatabase
{
// The ODBC connection string of the server (no password: that is in the environment).
inline QString connection()
{
    return qEnvironmentVariable("PLANT_TEST_CONNECTION");
}

// Takes the server away ("stop") or brings it back ("start"): the wrapper's --control.
inline bool control(const char *action)
{
    return QProcess::execute(
               QStringLiteral("bash"),
               {QStringLiteral(GATEWAY_SOURCE_DIR "/tests/support/with-plant-database.sh"),
                QStringLiteral("--control"), QString::fromLatin1(action)}) == 0;
}
} // namespace PlantDatabase
