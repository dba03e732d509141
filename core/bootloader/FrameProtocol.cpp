#include "bootloader/FrameProtocol.h"

namespace FrameProtocol
{

namespace
{

const char kUpperDigits[] = "0123456789ABCDEF";
constexpr char kAckMark[] = "O.K.";
constexpr std::size_t kAckMarkLength = sizeof kAckMark - 1;
constexpr std::size_t kChecksumDigits = 2;

// Writes value as width upper-case digits, most significant first.
char *putHex(char *out, std::uint32_t value, int width)
{
    // Fills from the right, because the lowest digit comes off value first; digits beyond width
    // are dropped. With width 6, 0x24000 becomes "024000".
    for (int i = width - 1; i >= 0; --i) {
        out[i] = kUpperDigits[value & 0x0F];
        value >>= 4;
    }
    return out + width;
}

// Selector 0x00, address 0x4000, command 0x02 and length 128 give "00004000020080", the 14
// characters of kHeaderLength.
char *putHeader(char *out, std::uint8_t selector, std::uint32_t address, std::uint8_t command,
                std::uint16_t length)
{
    out = putHex(out, selector, 2);
    out = putHex(out, address, 6);
    out = putHex(out, command, 2);
    return putHex(out, length, 4);
}

// Data digit: upper case only; -1 for anything else.
int dataDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Checksum digit: either case.
int checksumDigit(char c)
{
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return dataDigit(c);
}

bool isLineEnd(char c)
{
    return c == '\r' || c == '\n';
}

} // namespace

std::size_t buildCommandFrame(char *out, std::uint8_t selector, std::uint32_t address,
                              std::uint8_t command, std::uint16_t length)
{
    char *end = putHeader(out, selector, address, command, length);
    *end++ = kFrameEnd;
    return static_cast<std::size_t>(end - out);
}

std::size_t buildWriteFrame(char *out, std::uint8_t selector, std::uint32_t address,
                            std::uint8_t command, std::uint16_t length, const std::uint8_t *data)
{
    char *end = putHeader(out, selector, address, command, length);
    std::uint8_t checksum = 0;
    for (std::uint16_t i = 0; i < length; ++i) {
        end = putHex(end, data[i], 2);
        // The checksum covers the data bytes only, not the header.
        checksum ^= data[i];
    }
    end = putHex(end, checksum, 2);
    *end++ = kFrameEnd;
    return static_cast<std::size_t>(end - out);
}

bool isAcknowledgement(const char *reply, std::size_t size)
{
    // Without this check the loop below could read past the end of a short reply.
    if (size < kAckMinimumLength)
        return false;
    for (std::size_t i = 0; i < kAckMarkLength; ++i) {
        if (reply[kAckMarkOffset + i] != kAckMark[i])
            return false;
    }
    return true;
}

DecodedReply decodeDataReply(const char *reply, std::size_t size, std::uint8_t *block,
                             std::size_t blockSize)
{
    DecodedReply result;
    while (size > 0 && isLineEnd(reply[size - 1]))
        --size;
    // Keeps size - kChecksumDigits from wrapping round; the result returned here has
    // checksumMatches false.
    if (size < kChecksumDigits)
        return result;

    std::uint8_t runningXor = 0;
    std::uint8_t current = 0;
    bool highHalfTaken = false;
    for (std::size_t i = 0; i < size - kChecksumDigits; ++i) {
        const int digit = dataDigit(reply[i]);
        // A skipped character does not break a pair: "5 A" still makes 5A.
        if (digit < 0)
            continue;
        if (!highHalfTaken) {
            current = static_cast<std::uint8_t>(digit << 4);
            highHalfTaken = true;
            continue;
        }
        current = static_cast<std::uint8_t>(current + digit);
        highHalfTaken = false;
        runningXor ^= current;
        if (result.byteCount < blockSize)
            block[result.byteCount] = current;
        else
            result.overflow = true;
        // Bytes that were not stored count here and in runningXor too, so an overlong reply can
        // match its checksum and still be flagged.
        ++result.byteCount;
    }
    // A lone high digit at the end stays in the block without counting as a byte.
    if (highHalfTaken && result.byteCount < blockSize)
        block[result.byteCount] = current;

    const int high = checksumDigit(reply[size - 2]);
    const int low = checksumDigit(reply[size - 1]);
    // The bytes 5A and 0F need the closing digits "55"; a non-digit gives -1 and fails before the
    // sum is compared.
    result.checksumMatches = high >= 0 && low >= 0 && (high * 16 + low) == runningXor;
    return result;
}

} // namespace FrameProtocol
