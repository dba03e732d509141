#include "update/TransferNotes.h"

#include "base/BlockText.h"
#include "base/HexText.h"
#include "update/UpdateReasons.h"

namespace TransferNotes
{

QString fastFallback(const BootLoader::FastFallback &fallback)
{
    const QString block = HexText::address(fallback.address);
    const QString why =
        fallback.reply.isEmpty()
            ? QStringLiteral("the reply after its acknowledgement came broken, as if more had "
                             "followed the acknowledgement")
            : QStringLiteral("its reply %1 was not one acknowledgement alone")
                  .arg(UpdateReasons::quotedReply(fallback.reply));
    return QStringLiteral("Fast transfer off from block %1 on: %2; the rest of the run waits "
                          "for the line to go quiet after each acknowledgement.")
        .arg(block, why);
}

QString runBlockCounts(const BootLoader::BlockCounts &counts)
{
    return BlockText::counts(counts.written, counts.alreadyRight);
}

QString blockCounts(const QString &regionName, const BootLoader::BlockCounts &counts)
{
    return regionName + QStringLiteral(": ") + runBlockCounts(counts);
}

} // namespace TransferNotes
