/*
 * Maps a run's plant record row to and from text, one column at a time. A single table ties each
 * column name to its type and to the string member that holds it, so reading, setting and checking
 * a row follow the same list in the same order. plantRow() builds a row from a history entry, and
 * checkPlantRow() tests the texts column by column before the row may be stored.
 */
#include "record/PlantRow.h"

#include <QDateTime>
#include <QSysInfo>
#include <QUuid>

namespace
{
const QString kYes = QStringLiteral("yes");
const QString kNo = QStringLiteral("no");
} // namespace

// Compares the key, the history fields and the origin alike. A new member of PlantRow has to be
// added here too, or rows that differ only in it compare equal.
bool PlantRow::operator==(const PlantRow &other) const
{
    return entry == other.entry && station == other.station && operatorName == other.operatorName &&
           recordVersion == other.recordVersion;
}

const std::vector<PlantColumn> &plantColumns()
{
    using T = PlantColumnType;
    using E = HistoryEntry;
    // Built once, on the first call. The third value points into the history entry and the fourth
    // into the row itself. record_version gives neither because it is an int; columnText() and
    // setColumnText() take any column without a pointer to be the version.
    static const std::vector<PlantColumn> columns = {
        {QStringLiteral("run_id"), T::Uuid, &E::runId},
        {QStringLiteral("start_time"), T::Time, &E::start},
        {QStringLiteral("end_time"), T::Time, &E::end},
        {QStringLiteral("version"), T::Text, &E::version},
        {QStringLiteral("port"), T::Text, &E::port},
        {QStringLiteral("job"), T::Text, &E::job},
        {QStringLiteral("firmware_write"), T::Flag, &E::firmwareWrite},
        {QStringLiteral("firmware_read"), T::Flag, &E::firmwareRead},
        {QStringLiteral("project_write"), T::Flag, &E::projectWrite},
        {QStringLiteral("project_read"), T::Flag, &E::projectRead},
        {QStringLiteral("firmware"), T::Text, &E::firmware},
        {QStringLiteral("firmware_size"), T::Integer, &E::firmwareSize},
        {QStringLiteral("firmware_sha256"), T::Text, &E::firmwareSha256},
        {QStringLiteral("project_sha256"), T::Text, &E::projectSha256},
        {QStringLiteral("protection_word"), T::Text, &E::protectionWord},
        {QStringLiteral("result"), T::Text, &E::result},
        {QStringLiteral("exit_code"), T::Integer, &E::exitCode},
        {QStringLiteral("reason"), T::Text, &E::reason},
        {QStringLiteral("backup_folder"), T::Text, &E::backupFolder},
        {QStringLiteral("label"), T::Text, &E::label},
        {QStringLiteral("blocks_written"), T::Integer, &E::blocksWritten},
        {QStringLiteral("blocks_already_right"), T::Integer, &E::blocksAlreadyRight},
        {QStringLiteral("station"), T::Text, nullptr, &PlantRow::station},
        {QStringLiteral("operator"), T::Text, nullptr, &PlantRow::operatorName},
        {QStringLiteral("record_version"), T::Integer},
    };
    return columns;
}

QString columnText(const PlantRow &row, const PlantColumn &column)
{
    if (column.field)
        return row.entry.*column.field;
    if (column.rowField)
        return row.*column.rowField;
    return QString::number(row.recordVersion);
}

void setColumnText(PlantRow *row, const PlantColumn &column, const QString &text)
{
    // The last branch turns text that is empty, not a number or too large for an int into 0, which
    // checkPlantRow() then refuses as a foreign version.
    if (column.field)
        row->entry.*column.field = text;
    else if (column.rowField)
        row->*column.rowField = text;
    else
        row->recordVersion = text.toInt();
}

PlantRow plantRow(const HistoryEntry &entry)
{
    PlantRow row;
    row.entry = entry;
    row.station = QSysInfo::machineHostName();
    // USERNAME on Windows, USER (or LOGNAME) elsewhere.
    for (const char *name : {"USERNAME", "USER", "LOGNAME"}) {
        // The first variable that isn't empty wins. When none is set the name stays empty, which
        // checkPlantRow() accepts in a text column.
        row.operatorName = qEnvironmentVariable(name);
        if (!row.operatorName.isEmpty())
            break;
    }
    return row;
}

bool checkPlantRow(const PlantRow &row, QString *error)
{
    for (const PlantColumn &column : plantColumns()) {
        const QString text = columnText(row, column);
        bool ok = true;
        switch (column.type) {
        case PlantColumnType::Uuid:
            // Empty or malformed text parses to a null UUID, so unlike the other typed columns
            // this one may not be blank: it is the row's key.
            ok = !QUuid::fromString(text).isNull();
            break;
        case PlantColumnType::Time:
            ok = text.isEmpty() || QDateTime::fromString(text, Qt::ISODate).isValid();
            break;
        case PlantColumnType::Flag:
            ok = text.isEmpty() || text == kYes || text == kNo;
            break;
        case PlantColumnType::Integer:
            // ok stays true for a blank. Otherwise the parse clears it for text such as "12 KB"
            // and for values beyond 64 bits.
            if (!text.isEmpty())
                text.toLongLong(&ok);
            break;
        case PlantColumnType::Text:
            break;
        }
        if (!ok) {
            // The three texts go into one arg() call, which fills the places in a single pass, so
            // a "%3" inside the column's own text is not replaced.
            if (error)
                *error =
                    QStringLiteral("the column %1 holds \"%2\", not a %3")
                        .arg(column.name, text,
                             column.type == PlantColumnType::Uuid   ? QStringLiteral("UUID")
                             : column.type == PlantColumnType::Time ? QStringLiteral("time")
                             : column.type == PlantColumnType::Flag ? QStringLiteral("yes or no")
                                                                    : QStringLiteral("number"));
            return false;
        }
    }
    // The loop only proves that the version is a number. A row read back with version 2 passes it
    // and is stopped here.
    if (row.recordVersion != PlantRow::kRecordVersion) {
        if (error)
            *error = QStringLiteral("the row's format is version %1, this program writes %2")
                         .arg(row.recordVersion)
                         .arg(PlantRow::kRecordVersion);
        return false;
    }
    return true;
}
