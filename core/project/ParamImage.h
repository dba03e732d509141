#pragma once

#include <QString>

#include <array>
#include <cstdint>

// The device parameter image: the bytes that become bin/bank.bin.
struct ParamImage {
    static constexpr int kCapacity = 100004;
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
