// Device replies as the worker takes them: a data reply (at most 321 characters) and an
// acknowledgement (at most 256). Decoding must never touch memory past the block.
#include "bootloader/FrameProtocol.h"
// Built into this target as well, so the fuzzer sees its branches even when the core
// library was compiled without coverage instrumentation.
#include "FrameProtocol.cpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace Frame = FrameProtocol;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const auto *reply = reinterpret_cast<const char *>(data);
    const std::size_t dataSize =
        size < Frame::kDataReplyBufferSize ? size : Frame::kDataReplyBufferSize;

    constexpr std::uint8_t kCanary = 0xEE;
    constexpr std::size_t kGuard = 64;
    std::array<std::uint8_t, Frame::kBlockSize + kGuard> block{};
    block.fill(kCanary);
    const Frame::DecodedReply decoded =
        Frame::decodeDataReply(reply, dataSize, block.data(), Frame::kBlockSize);
    for (std::size_t i = Frame::kBlockSize; i < block.size(); ++i) {
        if (block[i] != kCanary)
            std::abort();
    }
    if (decoded.byteCount > dataSize / 2 ||
        decoded.overflow != (decoded.byteCount > Frame::kBlockSize))
        std::abort();

    const std::size_t ackSize = size < Frame::kAckBufferSize ? size : Frame::kAckBufferSize;
    Frame::isAcknowledgement(reply, ackSize);
    return 0;
}
