#include "desktop/PanelArtworkPainter.h"

#include <QColor>
#include <QFont>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPolygonF>

#include <array>
#include <cmath>
#include <numbers>

#include "panel/PanelDescription.h"

// Everything is laid out in client coordinates of the window; the picture is
// shown shifted by one pixel, so picture pixel (x + 1, y + 1) lies at client
// (x, y).
namespace {

constexpr int clientToPicture = 1;

const QColor panelTop(216, 218, 219);
const QColor panelBottom(198, 200, 202);
const QColor panelRim(150, 152, 155);
const QColor printColour(64, 66, 70);
const QColor keyTop(94, 97, 102);
const QColor keyBottom(58, 60, 64);
const QColor keyRim(30, 31, 34);
const QColor keyShine(255, 255, 255, 70);
const QColor keyShadow(0, 0, 0, 40);
const QColor labelColour(255, 255, 255);
const QColor pressedLabelColour(250, 181, 68);
const QColor lampDark(151, 151, 126);
const QColor lampRim(96, 98, 100);
const QColor bezelTop(74, 77, 81);
const QColor bezelBottom(52, 54, 58);
const QColor lcdRecess(236, 228, 196);
const QColor ringBase(46, 48, 51);
const QColor ringRim(112, 115, 119);

// The arrow keys are sectors of a ring around the middle of the ring's centre
// pixel, drawn over exactly the radii and angles where a click selects them,
// less the rectangles that win over the ring (OK).
constexpr double ringCentreX = panel::ring.centreX + 0.5;
constexpr double ringCentreY = panel::ring.centreY + 0.5;
constexpr double ringInnerRadius = panel::ring.innerRadius;
// A pixel whose distance is cut to the outer radius still selects its arrow.
constexpr double ringOuterRadius = panel::ring.outerRadius + 1;
constexpr double ringBaseRadius = ringOuterRadius + 1;
constexpr double arrowRadius = 62;

// The pixels left..right, top..bottom (inclusive) where a click selects the
// key: a key is drawn over exactly its clickable rectangle, so the picture
// shows where a click lands.
QRectF body(const panel::PixelSpan& span)
{
    return QRectF(span.left, span.top, span.right - span.left + 1, span.bottom - span.top + 1);
}

QRect boxRect(const panel::Box& box)
{
    return QRect(box.left, box.top, box.width, box.height);
}

double sectorSpan(const panel::Sector& sector)
{
    return (sector.to - sector.from + 360) % 360;
}

constexpr int noKey = -1;

QFont printFont(int pixelSize, bool bold)
{
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPixelSize(pixelSize);
    font.setBold(bold);
    font.setStyleStrategy(
        QFont::StyleStrategy(QFont::PreferAntialias | QFont::NoSubpixelAntialias));
    return font;
}

QPointF onRing(double radius, double degrees)
{
    const double radians = degrees * std::numbers::pi / 180;
    return {ringCentreX + radius * std::cos(radians), ringCentreY - radius * std::sin(radians)};
}

QRectF ringSquare(double radius)
{
    return QRectF(ringCentreX - radius, ringCentreY - radius, 2 * radius, 2 * radius);
}

void paintPanelFace(QPainter& painter, const QRect& picture)
{
    QLinearGradient shade(0, picture.top(), 0, picture.bottom());
    shade.setColorAt(0, panelTop);
    shade.setColorAt(1, panelBottom);
    painter.fillRect(picture, shade);
    painter.setPen(QPen(panelRim, 1));
    painter.setBrush(Qt::NoBrush);
    painter.drawRect(QRectF(picture).adjusted(0.5, 0.5, -0.5, -0.5));
}

void paintTitle(QPainter& painter)
{
    painter.setPen(printColour);
    painter.setFont(printFont(22, true));
    painter.drawText(QRectF(32, 12, 120, 36), Qt::AlignLeft | Qt::AlignVCenter,
                     QStringLiteral("ZOP"));
    painter.setFont(printFont(11, false));
    painter.drawText(QRectF(150, 12, 140, 36), Qt::AlignRight | Qt::AlignVCenter,
                     QStringLiteral("OPERATOR PANEL"));
}

void paintLcdWindow(QPainter& painter)
{
    // The LCD image with its one-pixel frame covers exactly this window.
    const QRect lcdWindow = boxRect(panel::lcd.frame());
    const QRectF bezel = QRectF(lcdWindow).adjusted(-7, -7, 7, 6);
    QLinearGradient shade(0, bezel.top(), 0, bezel.bottom());
    shade.setColorAt(0, bezelTop);
    shade.setColorAt(1, bezelBottom);
    painter.setPen(Qt::NoPen);
    painter.setBrush(shade);
    painter.drawRoundedRect(bezel, 7, 7);
    painter.fillRect(lcdWindow, lcdRecess);
}

void paintKeyLamps(QPainter& painter)
{
    for (const panel::Led& led : panel::leds) {
        if (led.shape != panel::LedShape::Rectangle) continue;
        const QRect lamp = boxRect(led.place);
        painter.fillRect(lamp.adjusted(-1, -1, 1, 1), lampRim);
        painter.fillRect(lamp, lampDark);
    }
}

void paintStatusLamp(QPainter& painter, const panel::Box& place, const char* label)
{
    const QRectF lamp(boxRect(place));
    painter.setPen(Qt::NoPen);
    painter.setBrush(lampRim);
    painter.drawEllipse(lamp.adjusted(-2, -2, 2, 2));
    painter.setBrush(lampDark);
    painter.drawEllipse(lamp);
    painter.setPen(printColour);
    const QRectF labelBox(lamp.left() - 64, lamp.top() - 4, 58, lamp.height() + 8);
    painter.drawText(labelBox, Qt::AlignRight | Qt::AlignVCenter, QString::fromUtf8(label));
}

void paintStatusLamps(QPainter& painter)
{
    painter.setFont(printFont(10, true));
    paintStatusLamp(painter, panel::powerLed.place, panel::powerLed.printed);
    for (const panel::Led& led : panel::leds)
        if (led.shape == panel::LedShape::Round) paintStatusLamp(painter, led.place, led.printed);
}

QBrush keyFill(const QRectF& bounds)
{
    QLinearGradient shade(0, bounds.top(), 0, bounds.bottom());
    shade.setColorAt(0, keyTop);
    shade.setColorAt(1, keyBottom);
    return shade;
}

// A key lit from above: a soft shadow below, a dark rim, and a shine along
// the upper part of `inner`, the outline one pixel inside the rim.
void paintKeyShape(QPainter& painter, const QPainterPath& shape, const QPainterPath& inner)
{
    const QRectF shadeBounds = shape.boundingRect();
    painter.setPen(Qt::NoPen);
    painter.setBrush(keyShadow);
    painter.drawPath(shape.translated(0, 1.5));
    painter.setBrush(keyFill(shadeBounds));
    painter.setPen(QPen(keyRim, 1));
    painter.drawPath(shape);

    QLinearGradient shine(0, shadeBounds.top(), 0, shadeBounds.top() + shadeBounds.height() / 2);
    shine.setColorAt(0, keyShine);
    shine.setColorAt(1, Qt::transparent);
    painter.setPen(QPen(QBrush(shine), 1));
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(inner);
}

void paintLabel(QPainter& painter, const QRectF& area, const char* label, bool pressed)
{
    painter.setPen(pressed ? pressedLabelColour : labelColour);
    painter.setFont(printFont(11, true));
    painter.drawText(area, Qt::AlignCenter, QString::fromUtf8(label));
}

void paintBoxKey(QPainter& painter, const panel::Key& key, bool pressed)
{
    const QRectF keyBody = body(key.area);
    QPainterPath shape;
    shape.addRoundedRect(keyBody.adjusted(0.5, 0.5, -0.5, -0.5), 6, 6);
    QPainterPath inner;
    inner.addRoundedRect(keyBody.adjusted(1.5, 1.5, -1.5, -1.5), 5, 5);
    paintKeyShape(painter, shape, inner);
    paintLabel(painter, keyBody, key.printed, pressed);
}

void paintRingBase(QPainter& painter)
{
    painter.setPen(QPen(ringRim, 1));
    painter.setBrush(ringBase);
    painter.drawEllipse(ringSquare(ringBaseRadius - 0.5));
}

// The sector from `start`, shrunk by `shrink` pixels all round and cut back
// from the rectangles that win over the ring.
QPainterPath sectorPath(double start, double span, double shrink)
{
    const double outer = ringOuterRadius - shrink;
    const double inner = ringInnerRadius + shrink;
    const double from = start + shrink * 180 / (std::numbers::pi * inner);
    const double to = start + span - (from - start);
    QPainterPath path;
    path.arcMoveTo(ringSquare(outer), from);
    path.arcTo(ringSquare(outer), from, to - from);
    path.arcTo(ringSquare(inner), to, from - to);
    path.closeSubpath();
    QPainterPath overRing;
    for (const panel::Key& key : panel::keys)
        if (key.shape == panel::HitShape::Rectangle && key.winsOverRing)
            overRing.addRect(body(key.area).adjusted(-shrink, -shrink, shrink, shrink));
    return path.subtracted(overRing);
}

// A triangle in the middle of the sector, pointing away from the centre.
QPolygonF arrowHead(double start, double span)
{
    const double middle = start + span / 2;
    const double radians = middle * std::numbers::pi / 180;
    const QPointF across(std::sin(radians), std::cos(radians));
    const QPointF base = onRing(arrowRadius - 5, middle);
    return QPolygonF({onRing(arrowRadius + 6, middle), base + 8 * across, base - 8 * across});
}

void paintSectorKey(QPainter& painter, const panel::Key& key, bool pressed)
{
    const double start = key.sector.from;
    const double span = sectorSpan(key.sector);
    paintKeyShape(painter, sectorPath(start, span, 0.5), sectorPath(start, span, 1.5));
    painter.setPen(Qt::NoPen);
    painter.setBrush(pressed ? pressedLabelColour : labelColour);
    painter.drawPolygon(arrowHead(start, span));
}

void paintKey(QPainter& painter, const panel::Key& key, bool pressed)
{
    switch (key.shape) {
    case panel::HitShape::Rectangle:
        paintBoxKey(painter, key, pressed);
        break;
    case panel::HitShape::RingSector:
        paintSectorKey(painter, key, pressed);
        break;
    }
}

// The whole panel, with the label of `pressedKey` (or none) in orange.
QImage paintPanel(int pressedKey)
{
    QImage image(PanelArtwork::pictureWidth, PanelArtwork::pictureHeight, QImage::Format_RGB32);
    QPainter painter(&image);
    painter.setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing);
    painter.translate(clientToPicture, clientToPicture);

