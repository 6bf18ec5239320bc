#include "desktop/PanelWidget.h"

#include <QCloseEvent>
#include <QImage>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>

#include <algorithm>
#include <cmath>

#include "app/Simulator.h"

namespace {

struct KeyTranslation {
    int qtKey;
    unsigned int pcKey;
};

constexpr KeyTranslation keysWithOtherCodes[] = {
    {Qt::Key_Backspace, panel::PcKey::Backspace},
    {Qt::Key_Return, panel::PcKey::Return},
    {Qt::Key_Enter, panel::PcKey::Return},
    {Qt::Key_Left, panel::PcKey::Left},
    {Qt::Key_Up, panel::PcKey::Up},
    {Qt::Key_Right, panel::PcKey::Right},
    {Qt::Key_Down, panel::PcKey::Down},
    {Qt::Key_F3, panel::PcKey::F3},
    {Qt::Key_F4, panel::PcKey::F4},
    {Qt::Key_F5, panel::PcKey::F5},
    {Qt::Key_F6, panel::PcKey::F6},
};

// The PC key code the core knows for a Qt key, 0 for keys it has no use
// for. Letters and digits have the same codes in both (the upper-case letter,
// whatever Shift says).
unsigned int pcKeyOf(int qtKey)
{
    if ((qtKey >= Qt::Key_A && qtKey <= Qt::Key_Z) || (qtKey >= Qt::Key_0 && qtKey <= Qt::Key_9))
        return static_cast<unsigned int>(qtKey);
    for (const KeyTranslation& translation : keysWithOtherCodes)
        if (translation.qtKey == qtKey) return translation.pcKey;
    return 0;
}

QImage imageOf(const Canvas& canvas)
{
    return QImage(reinterpret_cast<const uchar*>(canvas.data()), canvas.width(), canvas.height(),
                  canvas.width() * static_cast<int>(sizeof(Rgb)), QImage::Format_RGB32);
}

} // namespace

PanelWidget::PanelWidget(Simulator& simulator)
    : simulator(simulator), zoom(simulator.settings().zoom)
{
    setWindowTitle(QStringLiteral("ZOPSimulator"));
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                   Qt::WindowCloseButtonHint);
    setFixedSize(PanelWindow::clientWidth * zoom, PanelWindow::clientHeight * zoom);
    setAttribute(Qt::WA_OpaquePaintEvent);
    setFocusPolicy(Qt::StrongFocus);
    frameTimer.setSingleShot(true);
    frameTimer.setTimerType(Qt::PreciseTimer);
    connect(&frameTimer, &QTimer::timeout, this, [this] { drawFrame(); });
}

void PanelWidget::present(const QRect& area)
{
    if (runningCorePaint) return;
    presenting = true;
    repaint(QRect(area.topLeft() * zoom, area.size() * zoom));
    presenting = false;
    // Qt paints every dirty region in a synchronous repaint, so a pending
    // invalidation may just have been served by a plain copy: keep it pending.
    if (repaintPending) update();
}

void PanelWidget::requestFrame()
{
    if (frameTimer.isActive()) return;
    const qint64 periodMs = refreshPeriodMs();
    const qint64 elapsed = sinceFrame.isValid() ? sinceFrame.elapsed() : periodMs;
    frameTimer.start(static_cast<int>(std::max<qint64>(0, periodMs - elapsed)));
}

void PanelWidget::drawFrame()
{
    sinceFrame.start();
    simulator.handleFrame();
}

int PanelWidget::refreshPeriodMs() const
{
    const QScreen* shown = screen();
    const qreal hertz = shown ? shown->refreshRate() : 0;
    constexpr qreal usualHertz = 60;
    return static_cast<int>(std::ceil(1000 / (hertz > 0 ? hertz : usualHertz)));
}

void PanelWidget::invalidate()
{
    repaintPending = true;
    update();
}

// A paint event from the window system or from invalidate() runs the core's
// paint (picture, LEDs, LCD, pressed keys) first; one from present() only
// copies the buffer, so drawing from inside the core never re-enters it.
void PanelWidget::paintEvent(QPaintEvent* event)
{
    if (!presenting) {
        repaintPending = false;
        runningCorePaint = true;
        simulator.handlePaint();
        runningCorePaint = false;
    }
    // Whole client pixels, each drawn as a zoom x zoom block: without smooth
    // transformation the painter samples the nearest pixel, so edges stay crisp.
    const QRect source = clientRectCovering(event->rect());
    QPainter painter(this);
    painter.scale(zoom, zoom);
    painter.drawImage(source, imageOf(simulator.window().canvas()), source);
}

// Floor division, so that a release left of or above the window stays outside
// the client area.
QPoint PanelWidget::clientPointAt(const QPointF& windowPosition) const
{
    return QPoint(static_cast<int>(std::floor(windowPosition.x() / zoom)),
                  static_cast<int>(std::floor(windowPosition.y() / zoom)));
}

QRect PanelWidget::clientRectCovering(const QRect& windowArea) const
{
    const QPoint topLeft = clientPointAt(windowArea.topLeft());
    const QPoint bottomRight = clientPointAt(windowArea.bottomRight());
    return QRect(topLeft, bottomRight);
}

// Auto-repeat reaches the core as repeated key-downs.
void PanelWidget::keyPressEvent(QKeyEvent* event)
{
    simulator.handleKey(pcKeyOf(event->key()), true);
}

// Some window systems deliver auto-repeat as release and press pairs, both
// flagged as repeats; the core expects only the final release.
void PanelWidget::keyReleaseEvent(QKeyEvent* event)
{
    if (!event->isAutoRepeat()) simulator.handleKey(pcKeyOf(event->key()), false);
}

void PanelWidget::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton) {
        const QPoint at = clientPointAt(event->position());
        simulator.handleButtonDown(at.x(), at.y());
    }
}

void PanelWidget::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton) {
        const QPoint at = clientPointAt(event->position());
        const unsigned int modifiers =
            event->modifiers().testFlag(Qt::ControlModifier) ? pointerControlHeld : 0;
        simulator.handleButtonUp(at.x(), at.y(), modifiers);
    }
}

void PanelWidget::closeEvent(QCloseEvent* event)
{
    event->accept();
    simulator.requestEnd();
}
