// Placeholder until the parameter image lands.
#include "ParamImage.h"

bool BuildParamImage(ParamImage &image, const QString &, QString *)
{
    image.ImageLength = 0;
    return true;
}

void WriteParamImage(const ParamImage &, const QString &) {}
