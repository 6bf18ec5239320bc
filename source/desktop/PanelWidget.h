// The main window: shows the client-area buffer the core draws into and
// hands key, pointer and close events to the simulator. With -zoom N every
// client pixel is shown as an N x N block, and pointer positions are mapped
// back to client coordinates, so the core never sees the zoom.
#pragma once

#include <QElapsedTimer>
#include <QTimer>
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

    // Has the core draw its changes at the next refresh of the screen: at
    // once when the last frame is a refresh period ago, else a period after
    // it. Requests meanwhile are served by that frame, so a flood draws what
    // a person can see, and the last picture is always drawn.
    void requestFrame();

protected:
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void drawFrame();
    int refreshPeriodMs() const;
    QPoint clientPointAt(const QPointF& windowPosition) const;
    QRect clientRectCovering(const QRect& windowArea) const;

    Simulator& simulator;
    const int zoom;
    bool presenting = false; // inside present(): only copy the buffer
    bool runningCorePaint =
        false; // the core's paint presents by itself; the paint event shows it all
    bool repaintPending = false; // invalidate() asked for the core's paint
    QTimer frameTimer;           // single shot: the next frame asked for
    QElapsedTimer sinceFrame;    // since the last frame was drawn
};
