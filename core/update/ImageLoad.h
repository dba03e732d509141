#pragma once

#include "command/UpdaterCommand.h"

#include <QtGlobal>

// Images larger than this are refused without being read (no region comes near it). Up to it,
// an image too large for its region is still read whole, so that the run's record names it.
constexpr qint64 kMaxLoadedImageBytes = 16 * 1024 * 1024;

// Reads the images that request's jobs write or compare (the firmware image with FW, the
// parameter image with PW) into request->firmwareImage and request->projectImage, once each:
// an image already loaded is left as it is. A backup alone, a restore and a settings read
// need none and load none. Call it before the port is opened; what cannot be used is carried
// in the image (its load and reason) and reported by the run at the phase that needs it.
void loadImages(UpdateRequest *request);
