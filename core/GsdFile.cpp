// Placeholder until the GSD writer lands.
#include "GsdFile.h"

bool ReadGsdCounts(GsdCounts &, const QString &, QString *)
{
    return true;
}

bool WriteGsdFile(GsdCounts &, const QString &, const QString &, QString *)
{
    return true;
}
