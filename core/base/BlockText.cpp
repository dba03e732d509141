#include "base/BlockText.h"

namespace BlockText
{

QString counts(int written, int alreadyRight)
{
    return QStringLiteral("%1 %2 written, %3 already right")
        .arg(written)
        .arg(written == 1 ? QStringLiteral("block") : QStringLiteral("blocks"))
        .arg(alreadyRight);
}

} // namespace BlockText
