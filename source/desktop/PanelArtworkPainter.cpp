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

// The arrow keys are sectors of a ring around the centre of pixel (161, 443),
// drawn over exactly the radii 37..86 and angles where a click selects them,
// less the rectangle of OK, which wins over the ring.
constexpr double ringCentreX = 161.5;
constexpr double ringCentreY = 443.5;
constexpr double ringInnerRadius = 37;
constexpr double ringOuterRadius = 87; // a pixel 86.9 out still selects its arrow
constexpr double ringBaseRadius = 88;
constexpr double sectorSpan = 80;
constexpr double arrowRadius = 62;

enum class KeyShape { Box, Sector };

struct KeyArt {
    KeyShape shape;
    QRectF body;        // Box: outline of the key
    double sectorStart; // Sector: first angle, degrees counter-clockwise from the right
    const char* label;  // Box
    QRect image;        // where the key's pressed image is shown, size included
};

// The pixels left..right, top..bottom (inclusive) where a click selects the
// key: a key is drawn over exactly its clickable rectangle, so the picture
// shows where a click lands.
constexpr QRectF box(int left, int top, int right, int bottom)
{
    return QRectF(left, top, right - left + 1, bottom - top + 1);
}

const QRectF okBody = box(130, 414, 191, 470);

// Index i belongs to the key of bit 1 << i.
const std::array<KeyArt, 16> keyArts = {{
    {KeyShape::Box, box(22, 247, 83, 303), 0, "Status", QRect(21, 246, 63, 58)},
    {KeyShape::Box, box(94, 247, 155, 303), 0, "Quick\nMenu", QRect(93, 246, 63, 58)},
    {KeyShape::Box, box(166, 247, 227, 303), 0, "Main\nMenu", QRect(165, 246, 63, 58)},
    {KeyShape::Box, box(238, 247, 299, 303), 0, "Alarm\nLog", QRect(237, 246, 63, 58)},
    {KeyShape::Box, box(45, 330, 96, 385), 0, "Back", QRect(44, 329, 63, 58)},
    {KeyShape::Box, box(251, 414, 312, 470), 0, "Info", QRect(250, 413, 63, 58)},
    {KeyShape::Box, okBody, 0, "OK", QRect(129, 413, 63, 58)},
    {KeyShape::Box, box(215, 330, 276, 385), 0, "Cancel", QRect(214, 329, 63, 58)},
    {KeyShape::Sector, {}, 50, nullptr, QRect(107, 353, 107, 54)},
    {KeyShape::Sector, {}, 230, nullptr, QRect(107, 476, 107, 54)},
    {KeyShape::Sector, {}, 140, nullptr, QRect(72, 396, 53, 90)},
    {KeyShape::Sector, {}, 320, nullptr, QRect(196, 396, 53, 90)},
    {KeyShape::Box, box(25, 541, 86, 597), 0, "Hand\nOn", QRect(24, 540, 63, 58)},
    {KeyShape::Box, box(94, 541, 155, 597), 0, "Off", QRect(93, 540, 63, 58)},
    {KeyShape::Box, box(165, 541, 226, 597), 0, "Auto\nOn", QRect(164, 540, 63, 58)},
    {KeyShape::Box, box(235, 541, 296, 597), 0, "Reset", QRect(234, 540, 63, 58)},
}};

// The lamps of the key LEDs (13 x 8) and the round status lamps (11 x 11);
// the LEDs themselves are drawn over them at run time.
const std::array<QRect, 7> keyLamps = {{
    QRect(46, 238, 13, 8),
    QRect(119, 238, 13, 8),
    QRect(190, 238, 13, 8),
    QRect(263, 238, 13, 8),
    QRect(49, 530, 13, 8),
    QRect(119, 530, 13, 8),
    QRect(190, 530, 13, 8),
}};

struct StatusLamp {
    QRectF box;
    const char* label;
};

const std::array<StatusLamp, 3> statusLamps = {{
    {QRectF(49, 436, 11, 11), "On"},
    {QRectF(57, 474, 11, 11), "Warn."},
    {QRectF(81, 510, 11, 11), "Alarm"},
}};

