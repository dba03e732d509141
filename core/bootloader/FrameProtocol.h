#pragma once

#include "base/MemoryMap.h"

#include <cstddef>
#include <cstdint>

// The boot loader's frame protocol (its memory map: MemoryMap). Frames are printable ASCII with
// upper-case hexadecimal numbers and end in CR; replies carry no terminator. Pure functions
// on caller-owned buffers, so the worker allocates nothing per block.
namespace FrameProtocol
{

// Program memory, memory selector 00.
constexpr std::uint8_t kProgramMemory = 0x00;
constexpr std::uint32_t kBlockSize = 128;

// Commands.
constexpr std::uint8_t kWriteBlock = 0x02;
constexpr std::uint8_t kReadBlock = 0x03;

constexpr char kFrameEnd = '\r';
constexpr std::size_t kHeaderLength = 14; // selector 2, address 6, command 2, length 4
constexpr std::size_t kCommandFrameLength = kHeaderLength + 1;
constexpr std::size_t writeFrameLength(std::size_t dataLength)
{
    return kHeaderLength + 2 * dataLength + 3; // data digits, checksum 2, CR
}
constexpr std::size_t kBlockWriteFrameLength = writeFrameLength(kBlockSize); // 273
static_assert(kBlockWriteFrameLength == 273, "a block's write frame is 273 characters");
// The outgoing frame buffer: room for the longest frame, the block's write frame.
constexpr std::size_t kFrameBufferSize = 328;
static_assert(kFrameBufferSize >= kBlockWriteFrameLength, "the write frame fits its buffer");
// The block buffer: bytes 0 to 127 hold the block.
constexpr std::size_t kBlockBufferSize = 132;
static_assert(kBlockBufferSize >= kBlockSize, "a block fits its buffer");

// Acknowledgement: "O.K." at offsets 3 to 6; the rest is ignored.
constexpr std::size_t kAckBufferSize = 256;
constexpr std::size_t kAckMarkOffset = 3;
constexpr std::size_t kAckMinimumLength = 7;

// Data reply: 2 digits per byte, then the 2 digits of the exclusive-or of the bytes.
constexpr std::size_t kDataReplyLength = 2 * kBlockSize + 2; // 258: taken once this many wait
static_assert(kDataReplyLength == 258, "a block's data reply is 258 characters");
constexpr std::size_t kDataReplyBufferSize = 321;
static_assert(kDataReplyBufferSize >= kDataReplyLength, "a data reply fits its buffer");
// One buffer takes both replies.
constexpr std::size_t kReplyBufferSize =
    kDataReplyBufferSize > kAckBufferSize ? kDataReplyBufferSize : kAckBufferSize;

// Writes the command frame (kCommandFrameLength characters) to out; returns its length.
std::size_t buildCommandFrame(char *out, std::uint8_t selector, std::uint32_t address,
                              std::uint8_t command, std::uint16_t length);

// Writes the header, the first length bytes of data as digits, their exclusive-or and CR
// to out (writeFrameLength(length) characters); returns the length.
std::size_t buildWriteFrame(char *out, std::uint8_t selector, std::uint32_t address,
                            std::uint8_t command, std::uint16_t length, const std::uint8_t *data);

// True when the reply has at least 7 characters with "O.K." at offsets 3 to 6.
bool isAcknowledgement(const char *reply, std::size_t size);

struct DecodedReply {
    bool checksumMatches = false; // the last two characters equal the bytes' exclusive-or
    std::size_t byteCount = 0;    // bytes the digits make, kept or not
    bool overflow = false;        // more than the block holds: refused, block keeps its first
};

// Decodes a data reply of size characters into block (blockSize bytes; the caller clears
// it). All characters but the last two carry the data: "0"-"9" and "A"-"F" are digits, two
// make a byte, high digit first; every other character, lower-case letters included, is
// skipped. The last two characters, in either case, are the checksum. CR and LF at the very
// end are dropped first, so a trailing line end is not taken for the checksum. Bytes beyond
// blockSize are not stored; such a reply is flagged overflow.
DecodedReply decodeDataReply(const char *reply, std::size_t size, std::uint8_t *block,
                             std::size_t blockSize);

// The whole reply as the worker takes it: checksum right, exactly one full block.
inline bool isCompleteBlock(const DecodedReply &decoded)
{
    return decoded.checksumMatches && !decoded.overflow && decoded.byteCount == kBlockSize;
}

} // namespace FrameProtocol
