#include "app/windows/ImageView.h"

#include <QAbstractScrollArea>
#include <QAccessibleWidget>
#include <QMetaObject>
#include <QPainter>
#include <QThread>
#include <new>

#include "app/Thumbnail.h"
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

QImage Thumbnail(TBitmap& bitmap, QSize size)
{
  if (bitmap.GetEmpty() || size.isEmpty())
    return {};
  const std::shared_ptr<TBitmapImage>& image = bitmap.GetImage();
  if (!ShrinksByArea(*image, size.width(), size.height())) {
    // A small picture is enlarged smoothly; the copy it takes is small too.
    std::shared_ptr<TBitmapImage> keep;
    QImage shown = ImageOfBitmap(bitmap, keep);
    if (shown.format() != QImage::Format_RGB32)
      shown = ImageRGB32(*image);
    return StretchedImage(shown, size);
  }
  QImage thumbnail(size, QImage::Format_RGB32);
  if (thumbnail.isNull())
    throw std::bad_alloc();
  StretchByArea(*image, size.width(), size.height(), thumbnail.bits(), std::size_t(thumbnail.bytesPerLine()));
  return thumbnail;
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

// A screen reader knows the view as a picture. A view inside a scroll area is named by the scroll area, which
// takes the focus and so is where a reader lands; the picture does not say the name a second time.
class TImageViewAccessible : public QAccessibleWidget {
public:
  explicit TImageViewAccessible(QWidget* widget) : QAccessibleWidget(widget, QAccessible::Graphic) {}
  QString text(QAccessible::Text t) const override
  {
    if (t == QAccessible::Name && InScrollArea())
      return {};
    return QAccessibleWidget::text(t);
  }

private:
  bool InScrollArea() const
  {
    const QWidget* viewport = widget()->parentWidget();
    return viewport != nullptr && qobject_cast<const QAbstractScrollArea*>(viewport->parentWidget()) != nullptr;
  }
};

QAccessibleInterface* ImageViewAccessible(const QString& className, QObject* object)
{
  if (className == QLatin1String("TImageView") && object != nullptr && object->isWidgetType())
    return new TImageViewAccessible(static_cast<QWidget*>(object));
  return nullptr;
}

}  // namespace

TImageView::TImageView(TImage& image, QWidget* parent, const QRect& bounds) : QWidget(parent), FImage(&image)
{
  static const bool installed = [] {
    QAccessible::installFactory(ImageViewAccessible);
    return true;
  }();
  (void)installed;
  setObjectName(QString::fromStdString(image.Name));
  image.SetBounds(bounds.x(), bounds.y(), bounds.width(), bounds.height());
  setGeometry(image.Left, image.Top, image.GetWidth(), image.GetHeight());
  // Work that runs on a thread of its own may change the picture: the view hears of it on its own thread.
  FImage->OnRepaint = [this] {
    if (QThread::currentThread() == thread())
      PictureChanged();
    else
      QMetaObject::invokeMethod(
          this, [this] { PictureChanged(); }, Qt::QueuedConnection);
  };
  FImage->OnResize = [this] {
    if (QThread::currentThread() == thread())
      resize(FImage->GetWidth(), FImage->GetHeight());
    else
      QMetaObject::invokeMethod(
          this, [this] { resize(FImage->GetWidth(), FImage->GetHeight()); }, Qt::QueuedConnection);
  };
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
  if (FStale && !FFrozen) {
    FStale = false;
    FShown = {};
    FPixels.reset();
    auto* bitmap = dynamic_cast<TBitmap*>(FImage->Picture().GetGraphic());
    if (bitmap == nullptr)
      return FShown;
    // A thumbnail keeps only what it draws: the picture scaled once to its size.
    if (FImage->GetStretch())
      FShown = Thumbnail(*bitmap, size());
    else
      FShown = ImageOfBitmap(*bitmap, FPixels);
  }
  return FShown;
}

void TImageView::Freeze()
{
  if (FFrozen)
    return;
  if (!FImage->GetStretch()) {
    // What is on the screen now, and nothing of the picture: the work may change or replace its pixels.
    const QRect visible = visibleRegion().boundingRect();
    FFrozenPicture = visible.isEmpty() ? QPixmap() : grab(visible);
    FFrozenAt = visible.topLeft();
    FShown = {};
    FPixels.reset();
    FStale = true;
  }
  FFrozen = true;
}

void TImageView::Thaw()
{
  if (!FFrozen)
    return;
  FFrozen = false;
  FFrozenPicture = {};
  if (!FImage->GetStretch())
    FStale = true;
  update();
}

void TImageView::resizeEvent(QResizeEvent*)
{
  if (FImage->GetStretch())
    FStale = true;
}

void TImageView::paintEvent(QPaintEvent*)
{
  if (FFrozen && !FImage->GetStretch()) {
    if (!FFrozenPicture.isNull())
      QPainter(this).drawPixmap(FFrozenAt, FFrozenPicture);
    return;
  }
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
