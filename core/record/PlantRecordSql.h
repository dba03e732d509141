#pragma once

#include <QString>

// The table's definitions as docs/sql holds them (built in from there).
namespace PlantRecordSql
{
QString postgres();
QString sqlServer();
} // namespace PlantRecordSql