    paintPanelFace(painter, image.rect().translated(-clientToPicture, -clientToPicture));
    paintTitle(painter);
    paintLcdWindow(painter);
    paintKeyLamps(painter);
    paintStatusLamps(painter);
    paintRingBase(painter);
    for (int key = 0; key < static_cast<int>(panel::keys.size()); ++key)
        paintKey(painter, panel::keys[key], key == pressedKey);
    return image;
}

Canvas toCanvas(const QImage& image, const QRect& area)
{
    Canvas canvas(area.width(), area.height());
    for (int y = 0; y < area.height(); ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(area.top() + y));
        Rgb* target = canvas.row(y);
        for (int x = 0; x < area.width(); ++x)
            target[x] = line[area.left() + x] & 0x00FFFFFFu;
    }
    return canvas;
}

} // namespace

PanelArtwork paintPanelArtwork()
{
    PanelArtwork artwork;
    const QImage picture = paintPanel(noKey);
    artwork.picture = toCanvas(picture, picture.rect());
    for (int key = 0; key < static_cast<int>(panel::keys.size()); ++key) {
        const QRect place =
            boxRect(panel::keys[key].pressedImage).translated(clientToPicture, clientToPicture);
        artwork.pressedKeys[key] = toCanvas(paintPanel(key), place);
    }
    return artwork;
}
