#pragma once

#include <QString>
#include <QStringList>

#include <utility>
#include <vector>

// The plant record's connection: an ODBC connection string ("DSN=PlantRecord", or
// "Driver={PostgreSQL Unicode};Server=db1;Port=5432;Database=plant;Uid=station") as the user
// gives it. It never holds a password: the password comes from the DSN or from the
// environment variable kPasswordVariable, and is added only to the text handed to the ODBC
// manager (withPassword()), which no message, log, file or window shows.
namespace PlantConnection
{
inline const QString kPasswordVariable = QStringLiteral("GATEWAY_PLANT_RECORD_PASSWORD");
// Where the configurator keeps the connection: the settings file's [plant] record.
inline const QString kSettingsSection = QStringLiteral("plant");
inline const QString kSettingsKey = QStringLiteral("record");
// Longer than any connection string a plant needs; a longer one is refused.
constexpr qsizetype kMaximumLength = 1024;

// Whether connection may be used. False with *reason (which never repeats a value of the
// string's password key) when it is empty, too long, holds a control character, is not a
// list of KEY=VALUE pairs separated by ";" (a value may be braced: {a;b}, "}}" for "}"),
// gives no DSN, Driver or FileDSN, names a password (PWD, Password), or holds a double quote
// (the updater's command line carries it in double quotes).
bool check(const QString &connection, QString *reason);

// connection without its password pairs (PWD, Password), the others as given; connection
// as it is when it is not a list of pairs. For an edit box that must not go on showing a
// password typed into it.
QString withoutPasswordParts(const QString &connection);

// The KEY=VALUE pairs of connection in order, keys upper case, values without their braces;
// empty when check() would refuse it for its form.
std::vector<std::pair<QString, QString>> parts(const QString &connection);
// A value as a connection string writes it: braced when it holds ; { } or blanks at an end.
QString quoted(const QString &value);

// The keys of connection in order, upper case (the ODBC keys are case-blind); empty when
// check() would refuse it for its form.
QStringList keys(const QString &connection);
// The value of key (case-blind) without its braces; empty when absent.
QString value(const QString &connection, const QString &key);

// How messages name the database: "server db1, database plant", "DSN PlantRecord".
QString describe(const QString &connection);

// connection with the password of kPasswordVariable added (PWD={...}), or as it is when the
// variable is not set. For the ODBC manager alone.
QString withPassword(const QString &connection);
// The password withPassword() adds; empty when none.
QString password();
// text with every occurrence of the password replaced, for a driver's message that might
// echo what it was given.
QString withoutPassword(const QString &text);
} // namespace PlantConnection
