#pragma once

#include <QByteArray>
#include <QString>

#include <array>
#include <cstdint>

struct CommSettings;

// The device parameter image: the bytes that become bin/bank.bin.
struct ParamImage {
    static constexpr int kCapacity = 100004;
    // Header word 4 (little-endian), also in a 10-byte image; then one byte per setting.
    static constexpr std::uint32_t kHeaderWord = 4;
    static constexpr int kHeaderLength = 4;
    static constexpr int kSettingsLength = 10; // the header and the six settings
    std::array<std::uint8_t, kCapacity> ImageBytes{};
    std::int32_t ImageLength = 0; // 0 before the first build, then 4 or 10
};

// The byte the image holds for a setting's value: its low 8 bits (-1 becomes 255, 300 44).
std::uint8_t imageByte(std::int32_t value);

// Resets the image and fills it from projectDir/pargen.xml. Returns false with a message
// when the document cannot be read, lacks a setting or holds a text that is not an integer.
bool BuildParamImage(ParamImage &image, const QString &projectDir, QString *error);

// Writes the image to projectDir/bin/bank.bin as a whole. A missing bin folder writes nothing
// and is no error: no old image can be there, and the updater reports the missing file. Any
// other failure returns false with "Cannot create file "<path>". <reason>"; the caller must
// not go on to the update, which would write an old bank.bin into the device.
bool WriteParamImage(const ParamImage &image, const QString &projectDir, QString *error);

// The inverse of BuildParamImage, for the bytes read from the start of a device's project
// region (at least ParamImage::kSettingsLength of them). Each setting becomes its byte in
// decimal, except that a baud-rate byte of 255 becomes -1: the "no entry" that
// BuildParamImage stores as 255. Byte values outside the dialog's ranges are kept as they
// are (describeCommSettings marks them). False with a message when fewer than 10 bytes came,
// when the header word is not 4 (no image at all, e.g. an erased region), or when bytes 4 to
// 9 are all zero (a 4-byte image: the device's block was padded with zeros).
bool DecodeParamImage(const QByteArray &bytes, CommSettings *settings, QString *error);
