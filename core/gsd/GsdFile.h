#pragma once

#include <QString>

#include <cstdint>

// Byte and module counts for the GSD file. They live for the whole run and are replaced
// only by what a pargen.xml yields.
struct GsdCounts {
    std::int32_t GsdInBytes = 0;
    std::int32_t GsdOutBytes = 0;
    std::int32_t GsdInModules = 0;
    std::int32_t GsdOutModules = 0;
};

// Refreshes the counts from projectDir/pargen.xml. A missing file, element or integer keeps
// the earlier value. Returns false with a message only when the document cannot be loaded.
bool ReadGsdCounts(GsdCounts &counts, const QString &projectDir, QString *error);

// Reads the counts, builds the whole GSD text and writes it to fileName in one piece.
// Negative counts are written as 0. Returns false with a message when the document cannot be
// loaded, a byte count is above 65535, or the file
// cannot be written; an existing file is then left unchanged.
bool WriteGsdFile(GsdCounts &counts, const QString &projectDir, const QString &fileName,
                  QString *error);
