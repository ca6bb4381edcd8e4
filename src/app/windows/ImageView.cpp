#include "app/windows/ImageView.h"

#include <QAccessibleWidget>
#include <QPainter>

#include "platform/Bitmap.h"

QImage ImageOfBitmap(TBitmap& bitmap, std::shared_ptr<TBitmapImage>& keep)
{
  keep.reset();
  if (bitmap.GetEmpty())
    return {};
  const std::shared_ptr<TBitmapImage>& image = bitmap.GetImage();
  if (image->Format == pf32bit) {
    keep = image;
    return QImage(image->Row(0), image->Width, image->Height, qsizetype(image->Stride), QImage::Format_RGB32);
  }
  QImage converted(image->Width, image->Height, QImage::Format_RGB32);
  for (int y = 0; y < image->Height; ++y)
    ReadRowBGRA(*image, y, converted.scanLine(y));
  return converted;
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
  FStale = true;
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
  }
  return FShown;
}

void TImageView::paintEvent(QPaintEvent*)
{
  const QImage& shown = Shown();
  if (shown.isNull())
    return;
  const TRect r = FImage->DestRect();
  QPainter painter(this);
  if (FImage->GetStretch()) {
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(rect(), shown);
  } else {
    painter.drawImage(QPoint(r.Left, r.Top), shown);
  }
}
