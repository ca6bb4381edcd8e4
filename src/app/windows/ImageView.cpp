#include "app/windows/ImageView.h"

#include <QAccessibleWidget>
#include <QPainter>
#include <new>

#include "platform/Bitmap.h"
#include "platform/ThreadPool.h"

QImage ImageOfBitmap(TBitmap& bitmap, std::shared_ptr<TBitmapImage>& keep)
{
  keep.reset();
  if (bitmap.GetEmpty())
    return {};
  const std::shared_ptr<TBitmapImage>& image = bitmap.GetImage();
  // 32-bit rows (B, G, R, X) and 24-bit rows (B, G, R) are what Qt reads as RGB32 and BGR888: wrapped as they
  // are, so a large picture is never held twice.
  if (image->Format == pf32bit || image->Format == pf24bit) {
    keep = image;
    return QImage(image->Row(0), image->Width, image->Height, qsizetype(image->Stride),
                  image->Format == pf32bit ? QImage::Format_RGB32 : QImage::Format_BGR888);
  }
  return ImageRGB32(*image);
}

QImage ImageRGB32(const TBitmapImage& image)
{
  QImage converted(image.Width, image.Height, QImage::Format_RGB32);
  if (converted.isNull())
    throw std::bad_alloc();
  // The rows' address is taken once, here: QImage's own accessors are not for several threads at once.
  std::uint8_t* const pixels = converted.bits();
  const auto stride = std::size_t(converted.bytesPerLine());
  ParallelRows(image.Height, std::size_t(image.Width) * 4, [&](int first, int end) {
    for (int y = first; y < end; ++y)
      ReadRowBGRA(image, y, pixels + std::size_t(y) * stride);
  });
  return converted;
}

QImage StretchedImage(const QImage& picture, QSize size)
{
  if (picture.isNull() || size.isEmpty())
    return {};
  QImage stretched(size, QImage::Format_RGB32);
  stretched.fill(Qt::white);
  QPainter painter(&stretched);
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  painter.drawImage(stretched.rect(), picture);
  return stretched;
}

namespace {

// A screen reader knows the view as a picture.
QAccessibleInterface* ImageViewAccessible(const QString& className, QObject* object)
{
  if (className == QLatin1String("TImageView") && object != nullptr && object->isWidgetType())
    return new QAccessibleWidget(static_cast<QWidget*>(object), QAccessible::Graphic);
  return nullptr;
}

}  // namespace

TImageView::TImageView(TImage& image, QWidget* parent) : QWidget(parent), FImage(&image)
{
  static const bool installed = [] {
    QAccessible::installFactory(ImageViewAccessible);
    return true;
  }();
  (void)installed;
  setObjectName(QString::fromStdString(image.Name));
  setGeometry(image.Left, image.Top, image.GetWidth(), image.GetHeight());
  FImage->OnRepaint = [this] { PictureChanged(); };
  FImage->OnResize = [this] { resize(FImage->GetWidth(), FImage->GetHeight()); };
}

TImageView::~TImageView()
{
  FImage->OnRepaint = nullptr;
  FImage->OnResize = nullptr;
}

void TImageView::PictureChanged()
{
  // The pixels shown until now are let go at once: an effect that replaces the bitmap's pixels step by step
  // must not find the old ones still held here.
  FStale = true;
  FShown = {};
  FPixels.reset();
  update();
}

const QImage& TImageView::Shown()
{
  if (FStale) {
    FStale = false;
    FShown = {};
    FPixels.reset();
    if (auto* bitmap = dynamic_cast<TBitmap*>(FImage->Picture().GetGraphic()))
      FShown = ImageOfBitmap(*bitmap, FPixels);
    if (FImage->GetStretch()) {
      // A thumbnail keeps only what it draws: the picture scaled once to its size. Qt's smooth scaling
      // rounds differently for 24-bit pixels than for 32-bit ones, so the picture is scaled from 32 bits
      // (a copy for this moment only) to keep the thumbnail's pixels what they have always been.
      if (FPixels != nullptr && FShown.format() != QImage::Format_RGB32)
        FShown = ImageRGB32(*FPixels);
      FShown = StretchedImage(FShown, size());
      FPixels.reset();
    }
  }
  return FShown;
}

void TImageView::resizeEvent(QResizeEvent*)
{
  if (FImage->GetStretch())
    FStale = true;
}

void TImageView::paintEvent(QPaintEvent*)
{
  const QImage& shown = Shown();
  if (shown.isNull())
    return;
  const TRect r = FImage->DestRect();
  QPainter painter(this);
  if (FImage->GetStretch()) {
    painter.drawImage(QPoint(0, 0), shown);
  } else {
    painter.drawImage(QPoint(r.Left, r.Top), shown);
  }
}