// The LCD image with its one-pixel frame covers exactly this window.
const QRect lcdWindow(32, 67, 258, 162);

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
    for (const QRect& lamp : keyLamps) {
        painter.fillRect(lamp.adjusted(-1, -1, 1, 1), lampRim);
        painter.fillRect(lamp, lampDark);
    }
}

void paintStatusLamps(QPainter& painter)
{
    painter.setFont(printFont(10, true));
    for (const StatusLamp& lamp : statusLamps) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(lampRim);
        painter.drawEllipse(lamp.box.adjusted(-2, -2, 2, 2));
        painter.setBrush(lampDark);
        painter.drawEllipse(lamp.box);
        painter.setPen(printColour);
        const QRectF labelBox(lamp.box.left() - 64, lamp.box.top() - 4, 58, lamp.box.height() + 8);
        painter.drawText(labelBox, Qt::AlignRight | Qt::AlignVCenter,
                         QString::fromUtf8(lamp.label));
    }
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

void paintBoxKey(QPainter& painter, const KeyArt& key, bool pressed)
{
    QPainterPath shape;
    shape.addRoundedRect(key.body.adjusted(0.5, 0.5, -0.5, -0.5), 6, 6);
    QPainterPath inner;
    inner.addRoundedRect(key.body.adjusted(1.5, 1.5, -1.5, -1.5), 5, 5);
    paintKeyShape(painter, shape, inner);
    paintLabel(painter, key.body, key.label, pressed);
}

void paintRingBase(QPainter& painter)
{
    painter.setPen(QPen(ringRim, 1));
    painter.setBrush(ringBase);
    painter.drawEllipse(ringSquare(ringBaseRadius - 0.5));
}

// The sector from `start`, shrunk by `shrink` pixels all round and cut back
// from OK's rectangle.
QPainterPath sectorPath(double start, double shrink)
{
    const double outer = ringOuterRadius - shrink;
    const double inner = ringInnerRadius + shrink;
    const double from = start + shrink * 180 / (std::numbers::pi * inner);
    const double to = start + sectorSpan - (from - start);
    QPainterPath path;
    path.arcMoveTo(ringSquare(outer), from);
    path.arcTo(ringSquare(outer), from, to - from);
    path.arcTo(ringSquare(inner), to, from - to);
    path.closeSubpath();
    QPainterPath ok;
    ok.addRect(okBody.adjusted(-shrink, -shrink, shrink, shrink));
    return path.subtracted(ok);
}

// A triangle in the middle of the sector, pointing away from the centre.
QPolygonF arrowHead(double start)
{
    const double middle = start + sectorSpan / 2;
    const double radians = middle * std::numbers::pi / 180;
    const QPointF across(std::sin(radians), std::cos(radians));
    const QPointF base = onRing(arrowRadius - 5, middle);
    return QPolygonF({onRing(arrowRadius + 6, middle), base + 8 * across, base - 8 * across});
}

void paintSectorKey(QPainter& painter, const KeyArt& key, bool pressed)
{
    paintKeyShape(painter, sectorPath(key.sectorStart, 0.5), sectorPath(key.sectorStart, 1.5));
    painter.setPen(Qt::NoPen);
    painter.setBrush(pressed ? pressedLabelColour : labelColour);
    painter.drawPolygon(arrowHead(key.sectorStart));
}

void paintKey(QPainter& painter, const KeyArt& key, bool pressed)
{
    switch (key.shape) {
    case KeyShape::Box:
        paintBoxKey(painter, key, pressed);
        break;
    case KeyShape::Sector:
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
    for (int key = 0; key < static_cast<int>(keyArts.size()); ++key)
        paintKey(painter, keyArts[key], key == pressedKey);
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
    for (int key = 0; key < static_cast<int>(keyArts.size()); ++key) {
        const QRect place = keyArts[key].image.translated(clientToPicture, clientToPicture);
        artwork.pressedKeys[key] = toCanvas(paintPanel(key), place);
    }
    return artwork;
}
