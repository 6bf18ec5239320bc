// The main window: shows the client-area buffer the core draws into and
// hands key, pointer and close events to the simulator.
#pragma once

#include <QWidget>

class Simulator;

class PanelWidget : public QWidget {
public:
    explicit PanelWidget(Simulator& simulator);

    // Shows the given part of the client-area buffer now, without running
    // the core's paint.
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
    Simulator& simulator;
    bool presenting = false; // inside present(): only copy the buffer
    bool runningCorePaint =
        false; // the core's paint presents by itself; the paint event shows it all
    bool repaintPending = false; // invalidate() asked for the core's paint
};
