#pragma once
// TImageView: the widget that paints a TImage (its picture at the image's destination rectangle) and
// follows its size when the image sizes itself to its picture.

#include <QImage>
#include <QPixmap>
#include <QWidget>
#include <memory>

#include "platform/Image.h"

struct TBitmapImage;

class TImageView : public QWidget {
  Q_OBJECT
public:
  // The view places the image at bounds; an auto-sized image then follows its picture's size.
  TImageView(TImage& image, QWidget* parent, const QRect& bounds);
  ~TImageView() override;
  TImage& Image() { return *FImage; }
  // The picture as the view paints it (empty when the image holds no picture); for a stretched view, the
  // picture scaled to the view's size.
  const QImage& Shown();
  // While work runs on another thread the view reads nothing of its picture: a thumbnail keeps what it
  // shows, the result view shows what was on the screen when the work started. Thaw shows the picture again.
  void Freeze();
  void Thaw();

protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

private:
  void PictureChanged();

  TImage* FImage;  // not owned
  QImage FShown;
  std::shared_ptr<TBitmapImage> FPixels;  // keeps wrapped 32-bit pixels alive
  bool FStale = true;
  bool FFrozen = false;
  QPixmap FFrozenPicture;
  QPoint FFrozenAt;
};

// A bitmap as a Qt image: 32-bit and 24-bit pixels are wrapped without a copy while `keep` holds them.
QImage ImageOfBitmap(class TBitmap& bitmap, std::shared_ptr<TBitmapImage>& keep);
// The pixels of a bitmap image as RGB32 (B, G, R, 255), converted on row bands.
QImage ImageRGB32(const TBitmapImage& image);
// A bitmap as a thumbnail of the given size, stretched regardless of its aspect ratio: averaged over the
// areas of the picture's own rows where it shrinks, enlarged smoothly where the picture is smaller.
QImage Thumbnail(class TBitmap& bitmap, QSize size);
// A picture stretched to a size with smooth scaling, regardless of its aspect ratio: the pixels a view
// shows when it stretches the picture over its area.
QImage StretchedImage(const QImage& picture, QSize size);
