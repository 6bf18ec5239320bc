// The main window: shows the client-area buffer the core draws into and
// hands key, pointer and close events to the simulator. With -zoom N every
// client pixel is shown as an N x N block, and pointer positions are mapped
// back to client coordinates, so the core never sees the zoom.
#pragma once

#include <QWidget>

class Simulator;

class PanelWidget : public QWidget {
public:
    explicit PanelWidget(Simulator& simulator);

    // Shows the given part (client coordinates) of the client-area buffer
    // now, without running the core's paint.
    void present(const QRect& area);

    // Has the whole window painted anew by the core, later, from the event loop.
    void invalidate();

protected:
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    QPoint clientPointAt(const QPointF& windowPosition) const;
    QRect clientRectCovering(const QRect& windowArea) const;

    Simulator& simulator;
    const int zoom;
    bool presenting = false; // inside present(): only copy the buffer
    bool runningCorePaint =
        false; // the core's paint presents by itself; the paint event shows it all
    bool repaintPending = false; // invalidate() asked for the core's paint
};
