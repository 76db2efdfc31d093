// JPEG 2000 pictures (JP2 files and bare codestreams) decoded with OpenJPEG, in memory.
#pragma once

#include <QByteArrayView>
#include <QImage>

namespace lm {

// The picture as 32-bit ARGB, or a null image when it does not decode or either side exceeds
// `maxSide`.
QImage DecodeJpeg2000(QByteArrayView bytes, int maxSide = 1024);

} // namespace lm
